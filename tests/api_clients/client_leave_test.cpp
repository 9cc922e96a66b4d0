// Waits that end when a request's client leaves, and the one-run-at-a-time turn that tells a
// second request how long the first may take instead of holding it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "api/clients/BusyTurn.h"
#include "api/clients/ReplySlot.h"
#include "common/runtime/StopSignal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits on a flag for up to 20 s on a thread that runs a request with that leave; whether the
// wait may end with the client is the case's.
std::future<Clock::duration> WaitOnRequestThread(std::shared_ptr<StopSignal::Leave> leave,
                                                 bool endsWithClient, EventFlag& flag,
                                                 std::promise<void>& waiting) {
    return std::async(std::launch::async, [leave, endsWithClient, &flag, &waiting] {
        const StopSignal::LeaveScope scope(leave);
        std::unique_ptr<StopSignal::EndsWithClient> mine;
        if (endsWithClient) {
            mine = std::make_unique<StopSignal::EndsWithClient>();
        }
        const auto start = Clock::now();
        waiting.set_value();
        flag.Wait(endsWithClient ? 20000 : 1500);
        return Clock::now() - start;
    });
}

TEST(ClientLeaveTest, OnlyWaitsThatEndWithTheClientEndWhenItLeaves) {
    for (const bool endsWithClient : {true, false}) {
        SCOPED_TRACE(endsWithClient ? "ends with its client" : "goes on without it");
        auto leave = std::make_shared<StopSignal::Leave>();
        EventFlag flag;
        std::promise<void> waiting;
        auto took = WaitOnRequestThread(leave, endsWithClient, flag, waiting);
        waiting.get_future().wait();
        std::this_thread::sleep_for(100ms);
        leave->Raise();
        const auto waited = took.get();
        if (endsWithClient) {
            EXPECT_LT(waited, 10s);
        } else {
            // The limit, never the leave, ended it.
            EXPECT_GE(waited, 1400ms);
        }
    }
    // A leave raised before the wait began ends it at once.
    auto leave = std::make_shared<StopSignal::Leave>();
    leave->Raise();
    EventFlag flag;
    std::promise<void> waiting;
    EXPECT_LT(WaitOnRequestThread(leave, true, flag, waiting).get(), 10s);
}

TEST(ClientLeaveTest, ASecondRunIsToldHowLongTheFirstMayTake) {
    BusyTurn turn;
    {
        BusyTurn::Hold first = turn.TryTake(30000);
        ASSERT_TRUE(first.Held());
        EXPECT_FALSE(turn.TryTake(1000).Held());
        EXPECT_GE(turn.SecondsLeft(), 29);
        EXPECT_LE(turn.SecondsLeft(), 30);
        // A caller with a thread of its own waits for it instead.
        auto waiter = std::async(std::launch::async, [&turn] { return turn.Take(1000).Held(); });
        EXPECT_EQ(std::future_status::timeout, waiter.wait_for(200ms));
        first.Release();
        EXPECT_TRUE(waiter.get());
    }
    EXPECT_TRUE(turn.TryTake(1000).Held());
    // A run past its bound still holds the turn; the client is told to come back in a second.
    const BusyTurn::Hold late = turn.TryTake(0);
    EXPECT_EQ(1, turn.SecondsLeft());
}

}  // namespace
