/*
 * Stateless helpers choose who makes way for a newcomer. Reading and HasInput supply what a
 * connection's standing is judged from, Order drops the candidates MayGiveWay rejects and sorts
 * the rest into ids, and Refuse turns away a newcomer that got no place.
 */
#include "api/server/ConnectionRoom.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

ConnectionRoom::Standing ConnectionRoom::Reading(bool begun, bool heard, Clock::time_point since,
                                                 Clock::time_point now) {
    if (begun) {
        return Standing::kPartial;
    }
    // Once anything was heard the connection is idle, however new; a silent one is fresh at 499 ms
    // and idle at 500.
    return !heard && now - since < kFreshFor ? Standing::kFresh : Standing::kIdle;
}

bool ConnectionRoom::HasInput(int fd) {
    int pending = 0;
    // A peer that closed with nothing left unread also gives 0, so an end of stream does not count
    // as input.
    return ioctl(fd, FIONREAD, &pending) == 0 && pending > 0;
}

bool ConnectionRoom::MayGiveWay(const Candidate& candidate, bool addressFull) {
    // Dropping another address's connection would leave the newcomer's own address still at its
    // share.
    if (addressFull && !candidate.sameAddress) {
        return false;
    }
    switch (candidate.standing) {
        case Standing::kGoing:
        case Standing::kIdle:
        case Standing::kPartial:
        case Standing::kFresh:
            return true;
        case Standing::kHeld:
            // An address's own newcomer must not hurry the answers it is held to.
            return !candidate.sameAddress;
        case Standing::kWhole:
            return false;
    }
    return false;
}

std::vector<uint64_t> ConnectionRoom::Order(std::vector<Candidate> candidates, bool addressFull) {
    // A fresh connection is read before the choice and may have become idle or partial by then;
    // it stays in the order, after those that may give way as they stand.
    candidates.erase(
        std::remove_if(candidates.begin(), candidates.end(),
                       [addressFull](const Candidate& c) { return !MayGiveWay(c, addressFull); }),
        candidates.end());
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.standing != b.standing) {
            // Compares the enum's declaration order, so reordering Standing changes who is dropped
            // first.
            return a.standing < b.standing;
        }
        if (a.holds != b.holds) {
            // Of two idle connections, one whose address holds 5 goes before one whose address
            // holds 2, even if the latter has idled longer.
            return a.holds > b.holds;
        }
        return a.since < b.since;
    });
    std::vector<uint64_t> ids;
    ids.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        ids.push_back(c.id);
    }
    return ids;
}

void ConnectionRoom::Refuse(int fd) {
    char sink[4096];
    // At most 16 reads of 4096 bytes, none of them waiting, so a peer that keeps sending cannot
    // hold the calling thread here.
    for (int reads = 0; reads < 16 && recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++reads) {
    }
    static const char kBusy[] =
        "HTTP/1.1 503 Service Unavailable\r\ncontent-type: text/html\r\ncontent-length: "
        "0\r\nconnection: close\r\n\r\n";
    // The length leaves out the string's closing NUL, and MSG_NOSIGNAL turns a vanished peer into
    // an error instead of a SIGPIPE.
    send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    close(fd);
}
