// Which connection gives way when a full server takes a newcomer, so that a newcomer always finds
// a place. One whose whole request has arrived is answered, never dropped. One that is going
// leaves first, then the one idle or reading a head or body for the longest; one just accepted
// that has sent nothing yet is spared against those, since its request may be on its way, but not
// against others as empty; an answer held back goes last, and only with its answer. Among equals
// the address holding most gives way first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ConnectionRoom {
public:
    using Clock = std::chrono::steady_clock;

    // How long a connection that has sent nothing since it was accepted is spared.
    static constexpr std::chrono::milliseconds kFreshFor{500};

    // What a connection holds, in the order the connections give way.
    enum class Standing {
        // Its last answer is out.
        kGoing,
        // Nothing in hand since its last answer.
        kIdle,
        // Part of a request.
        kPartial,
        // Just accepted and nothing read yet: spared against the above until it is read or
        // kFreshFor has passed.
        kFresh,
        // A whole request whose head or answer is held back; it gives way only to another
        // address, and answered.
        kHeld,
        // A whole request with a worker, or an answer leaving: never gives way.
        kWhole,
    };

    struct Candidate {
        uint64_t id;
        Standing standing;
        // Since when it stands so: the older gives way first.
        Clock::time_point since;
        // It comes from the newcomer's address.
        bool sameAddress;
        // The connections its address holds.
        size_t holds = 0;
    };

    // A connection that is reading, with no answer leaving: partial once a request has begun,
    // fresh while nothing was heard from it within kFreshFor of since, idle otherwise.
    static Standing Reading(bool begun, bool heard, Clock::time_point since, Clock::time_point now);
    // Whether bytes wait to be read on the socket.
    static bool HasInput(int fd);

    // Whether a connection in that standing may make room for a newcomer; addressFull: the
    // newcomer's address holds its share, so it takes the place of one of its own.
    static bool MayGiveWay(const Candidate& candidate, bool addressFull);
    // The connections that may give way, the first to go first.
    static std::vector<uint64_t> Order(std::vector<Candidate> candidates, bool addressFull);

    // Answers a newcomer for which nothing gave way with 503 and closes it; what it sent before is
    // read first, so that the answer is not lost to a reset.
    static void Refuse(int fd);
};
