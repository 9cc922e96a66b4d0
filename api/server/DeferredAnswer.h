// An answer a route gives after it returned: a change that goes on when its verdict comes, so that
// no worker sleeps through the wait. The route returns a response carrying it
// (HttpResponse::later); whoever learns the outcome completes it from any thread, and the server
// sends what the first completion said. Past its deadline the server asks the route's expiry for
// the answer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "api/server/HttpTypes.h"

class DeferredAnswer {
public:
    using Clock = std::chrono::steady_clock;
    using Deliver = std::function<void(HttpResponse)>;

    explicit DeferredAnswer(Clock::time_point deadline) : deadline_(deadline) {}
    DeferredAnswer(const DeferredAnswer&) = delete;
    DeferredAnswer& operator=(const DeferredAnswer&) = delete;

    // The route's part, before it returns: what answers once the deadline passed. It returns
    // whether the answer is seen to (completed by it, or by a verdict under way on another
    // thread); a 500 follows at once when it is not. Set after the deadline passed, it runs at
    // once.
    void SetExpiry(std::function<bool()> expire);
    // Runs on the answer as it completes, in the order added (before it is delivered).
    void AddFinisher(std::function<void(HttpResponse&)> finish);

    // The first completion counts; later ones are dropped. Any thread.
    void Complete(HttpResponse response);
    // Where the answer goes, called once with it: at once when it came already, otherwise on the
    // completing thread. Called under this answer's lock, so that once Complete returned on any
    // thread no delivery is still under way.
    void DeliverTo(Deliver deliver);
    // Runs the expiry (once); a 500 when it did not see to the answer.
    void Expire();
    // What ends the wait when nobody takes the answer any more (its client left): a change still
    // in line leaves it; one under way keeps its own bounds. Runs at most once, never after the
    // answer came.
    void SetCancel(std::function<void()> cancel);
    void Cancel();
    // For a caller that cannot take an answer later: waits for it, expiring it at the deadline.
    HttpResponse Await();

    Clock::time_point deadline() const { return deadline_; }
    bool Completed() const;

private:
    const Clock::time_point deadline_;
    mutable std::mutex mutex_;
    std::condition_variable completed_;
    bool done_ = false;
    bool expired_ = false;
    HttpResponse response_;
    Deliver deliver_;
    std::function<bool()> expire_;
    std::function<void()> cancel_;
    std::vector<std::function<void(HttpResponse&)>> finishers_;
};
