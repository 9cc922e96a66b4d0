// The sleeps and the millisecond clock of the configuration operations, behind one seam so that
// tests can run the system's delays without waiting them out.
#pragma once

#include <cstdint>

class SysconfigClock {
public:
    virtual ~SysconfigClock() = default;
    virtual void SleepMs(uint32_t ms);
    // Monotonic milliseconds (wraps like DateTimeHelper::GetMiliseconds).
    virtual uint32_t NowMs();
};

// The clock in use: the real one unless a test set another.
SysconfigClock& Clock();
// Null puts the real clock back. The clock must outlive its use.
void SetClock(SysconfigClock* clock);
