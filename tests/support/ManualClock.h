// A clock that stands still until a test moves it. A move waits until every timer on the clock
// has taken it in and is waiting again, so whatever came due has fired when it returns and a test
// checks what did not fire without a pause.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/runtime/TimerClock.h"

class ManualClock : public TimerClock {
public:
    TimePoint Now() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        return now_;
    }
    // Only a move of the clock, or a notify of the sleeper's own, ends it.
    void SleepUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                    TimePoint) override {
        wake.wait(lock);
    }
    Duration RealWait(TimePoint) const override { return Duration::max(); }
    void Watch(std::weak_ptr<ClockWatcher> watcher) override {
        std::lock_guard<std::mutex> guard(mutex_);
        Forget();
        watchers_.push_back(std::move(watcher));
    }

    // Lets the watchers settle what they were doing (a start that woke a timer), moves the time
    // on, tells them, and returns once they have settled again.
    void Advance(Duration step) {
        Settle();
        {
            std::lock_guard<std::mutex> guard(mutex_);
            now_ += step;
        }
        for (const auto& watcher : Live()) {
            watcher->ClockMoved();
        }
        Settle();
    }

    // Waits (boundedly: a callback may be blocked on the test) until every watcher has settled.
    bool Settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const auto watchers = Live();
            if (std::all_of(watchers.begin(), watchers.end(),
                            [](const auto& watcher) { return watcher->Settled(); })) {
                return true;
            }
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    std::vector<std::shared_ptr<ClockWatcher>> Live() {
        std::lock_guard<std::mutex> guard(mutex_);
        Forget();
        std::vector<std::shared_ptr<ClockWatcher>> live;
        for (const auto& weak : watchers_) {
            if (auto watcher = weak.lock()) {
                live.push_back(std::move(watcher));
            }
        }
        return live;
    }
    void Forget() {
        watchers_.erase(
            std::remove_if(watchers_.begin(), watchers_.end(),
                           [](const std::weak_ptr<ClockWatcher>& weak) { return weak.expired(); }),
            watchers_.end());
    }

    mutable std::mutex mutex_;
    // Far from the epoch, so that a deadline before the start is still a valid time.
    TimePoint now_ = TimePoint(std::chrono::hours(24));
    std::vector<std::weak_ptr<ClockWatcher>> watchers_;
};
