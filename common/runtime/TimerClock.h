// The time the timers count by: the monotonic clock in the programs, a clock moved by hand in
// tests, so a test of a delay neither waits for it nor races it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Told when a clock's time was moved other than by its own passing.
class ClockWatcher {
public:
    virtual ~ClockWatcher() = default;
    // Runs on the thread that moved the clock, with no lock of the clock held.
    virtual void ClockMoved() = 0;
    // True while the watcher has taken in every move and waits for the next one or for its owner;
    // a clock moved by hand waits for this, so what came due has been done when the move returns.
    virtual bool Settled() { return true; }
};

class TimerClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~TimerClock() = default;
    virtual TimePoint Now() const = 0;
    // Sleeps on wake (lock held) until deadline by this clock (TimePoint::max(): no deadline), a
    // notify or a spurious wake-up; the caller looks at the clock again.
    virtual void SleepUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline) = 0;
    // For a sleep that is not on a condition variable (poll): how long it may last before it
    // looks at the clock again; Duration::max() when only a move of the clock (told to the
    // watchers) brings the deadline.
    virtual Duration RealWait(TimePoint deadline) const = 0;
    // Held weakly: a watcher that is gone is forgotten.
    virtual void Watch(std::weak_ptr<ClockWatcher> watcher) = 0;

    // The monotonic clock; it only passes, so it never tells a watcher.
    static TimerClock& Steady();
};
