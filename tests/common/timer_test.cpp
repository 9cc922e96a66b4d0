// Timer and OneShotTimer: firing, restarting, stopping, and deletion from any thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/OneShotTimer.h"
#include "common/runtime/OwnedTimer.h"
#include "common/runtime/Timer.h"
#include "tests/support/ManualClock.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Counts the calls of a timer's callback and runs an optional action inside it.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    std::thread::id thread;
    Clock::time_point lastCall;
    // Runs on the timer thread with the number of this call; set before the timer starts.
    std::function<void(int)> onFire;
    std::atomic<int> started{0};

    static void Fire(void* argument) {
        auto* self = static_cast<Probe*>(argument);
        int call = ++self->started;
        if (self->onFire) {
            self->onFire(call);
        }
        // Last touch of the probe: a test may end as soon as it sees the count.
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->count;
        self->thread = std::this_thread::get_id();
        self->lastCall = Clock::now();
        self->changed.notify_all();
    }

    bool WaitFor(int calls, std::chrono::milliseconds timeout = 60000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= calls; });
    }

    int Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

enum class Kind { Periodic, OneShot };

std::unique_ptr<Timer> MakeTimer(Kind kind, uint32_t interval, Probe& probe,
                                 TimerClock& clock = TimerClock::Steady()) {
    if (kind == Kind::OneShot) {
        return std::make_unique<OneShotTimer>(interval, &Probe::Fire, &probe, clock);
    }
    return std::make_unique<Timer>(interval, &Probe::Fire, &probe, clock);
}

const char* KindName(Kind kind) {
    return kind == Kind::OneShot ? "one-shot" : "periodic";
}

}  // namespace

TEST(TimerTest, OneShotFiresOncePerStartOnItsOwnThread) {
    ManualClock clock;
    Probe probe;
    OneShotTimer timer(20, &Probe::Fire, &probe, clock);
    EXPECT_TRUE(timer.IsStoped());
    clock.Advance(80ms);
    EXPECT_EQ(probe.Count(), 0) << "fired without Start";

    timer.Start();
    EXPECT_FALSE(timer.IsStoped());
    clock.Advance(19ms);
    EXPECT_EQ(probe.Count(), 0) << "fired before its interval";
    clock.Advance(1ms);
    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_TRUE(timer.IsStoped());
    clock.Advance(120ms);
    EXPECT_EQ(probe.Count(), 1);

    timer.Start();
    clock.Advance(20ms);
    ASSERT_TRUE(probe.WaitFor(2));
    clock.Advance(120ms);
    EXPECT_EQ(probe.Count(), 2);
}

TEST(TimerTest, StartDuringCountdownRestartsIt) {
    ManualClock clock;
    Probe probe;
    OneShotTimer timer(300, &Probe::Fire, &probe, clock);
    timer.Start();
    clock.Advance(30ms);
    timer.Start();
    clock.Advance(30ms);
    timer.Start();

    // Due 300 ms after the last start, not after the first.
    clock.Advance(299ms);
    EXPECT_EQ(probe.Count(), 0);
    clock.Advance(1ms);
    ASSERT_TRUE(probe.WaitFor(1));
    clock.Advance(400ms);
    EXPECT_EQ(probe.Count(), 1);
}

// The delayed store restarts its timer on every change: a burst gives one call, an interval after
// the last restart, and the thread wakes only at the deadlines, not once per restart.
TEST(TimerTest, BurstOfRestartsFiresOnceWithoutWakingTheThreadPerRestart) {
    Probe probe;
    OneShotTimer timer(300, &Probe::Fire, &probe);
    Clock::time_point burstStart = Clock::now();
    Clock::time_point lastStart;
    for (int i = 0; i < 300; ++i) {
        lastStart = Clock::now();
        timer.Start();
        // Room for the thread to run, had the restart woken it.
        std::this_thread::sleep_for(100us);
    }
    auto burst = Clock::now() - burstStart;

    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_GE(probe.lastCall - lastStart, 300ms);
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(probe.Count(), 1);
    // The first start, each deadline the burst moved on, and the last one.
    EXPECT_LE(timer.ThreadWakeups(), 3u + static_cast<uint64_t>(burst / 300ms));
}

// A restart that brings the deadline forward must wake the thread sleeping towards the old one.
TEST(TimerTest, RestartWithAShorterIntervalFiresAtTheShorterOne) {
    for (Kind kind : {Kind::Periodic, Kind::OneShot}) {
        for (bool stopFirst : {false, true}) {
            SCOPED_TRACE(std::string(KindName(kind)) + (stopFirst ? ", stopped first" : ""));
            Probe probe;
            auto timer = MakeTimer(kind, 60000, probe);
            timer->Start();
            std::this_thread::sleep_for(20ms);
            if (stopFirst) {
                timer->Stop();
            }
            timer->SetInterval(10);
            timer->Start();
            EXPECT_TRUE(probe.WaitFor(1));
        }
    }
}

