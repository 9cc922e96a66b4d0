#include "storage/DelayedStore.h"

#include "common/runtime/OneShotTimer.h"
#include "log/Log.h"

DelayedStore::DelayedStore(const char* name, uint32_t delayMs, WriteCallback write, void* owner,
                           TimerClock& clock)
    : name_(name), timer_(std::make_unique<OneShotTimer>(delayMs, write, owner, clock)) {}

DelayedStore::~DelayedStore() {
    Drop();
}

void DelayedStore::StartTimer() {
    std::lock_guard<std::mutex> guard(timerMutex_);
    if (timer_) {
        timer_->Start();
    }
}

void DelayedStore::Request() {
    pending_ = true;
    std::lock_guard<std::mutex> guard(timerMutex_);
    // A running countdown keeps its deadline. One that is about to fire takes this change too:
    // the write takes its snapshot after the timer has stopped itself.
    if (timer_ && timer_->IsStoped()) {
        timer_->Start();
    }
}

void DelayedStore::Begin() {
    pending_ = false;
}

void DelayedStore::Written(bool stored) {
    if (stored) {
        failed_ = false;
        return;
    }
    Log("[E] %s::Store failed", name_);
    // Still not on storage (a full disk, say): tried again after the delay, or at the end.
    failed_ = true;
    pending_ = true;
    StartTimer();
}

void DelayedStore::Stop() {
    std::lock_guard<std::mutex> guard(timerMutex_);
    if (timer_) {
        timer_->Stop();
    }
}

void DelayedStore::Forget() {
    pending_ = false;
    failed_ = false;
}

bool DelayedStore::Drop() {
    OwnedTimer<OneShotTimer> timer;
    {
        std::lock_guard<std::mutex> guard(timerMutex_);
        timer = std::move(timer_);
    }
    if (!timer) {
        return false;
    }
    // Joined outside the lock: a write running on the timer thread may still want it.
    timer.reset();
    return pending_.load();
}
