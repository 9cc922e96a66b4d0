// The blocking waits of the broker clients on the server's loop thread: each is refused at once,
// counted, and answered as after a time-out, while the same wait on another thread still waits.
// A section turn the loop already holds is no wait.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/ReplySlot.h"
#include "api/clients/RequestTurn.h"
#include "api/clients/SectionTurns.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/LoopThread.h"
#include "tests/support/LogCapture.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far longer than any test may take: a wait that is not refused shows as a hang.
constexpr int32_t kLongMs = 600000;

// Runs `wait` on a thread marked as the loop's; the waits refused meanwhile.
uint64_t RefusedOnLoop(const std::function<void()>& wait) {
    const uint64_t before = LoopThread::RefusedWaits();
    std::thread([&] {
        const LoopThread::Scope loop;
        wait();
    }).join();
    return LoopThread::RefusedWaits() - before;
}

TEST(LoopWaits, EveryBlockingWaitIsRefusedAtOnceOnTheLoop) {
    ReplySlot slot;
    EventFlag flag;
    SectionTurns turns;
    RequestTurn requestTurn;
    // Held elsewhere, so that taking them would wait.
    std::promise<void> release;
    std::promise<void> held;
    std::thread holder([&] {
        const SectionTurns::Hold hold = turns.Take({TOPIC_SETTINGS_PORTS_SET});
        const RequestTurn::Hold turn = requestTurn.Take();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();

    const struct {
        const char* name;
        std::function<void()> wait;
    } cases[] = {
        {"reply", [&] { EXPECT_EQ("", slot.Wait(kLongMs)); }},
        {"signal", [&] { EXPECT_FALSE(flag.Wait(kLongMs)); }},
        {"busy section turn", [&] { EXPECT_FALSE(turns.Take({TOPIC_SETTINGS_PORTS_SET}).Held()); }},
        // Free now, but it could have been busy: a wait all the same, and nothing is taken.
        {"free section turn", [&] { EXPECT_FALSE(turns.Take({TOPIC_SETTINGS_OSD_SET}).Held()); }},
        {"client turn", [&] { EXPECT_FALSE(requestTurn.Take().owns_lock()); }},
        {"answer given later",
         [&] {
             DeferredAnswer answer(DeferredAnswer::Clock::now() + std::chrono::hours(1));
             EXPECT_EQ(500, answer.Await().status);
         }},
    };
    LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(1u, RefusedOnLoop(c.wait));
        EXPECT_LT(Clock::now() - start, 60s);
    }
    EXPECT_TRUE(log.Contains("[E] wait on the loop thread: a reply"));
    release.set_value();
    holder.join();

    // Off the loop the same waits still wait.
    slot.Put("answer");
    EXPECT_EQ("answer", slot.Wait(kLongMs));
    EXPECT_TRUE(turns.Take({TOPIC_SETTINGS_OSD_SET}).Held());
}

TEST(LoopWaits, ASectionTheLoopHoldsIsTakenAgainWithoutAWait) {
    SectionTurns turns;
    EXPECT_EQ(0u, RefusedOnLoop([&] {
                  // As a change in its turn does: taken without waiting, then again by its setter.
                  const SectionTurns::Hold hold = turns.TakeOrQueue(
                      TOPIC_SETTINGS_PORTS_SET,
                      [](const SectionTurns::Queued&) { return SectionTurns::Rest(); });
                  ASSERT_TRUE(hold.Held());
                  EXPECT_TRUE(turns.Take({TOPIC_SETTINGS_PORTS_SET}).Held());
              }));
}

}  // namespace
