/*
 * Hands a result from the thread handling a message to the thread waiting for it, under a mutex
 * and a condition variable. Opening a slot drops its text, so it comes before the request is
 * published; Put then stores a matching text and wakes Wait, which moves it out. EventFlag does
 * the same with one bit.
 */
#include "api/clients/ReplySlot.h"

#include <chrono>

#include "api/server/LoopThread.h"
#include "common/runtime/StopSignal.h"

namespace {

std::chrono::steady_clock::time_point Deadline(int32_t limitMs) {
    // A negative limit counts as 0: -5 gives a deadline of now.
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs < 0 ? 0 : limitMs);
}

}  // namespace

MqttTag ReplySlot::Open() {
    const MqttTag tag = MqttNewTag();
    OpenFor(tag);
    return tag;
}

void ReplySlot::OpenFor(MqttTag tag) {
    std::lock_guard<std::mutex> guard(mutex_);
    text_.clear();
    awaited_ = tag;
}

void ReplySlot::Put(std::string& text) {
    const MqttTag tag = MqttCurrentTag();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // An awaited_ of 0 accepts any tag. With 7 awaited and 6 arriving, the text is dropped and
        // nobody is woken.
        if (awaited_ != 0 && tag != awaited_) {
            text.clear();
            return;
        }
        text_.swap(text);
        text.clear();
    }
    changed_.notify_all();
}

void ReplySlot::Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    text_.clear();
    awaited_ = 0;
}

std::string ReplySlot::Wait(int32_t limitMs) {
    if (LoopThread::RefusesWait("a reply")) {
        return std::string();
    }
    // Declared before the lock, so it is made before the mutex is taken and goes after its
    // release.
    const StopSignal::Watch watch(mutex_, changed_);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, Deadline(limitMs),
                        [this] { return !text_.empty() || StopSignal::BreaksWait(); });
    std::string answer;
    answer.swap(text_);
    return answer;
}

// Two calls before a Wait leave one signal, not two.
void EventFlag::Set() {
    {
        std::lock_guard<std::mutex> guard(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void EventFlag::Reset() {
    std::lock_guard<std::mutex> guard(mutex_);
    set_ = false;
}

bool EventFlag::Wait(int32_t limitMs) {
    if (LoopThread::RefusesWait("a signal")) {
        return false;
    }
    const StopSignal::Watch watch(mutex_, changed_);
    std::unique_lock<std::mutex> lock(mutex_);
    bool got = changed_.wait_until(lock, Deadline(limitMs),
                                   [this] { return set_ || StopSignal::BreaksWait(); });
    set_ = false;
    return got;
}
