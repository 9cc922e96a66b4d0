// The program's stop, seen by every wait for a peer's answer: raised once, it ends each wait at
// once instead of at its limit, so that a stopping program does not hold its requests for seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace StopSignal {

// Raised by the program when it stops; never lowered (tests lower it with Reset).
void Raise();
bool Raised();
void Reset();

// For a wait's condition: whether the stop (or the client's leave) ends the wait, noted on the
// leave of the request this thread runs when it does.
bool BreaksWait();

// A request's client went away: raised by the server, it ends the waits that its route lets end
// with the client (EndsWithClient) on the thread that runs it, as the program's stop does.
class Leave {
public:
    void Raise();
    bool Raised() const { return raised_.load(); }
    // Whether a wait of its request was ended by the stop or by this leave: what the route made
    // of the missing answer is no answer to give.
    bool EndedAWait() const { return endedWait_.load(); }

private:
    friend class Watch;
    friend bool BreaksWait();
    std::atomic<bool> raised_{false};
    std::atomic<bool> endedWait_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::mutex*, std::condition_variable*>> watches_;
};

// Whether the client of the request this thread runs has gone: for a route that goes on step by
// step between its waits.
bool ClientLeft();

// The leave of the request that this thread runs, while it lives.
class LeaveScope {
public:
    explicit LeaveScope(std::shared_ptr<Leave> leave);
    ~LeaveScope();
    LeaveScope(const LeaveScope&) = delete;
    LeaveScope& operator=(const LeaveScope&) = delete;

private:
    std::shared_ptr<Leave> saved_;
};

// Around a wait that nobody needs once its client is gone (and whose end frees what others
// wait for): the client's leave breaks it as the stop does.
class EndsWithClient {
public:
    EndsWithClient();
    ~EndsWithClient();
    EndsWithClient(const EndsWithClient&) = delete;
    EndsWithClient& operator=(const EndsWithClient&) = delete;
};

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
    std::shared_ptr<Leave> leave_;
};

}  // namespace StopSignal
