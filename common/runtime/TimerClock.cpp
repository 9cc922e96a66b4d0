/*
 * Supplies the one clock that passes by itself, built on steady_clock and shared by all callers of
 * Steady().
 */
#include "common/runtime/TimerClock.h"

namespace {

class SteadyClock : public TimerClock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
    void SleepUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                    TimePoint deadline) override {
        if (deadline == TimePoint::max()) {
            wake.wait(lock);
        } else {
            wake.wait_until(lock, deadline);
        }
    }
    // A deadline already past gives zero, not a negative length, which poll would take as a wait
    // without limit.
    Duration RealWait(TimePoint deadline) const override {
        const Duration left = deadline - Now();
        return left > Duration::zero() ? left : Duration::zero();
    }
    void Watch(std::weak_ptr<ClockWatcher>) override {}
};

}  // namespace

TimerClock& TimerClock::Steady() {
    // Never destroyed: a timer of a static object may still look at it at exit.
    static SteadyClock* const clock = new SteadyClock;
    return *clock;
}