TEST(TimerTest, PeriodicFiresUntilStopped) {
    ManualClock clock;
    Probe probe;
    Timer timer(10, &Probe::Fire, &probe, clock);
    timer.Start();
    for (int call = 1; call <= 3; ++call) {
        clock.Advance(9ms);
        EXPECT_EQ(probe.Count(), call - 1) << "early call " << call;
        clock.Advance(1ms);
        ASSERT_TRUE(probe.WaitFor(call));
    }
    timer.Stop();
    EXPECT_TRUE(timer.IsStoped());
    // Each move returns once the timer thread is asleep again: no call is under way at the stop.
    clock.Advance(150ms);
    EXPECT_EQ(probe.Count(), 3);

    timer.Start();
    clock.Advance(10ms);
    clock.Advance(10ms);
    EXPECT_TRUE(probe.WaitFor(5));
}

TEST(TimerTest, StopBeforeExpiryPreventsTheCall) {
    for (Kind kind : {Kind::Periodic, Kind::OneShot}) {
        SCOPED_TRACE(KindName(kind));
        ManualClock clock;
        Probe probe;
        auto timer = MakeTimer(kind, 300, probe, clock);
        timer->Start();
        clock.Advance(30ms);
        timer->Stop();
        EXPECT_TRUE(timer->IsStoped());
        clock.Advance(500ms);
        EXPECT_EQ(probe.Count(), 0);
    }
}

TEST(TimerTest, SetIntervalAppliesToTheFollowingCountdowns) {
    ManualClock clock;
    Probe probe;
    Timer timer(60000, &Probe::Fire, &probe, clock);
    // Set from inside the callback: the countdown after this call already uses it.
    probe.onFire = [&](int call) {
        if (call == 3) {
            timer.SetInterval(60000);
        }
    };
    timer.SetInterval(10);
    timer.Start();
    for (int i = 0; i < 3; ++i) {
        clock.Advance(10ms);
    }
    ASSERT_TRUE(probe.WaitFor(3));
    clock.Advance(150ms);
    EXPECT_EQ(probe.Count(), 3);
    EXPECT_FALSE(timer.IsStoped());
    clock.Advance(60000ms);
    EXPECT_TRUE(probe.WaitFor(4));
}

TEST(TimerTest, SetIntervalLeavesTheRunningCountdownAlone) {
    ManualClock clock;
    Probe probe;
    Timer timer(300, &Probe::Fire, &probe, clock);
    timer.Start();
    clock.Advance(100ms);
    timer.SetInterval(60000);
    clock.Advance(200ms);
    ASSERT_TRUE(probe.WaitFor(1));
    clock.Advance(300ms);
    EXPECT_EQ(probe.Count(), 1);
}

TEST(TimerTest, StopFromInsideTheCallback) {
    for (Kind kind : {Kind::Periodic, Kind::OneShot}) {
        SCOPED_TRACE(KindName(kind));
        ManualClock clock;
        Probe probe;
        auto timer = MakeTimer(kind, 10, probe, clock);
        Timer* raw = timer.get();
        // The one-shot timer is restarted once so that both kinds reach a second call.
        probe.onFire = [raw](int call) {
            if (call == 1) {
                raw->Start();
            } else if (call == 2) {
                raw->Stop();
            }
        };
        timer->Start();
        clock.Advance(10ms);
        clock.Advance(10ms);
        ASSERT_TRUE(probe.WaitFor(2));
        clock.Advance(120ms);
        EXPECT_EQ(probe.Count(), 2);
        EXPECT_TRUE(timer->IsStoped());

        timer->Start();
        clock.Advance(10ms);
        EXPECT_TRUE(probe.WaitFor(3));
    }
}

TEST(TimerTest, OneShotRestartedFromItsCallbackRepeats) {
    ManualClock clock;
    Probe probe;
    OneShotTimer timer(10, &Probe::Fire, &probe, clock);
    probe.onFire = [&](int call) {
        if (call < 3) {
            timer.Start();
        }
    };
    timer.Start();
    for (int i = 0; i < 3; ++i) {
        clock.Advance(10ms);
    }
    ASSERT_TRUE(probe.WaitFor(3));
    clock.Advance(120ms);
    EXPECT_EQ(probe.Count(), 3);
    EXPECT_TRUE(timer.IsStoped());
}

