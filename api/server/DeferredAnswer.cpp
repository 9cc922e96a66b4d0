/*
 * Completion and the taker may arrive in either order: whichever of Complete and DeliverTo comes
 * second hands the response over. One mutex guards the state, and done_ and expired_ are never
 * cleared once set. Finishers and the delivery run under that mutex, so they must not call back
 * into the same answer; expiry and cancel run outside it because they may complete it.
 */
#include "api/server/DeferredAnswer.h"

#include <utility>

#include "api/server/LoopThread.h"

void DeferredAnswer::SetExpiry(std::function<bool()> expire) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the lock that Expire takes, so an expiry is either stored in time for
        // Expire to find it or run below, never lost.
        if (!expired_) {
            expire_ = std::move(expire);
            return;
        }
    }
    if (!expire()) {
        HttpResponse failed;
        failed.status = 500;
        Complete(std::move(failed));
    }
}

void DeferredAnswer::AddFinisher(std::function<void(HttpResponse&)> finish) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) {
        finish(response_);
        return;
    }
    finishers_.push_back(std::move(finish));
}

void DeferredAnswer::Complete(HttpResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) {
        return;
    }
    done_ = true;
    response_ = std::move(response);
    response_.later.reset();
    // Finishers go before the delivery, which moves the response away.
    for (auto& finish : finishers_) {
        finish(response_);
    }
    finishers_.clear();
    // Without a taker yet, the response stays in response_ until DeliverTo fetches it.
    if (deliver_) {
        deliver_(std::move(response_));
        deliver_ = nullptr;
    }
    completed_.notify_all();
}

void DeferredAnswer::DeliverTo(Deliver deliver) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) {
        deliver(std::move(response_));
        return;
    }
    deliver_ = std::move(deliver);
}

void DeferredAnswer::Expire() {
    std::function<bool()> expire;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag is set before the expiry runs, so a second caller returns at once, perhaps
        // while the first is still running it.
        if (expired_) {
            return;
        }
        expired_ = true;
        expire = std::move(expire_);
        expire_ = nullptr;
    }
    // Outside the lock: the expiry completes this answer.
    if (expire && expire()) {
        return;
    }
    HttpResponse failed;
    failed.status = 500;
    Complete(std::move(failed));
}

void DeferredAnswer::SetCancel(std::function<void()> cancel) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) {
        cancel_ = std::move(cancel);
    }
}

void DeferredAnswer::Cancel() {
    std::function<void()> cancel;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) {
            return;
        }
        // The swap leaves cancel_ empty, so a second Cancel finds nothing to run.
        cancel.swap(cancel_);
    }
    // Outside the lock: the cancel may complete this answer.
    if (cancel) {
        cancel();
    }
}

HttpResponse DeferredAnswer::Await() {
    if (!Completed() && LoopThread::RefusesWait("an answer given later")) {
        // Answered now with what is known; a verdict under way would come too late for it.
        Expire();
        HttpResponse failed;
        failed.status = 500;
        // Fills in when the expiry left the verdict to another thread; if the expiry already
        // completed the answer, this 500 is dropped.
        Complete(std::move(failed));
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers an answer that came before the wait as well as spurious wake-ups.
        // The lock is released first because Expire takes the same mutex.
        if (!completed_.wait_until(lock, deadline_, [this] { return done_; })) {
            lock.unlock();
            Expire();
        }
    }
    HttpResponse answer;
    DeliverTo([&answer](HttpResponse response) { answer = std::move(response); });
    return answer;
}

bool DeferredAnswer::Completed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}
