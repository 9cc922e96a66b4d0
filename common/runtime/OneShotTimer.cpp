#include "common/runtime/OneShotTimer.h"

OneShotTimer::OneShotTimer(uint32_t interval, Callback callback, void* argument, TimerClock& clock)
    : Timer(interval, callback, argument, clock) {}

// The thread calls OnBeforeCallback virtually: it must be gone before this part of the object is.
OneShotTimer::~OneShotTimer() {
    Shutdown();
}

void OneShotTimer::OnBeforeCallback() {
    MarkStoppedLocked();
}