TEST(TimerTest, DeletedFromItsOwnCallback) {
    for (Kind kind : {Kind::Periodic, Kind::OneShot}) {
        SCOPED_TRACE(KindName(kind));
        Probe probe;
        Timer* timer = MakeTimer(kind, 10, probe).release();
        probe.onFire = [&timer](int call) {
            if (call == 1) {
                delete timer;
                timer = nullptr;
            }
        };
        timer->Start();
        ASSERT_TRUE(probe.WaitFor(1));
        // The released thread ends on its own; give it time to do so while the probe lives.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(probe.Count(), 1);
        EXPECT_EQ(timer, nullptr);
    }
}

TEST(TimerTest, DeletingWhileTheCallbackRunsWaitsForIt) {
    for (Kind kind : {Kind::Periodic, Kind::OneShot}) {
        SCOPED_TRACE(KindName(kind));
        Probe probe;
        std::atomic<bool> entered{false};
        std::atomic<bool> finished{false};
        probe.onFire = [&](int) {
            entered = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
        };
        auto timer = MakeTimer(kind, 10, probe);
        timer->Start();
        Clock::time_point limit = Clock::now() + 3s;
        while (!entered && Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(entered);
        timer.reset();
        EXPECT_TRUE(finished);
    }
}

// A retry in flight starts its timer again through the owner while the owner lets it go: the
// owner still points at the timer until the callback is over, and the late start does nothing.
TEST(TimerTest, OwnedTimerLetGoWhileItsCallbackStartsItAgain) {
    for (Kind kind : {Kind::Periodic, Kind::OneShot}) {
        SCOPED_TRACE(KindName(kind));
        Probe probe;
        OwnedTimer<Timer> timer(MakeTimer(kind, 10, probe));
        std::atomic<bool> entered{false};
        std::atomic<bool> lettingGo{false};
        std::atomic<bool> startedAgain{false};
        probe.onFire = [&](int call) {
            if (call != 1) {
                return;
            }
            entered = true;
            while (!lettingGo) {
                std::this_thread::sleep_for(1ms);
            }
            // Wide window: the owner is inside reset by now.
            std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(timer);
            timer->Start();
            startedAgain = true;
        };
        timer->Start();
        Clock::time_point limit = Clock::now() + 3s;
        while (!entered && Clock::now() < limit) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(entered);
        lettingGo = true;
        timer.reset();
        EXPECT_TRUE(startedAgain);
        EXPECT_FALSE(timer);
        EXPECT_EQ(probe.Count(), 1);
    }
}

// Closed, a timer stays stopped, whatever starts it: its thread is gone.
TEST(TimerTest, ClosedTimerIgnoresStarts) {
    Probe probe;
    OneShotTimer timer(10, &Probe::Fire, &probe);
    timer.Close();
    timer.Start();
    EXPECT_TRUE(timer.IsStoped());
}

TEST(TimerTest, DeletionIsPromptInEveryState) {
    struct Case {
        const char* name;
        Kind kind;
        bool started;
    };
    const Case cases[] = {
        {"stopped periodic", Kind::Periodic, false},
        {"counting periodic", Kind::Periodic, true},
        {"stopped one-shot", Kind::OneShot, false},
        {"counting one-shot", Kind::OneShot, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe probe;
        auto timer = MakeTimer(c.kind, 60000, probe);
        if (c.started) {
            timer->Start();
            std::this_thread::sleep_for(20ms);
        }
        Clock::time_point before = Clock::now();
        timer.reset();
        EXPECT_LT(Clock::now() - before, 2s);
        EXPECT_EQ(probe.Count(), 0);
    }
}

TEST(TimerTest, ControlFromManyThreadsAndFromTheCallback) {
    Probe probe;
    Timer timer(1, &Probe::Fire, &probe);
    std::atomic<bool> done{false};
    probe.onFire = [&](int call) {
        if (done) {
            return;
        }
        if (call % 2 == 0) {
            timer.Stop();
        } else {
            timer.SetInterval(1 + call % 3);
            timer.Start();
        }
        (void)timer.IsStoped();
    };
    std::vector<std::thread> controllers;
    for (int i = 0; i < 4; ++i) {
        controllers.emplace_back([&, i] {
            for (unsigned n = 0; !done; ++n) {
                timer.SetInterval(1 + (n + i) % 3);
                timer.Start();
                (void)timer.IsStoped();
                if ((n + i) % 3 == 0) {
                    timer.Stop();
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    std::this_thread::sleep_for(200ms);
    done = true;
    for (std::thread& t : controllers) {
        t.join();
    }

    // Still usable: a callback that was under way may stop it once more, so start it again then.
    bool fired = false;
    for (int attempt = 0; attempt < 10 && !fired; ++attempt) {
        int before = probe.Count();
        timer.Start();
        fired = probe.WaitFor(before + 3, 3s);
    }
    EXPECT_TRUE(fired);
}
