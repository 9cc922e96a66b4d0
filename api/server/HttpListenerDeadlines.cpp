// The listener's deadlines: how long each connection may take in the state it is in, what
// happens when that time is up, and how long the loop's step may sleep.
#include "api/server/HttpListenerLoop.h"

#include <algorithm>
#include <chrono>

using std::chrono::milliseconds;

namespace {

// After a last answer the connection is half closed and what the client still sends is read and
// dropped for this long, so that the answer is not lost to a reset.
constexpr uint32_t kLingerMs = 2000;
// The longest a service step waits, so that its caller sees its stop flag.
constexpr int kLongestWaitMs = 1000;

}  // namespace

HttpListener::Loop::Clock::time_point HttpListener::Loop::DeadlineOf(const Connection& c) const {
    const HttpTimeouts& t = owner.timeouts();
    switch (c.state) {
        case Connection::State::kBusy:
            return Clock::time_point::max();
        case Connection::State::kHolding:
            return c.holdUntil;
        case Connection::State::kLingering:
            return c.since + milliseconds(kLingerMs);
        case Connection::State::kReading:
            break;
    }
    if (c.outAt < c.out.size()) {
        return c.lastProgress + milliseconds(t.writeIdleMs);
    }
    if (c.stalled) {
        return c.recheckAt;
    }
    if (!c.parser.Started()) {
        return c.since + milliseconds(t.keepAliveMs);
    }
    if (!c.parser.InBody()) {
        return c.since + milliseconds(t.headMs);
    }
    const uint32_t idle = c.isUpload ? owner.uploadIdleMs() : t.bodyIdleMs;
    return std::min(c.lastProgress + milliseconds(idle), c.bodyDeadline);
}

void HttpListener::Loop::CheckTimers() {
    const Clock::time_point now = Clock::now();
    std::vector<std::shared_ptr<DeferredAnswer>> expired;
    for (auto entry = waiting.begin(); entry != waiting.end();) {
        if (now >= entry->second->deadline()) {
            expired.push_back(std::move(entry->second));
            entry = waiting.erase(entry);
        } else {
            ++entry;
        }
    }
    // Each comes back as a finished answer in the next step.
    for (auto& answer : expired) {
        answer->Expire();
    }
    std::vector<uint64_t> due;
    for (auto& entry : connections) {
        if (now >= DeadlineOf(*entry.second)) {
            due.push_back(entry.first);
        }
    }
    for (uint64_t id : due) {
        auto found = connections.find(id);
        if (found == connections.end()) {
            continue;
        }
        Connection& c = *found->second;
        if (c.stalled && c.state == Connection::State::kReading && c.outAt == c.out.size()) {
            Recheck(c, now);
            continue;
        }
        if (c.state == Connection::State::kHolding && c.resumeAfterHold) {
            Resume(c);
            continue;
        }
        if (c.state == Connection::State::kHolding) {
            HttpResponse held = std::move(c.held);
            c.state = Connection::State::kReading;
            Answer(c, std::move(held), c.heldClose);
            if (Exists(id) && c.state == Connection::State::kReading) {
                Process(c);
            }
            continue;
        }
        // A request past its total time is told so; one that merely went quiet, or an idle
        // connection, is closed.
        const bool pastTotal = c.state == Connection::State::kReading && c.outAt == c.out.size() &&
                               c.parser.Started() && (!c.parser.InBody() || now >= c.bodyDeadline);
        AbandonUpload(c);
        if (pastTotal) {
            Answer(c, StatusOnly(kStatusTimeout), true);
        } else {
            Destroy(c);
        }
    }
}

int HttpListener::Loop::NextWaitMs() {
    if (!ready.empty()) {
        // Parked input waits for the next step, not for an event.
        std::lock_guard<std::mutex> guard(finishedMutex);
        wakeAt = Clock::now();
        return 0;
    }
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + milliseconds(kLongestWaitMs);
    for (auto& entry : connections) {
        next = std::min(next, DeadlineOf(*entry.second));
    }
    for (auto& entry : waiting) {
        next = std::min(next, entry.second->deadline());
    }
    {
        std::lock_guard<std::mutex> guard(finishedMutex);
        if (!finished.empty()) {
            wakeAt = now;
            return 0;
        }
        for (auto& entry : deferred) {
            next = std::min(next, entry.second->deadline());
        }
        wakeAt = next;
    }
    if (next <= now) {
        return 0;
    }
    // Rounded up, so that a step never wakes just before a deadline and sleeps again at once.
    return static_cast<int>(std::chrono::duration_cast<milliseconds>(next - now).count()) + 1;
}
