/*
 * Passes account messages from the thread that calls Put to the one blocked in Wait, through a
 * queue guarded by one mutex. Open must come before the request goes out, since Put drops whatever
 * arrives while closed. Wait takes messages from the front and ends on the judge's verdict, the
 * limit or a stop signal.
 */
#include "api/clients/AccountWatch.h"

#include <chrono>
#include <utility>

#include "api/server/LoopThread.h"
#include "common/runtime/StopSignal.h"

void AccountWatch::Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
    open_ = true;
}

void AccountWatch::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.clear();
    open_ = false;
}

void AccountWatch::Put(Kind kind, const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!open_) {
            return;
        }
        kept_.emplace_back(kind, text);
    }
    changed_.notify_all();
}

bool AccountWatch::Wait(int32_t limitMs, const Judge& judge) {
    if (LoopThread::RefusesWait("an account's verdict")) {
        return false;
    }
    // One deadline covers the whole wait, however many messages the judge turns down.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    const StopSignal::Watch watch(mutex_, changed_);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (StopSignal::BreaksWait()) {
            return false;
        }
        while (!kept_.empty()) {
            // Messages that keep coming must not carry the wait past its limit.
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // The message leaves the queue before the lock is released, because Put may append and
            // Close may clear kept_ while the judge runs.
            std::pair<Kind, std::string> next = std::move(kept_.front());
            kept_.pop_front();
            // The judge may take its time (a file read): the callback thread goes on meanwhile.
            lock.unlock();
            const bool decided = judge(next.first, next.second);
            lock.lock();
            if (decided) {
                return true;
            }
        }
        if (!changed_.wait_until(lock, deadline,
                                 [this] { return !kept_.empty() || StopSignal::Raised(); })) {
            return false;
        }
    }
}
