// A timer with its own thread that calls a plain function after each interval until stopped.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "common/runtime/TimerClock.h"

class Timer {
public:
    using Callback = void (*)(void* argument);

    // Created stopped; the callback runs on the timer's own thread, never on the caller's. The
    // intervals are counted on clock, which outlives the timer.
    Timer(uint32_t interval, Callback callback, void* argument,
          TimerClock& clock = TimerClock::Steady());
    virtual ~Timer();

    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // (Re)starts the countdown from zero, also while one is running. A restart only moves the
    // deadline; the thread is woken only when the deadline comes earlier than the one it sleeps to.
    virtual void Start();
    // Abandons the countdown; a callback already running completes.
    void Stop();
    // Ends the timer for good: waits for a callback under way (unless called from it), and any
    // later Start does nothing. The owner closes it before it lets go of the pointer.
    void Close();
    // Takes effect from the next countdown.
    void SetInterval(uint32_t interval);
    bool IsStoped() const;
    // How often the timer thread has woken from a wait; tests check that restarts do not wake it.
    uint64_t ThreadWakeups() const;

protected:
    // Called on the timer thread right before the callback, with the state lock held: an override
    // must not call Start, Stop, SetInterval or IsStoped.
    virtual void OnBeforeCallback();
    // For OnBeforeCallback only (the state lock is held there).
    void MarkStoppedLocked();
    // Ends the thread: joins it, or lets it go when called from the timer's own callback. Every
    // derived class calls this first in its destructor, so the thread never makes a virtual call
    // on a half-destroyed object.
    void Shutdown();

private:
    struct State;
    static void Task(Timer* timer, std::shared_ptr<State> state);

    // Shared with the thread, so that a timer deleted from its own callback leaves the thread
    // something valid to look at on its way out.
    std::shared_ptr<State> state_;
    std::thread thread_;
};
