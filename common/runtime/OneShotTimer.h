// A timer that stops itself before its callback, so it fires once per Start.
#pragma once

#include "common/runtime/Timer.h"

class OneShotTimer : public Timer {
public:
    OneShotTimer(uint32_t interval, Callback callback, void* argument,
                 TimerClock& clock = TimerClock::Steady());
    ~OneShotTimer() override;

protected:
    void OnBeforeCallback() override;
};
