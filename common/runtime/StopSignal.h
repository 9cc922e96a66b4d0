// The program's stop, seen by every wait for a peer's answer: raised once, it ends each wait at
// once instead of at its limit, so that a stopping program does not hold its requests for seconds.
#pragma once

#include <condition_variable>
#include <mutex>

namespace StopSignal {

// Raised by the program when it stops; never lowered (tests lower it with Reset).
void Raise();
bool Raised();
void Reset();

// For a wait's condition: whether the stop ends the wait, noted for this thread when it does.
bool BreaksWait();
// Whether a wait on this thread ended because of the stop since the last call; clears it.
bool TakeBrokenWait();

// Held while a wait runs (made before its lock is taken), so that Raise wakes it.
class Watch {
public:
    Watch(std::mutex& mutex, std::condition_variable& changed);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    std::mutex& mutex_;
    std::condition_variable& changed_;
};

}  // namespace StopSignal
