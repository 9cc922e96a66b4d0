// The HTTP server's account of the connections it holds, in all and per peer address: one more is
// taken only within both caps, and a crowd of connections that has mostly gone tells the server
// to give the heap's free pages back.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <map>
#include <string>
#include <unordered_map>

class ConnectionLimits {
public:
    ConnectionLimits(size_t inAll, size_t perAddress);

    // The peer address of a connected socket as a key ("" when it has none); an IPv4 address
    // mapped into IPv6 is the IPv4 one.
    static std::string AddressOf(int fd);

    // Whether one more connection from that address fits within both caps.
    bool Admits(const std::string& address) const;
    // A connection taken; connection is the library's handle for it.
    void Opened(const void* connection, const std::string& address);
    // A connection gone (unknown handles are ignored). True when the connections held have fallen
    // to half of their peak since the last time it said so: the time to trim the heap.
    bool Closed(const void* connection);

    size_t Open() const { return connections_.size(); }
    // The connections held from that address.
    size_t From(const std::string& address) const;
    size_t perAddress() const { return perAddress_; }

private:
    // A peak below this is too small to be worth a trim.
    static constexpr size_t kTrimPeak = 16;

    size_t inAll_;
    size_t perAddress_;
    std::unordered_map<const void*, std::string> connections_;
    std::map<std::string, size_t> perPeer_;
    size_t peak_ = 0;
};
