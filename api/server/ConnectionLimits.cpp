/*
 * Two tallies are kept in step here: which address each connection handle came from, and how many
 * connections each address holds. The key from AddressOf is tested by Admits and recorded by
 * Opened; Closed finds it again through the handle alone. Admits reserves nothing, and no lock is
 * taken here.
 */
#include "api/server/ConnectionLimits.h"

#include <netinet/in.h>

ConnectionLimits::ConnectionLimits(size_t inAll, size_t perAddress)
    : inAll_(inAll), perAddress_(perAddress) {}

std::string ConnectionLimits::AddressOf(int fd) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (fd < 0 || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) {
        return "";
    }
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        return std::string(reinterpret_cast<const char*>(&v4->sin_addr), sizeof v4->sin_addr);
    }
    if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        const char* bytes = reinterpret_cast<const char*>(&v6->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            return std::string(bytes + 12, 4);
        }
        return std::string(bytes, sizeof v6->sin6_addr);
    }
    return "";
}

bool ConnectionLimits::Admits(const std::string& address) const {
    if (connections_.size() >= inAll_) {
        return false;
    }
    const auto peer = perPeer_.find(address);
    return peer == perPeer_.end() || peer->second < perAddress_;
}

size_t ConnectionLimits::From(const std::string& address) const {
    const auto peer = perPeer_.find(address);
    return peer == perPeer_.end() ? 0 : peer->second;
}

void ConnectionLimits::Opened(const void* connection, const std::string& address) {
    // A handle already listed keeps its first address and is not counted twice.
    if (!connections_.emplace(connection, address).second) {
        return;
    }
    ++perPeer_[address];
    if (connections_.size() > peak_) {
        peak_ = connections_.size();
    }
}

bool ConnectionLimits::Closed(const void* connection) {
    const auto found = connections_.find(connection);
    if (found == connections_.end()) {
        return false;
    }
    const auto peer = perPeer_.find(found->second);
    // Dropping the entry at zero keeps the map from growing with every address ever seen.
    if (peer != perPeer_.end() && --peer->second == 0) {
        perPeer_.erase(peer);
    }
    connections_.erase(found);
    // From a peak of 40 this fires at 20 held, then at 10; with the peak now 10, it stays quiet
    // until 16 are held again.
    if (peak_ >= kTrimPeak && connections_.size() <= peak_ / 2) {
        peak_ = connections_.size();
        return true;
    }
    return false;
}
