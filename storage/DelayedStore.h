// The delayed store the settings records share: a burst of changes is written once, a delay
// after the first of them (later changes never put the write off, so steady changes still reach
// storage); a write that fails stays pending, is tried again after the delay and once more when
// the store ends, and each failure is logged with the store's name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/runtime/OwnedTimer.h"
#include "common/runtime/TimerClock.h"

class OneShotTimer;

class DelayedStore {
public:
    using WriteCallback = void (*)(void* owner);

    // write runs on the timer's thread and stores the owner's record; name goes into the failure
    // line "[E] <name>::Store failed". The delay is counted on clock.
    DelayedStore(const char* name, uint32_t delayMs, WriteCallback write, void* owner,
                 TimerClock& clock = TimerClock::Steady());
    ~DelayedStore();
    DelayedStore(const DelayedStore&) = delete;
    DelayedStore& operator=(const DelayedStore&) = delete;

    // A change waits for the store: starts the countdown unless one is already running.
    void Request();
    // A write takes its snapshot now: a change made from here on waits again.
    void Begin();
    // The write's outcome. A failed write leaves its change pending and restarts the countdown.
    void Written(bool stored);
    // Abandons the countdown; the change stays pending.
    void Stop();
    // Gives up what waits (its layout was replaced on storage).
    void Forget();
    // Ends the countdown for good (a write running on the timer completes first). True the first
    // time when a change is still not stored: the owner writes it once more, now.
    bool Drop();

    // From a Request or a failed write until a write begins.
    bool Pending() const { return pending_.load(); }
    // From a failed write until one succeeds.
    bool Failed() const { return failed_.load(); }

private:
    void StartTimer();

    const char* name_;
    OwnedTimer<OneShotTimer> timer_;
    std::mutex timerMutex_;  // guards the timer pointer against the drop
    std::atomic<bool> pending_{false};
    std::atomic<bool> failed_{false};
};
