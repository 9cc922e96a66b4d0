// The choice of the connection that gives way to a newcomer on a full server.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "api/server/ConnectionRoom.h"

namespace {

using Standing = ConnectionRoom::Standing;
using Clock = ConnectionRoom::Clock;
using std::chrono::milliseconds;

TEST(ConnectionRoomTest, OnlyWhatHoldsNoWholeRequestGivesWayOldestFirst) {
    const Clock::time_point t0 = Clock::now();
    const auto at = [t0](int ms) { return t0 + milliseconds(ms); };
    // Ids say the order expected; 0 never gives way.
    const std::vector<ConnectionRoom::Candidate> crowd = {
        {0, Standing::kWhole, at(0), true},    {0, Standing::kWhole, at(0), false},
        {5, Standing::kPartial, at(3), false}, {2, Standing::kGoing, at(9), true},
        {4, Standing::kPartial, at(1), true},  {3, Standing::kIdle, at(5), false},
        {6, Standing::kFresh, at(0), true},    {7, Standing::kHeld, at(0), false},
        {0, Standing::kHeld, at(0), true},     {1, Standing::kGoing, at(2), false},
    };
    EXPECT_EQ(ConnectionRoom::Order(crowd, false), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
    // An address over its share makes room among its own, and never by hurrying its held answers.
    EXPECT_EQ(ConnectionRoom::Order(crowd, true), (std::vector<uint64_t>{2, 4, 6}));
}

// A crowd of connections that send nothing cannot lock a newcomer out: an empty one gives way
// to it once nothing idle or partial is left, the address holding most first.
TEST(ConnectionRoomTest, EmptyConnectionsGiveWayAmongThemselvesTheBiggestAddressFirst) {
    const Clock::time_point t0 = Clock::now();
    const auto at = [t0](int ms) { return t0 + milliseconds(ms); };
    const std::vector<ConnectionRoom::Candidate> crowd = {
        {4, Standing::kFresh, at(0), false, 2},  {2, Standing::kFresh, at(5), false, 40},
        {1, Standing::kFresh, at(2), false, 40}, {3, Standing::kFresh, at(1), false, 10},
        {0, Standing::kWhole, at(0), false, 40},
    };
    EXPECT_EQ(ConnectionRoom::Order(crowd, false), (std::vector<uint64_t>{1, 2, 3, 4}));
    // Anything idle or partial still goes before them, whatever its address holds.
    std::vector<ConnectionRoom::Candidate> mixed = crowd;
    mixed.push_back({5, Standing::kPartial, at(9), false, 1});
    EXPECT_EQ(ConnectionRoom::Order(mixed, false).front(), 5U);
}

TEST(ConnectionRoomTest, NothingHeardIsFreshOnlyForAMoment) {
    const Clock::time_point accepted = Clock::now();
    struct Case {
        bool begun;
        bool heard;
        milliseconds age;
        Standing standing;
    };
    const Case cases[] = {
        {false, false, milliseconds(0), Standing::kFresh},
        {false, false, ConnectionRoom::kFreshFor - milliseconds(1), Standing::kFresh},
        {false, false, ConnectionRoom::kFreshFor, Standing::kIdle},
        {false, true, milliseconds(0), Standing::kIdle},
        {true, false, milliseconds(0), Standing::kPartial},
        {true, true, milliseconds(9000), Standing::kPartial},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionRoom::Reading(c.begun, c.heard, accepted, accepted + c.age), c.standing)
            << c.begun << c.heard << " " << c.age.count();
    }
}

}  // namespace
