// The HTTP server's service loop thread serves every client, so nothing may wait there. The
// blocking waits of the broker clients ask RefusesWait first: on the loop a wait is refused at
// once, counted and logged ("wait on the loop thread"), and the caller goes on as after a time-out
// instead of stalling every client.
#pragma once

#include <cstdint>

class LoopThread {
public:
    // Marks the calling thread as the loop's while it lives.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        bool outer_;
    };

    static bool IsCurrent();
    // True on the loop thread: the wait named by `what` must not happen (counted and logged).
    static bool RefusesWait(const char* what);
    // The waits refused so far in this process.
    static uint64_t RefusedWaits();
};
