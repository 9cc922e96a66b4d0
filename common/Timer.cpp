#include "common/Timer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

struct Timer::State {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = true;
    // Set by Start and Stop: the running countdown is abandoned.
    bool restart = true;
    bool keepRunning = true;
    uint32_t interval;
    Callback callback;
    void* argument;
};

Timer::Timer(uint32_t interval, Callback callback, void* argument)
    : state_(std::make_shared<State>()) {
    state_->interval = interval;
    state_->callback = callback;
    state_->argument = argument;
    try {
        thread_ = std::thread(&Timer::Task, this, state_);
    } catch (const std::system_error& e) {
        // Start and Stop keep working on the flags; nothing ever fires.
        fprintf(stderr, "Timer::Timer pthread_create: %s\n", e.code().message().c_str());
    }
}

Timer::~Timer() {
    Shutdown();
}

void Timer::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->keepRunning = false;
        state_->stopped = true;
        state_->restart = true;
    }
    state_->wake.notify_all();
    if (!thread_.joinable()) {
        return;
    }
    if (thread_.get_id() == std::this_thread::get_id()) {
        // Deleted from its own callback: the thread ends by itself once the callback returns and
        // touches only the shared state from then on.
        thread_.detach();
    } else {
        thread_.join();
    }
}

// Notified under the lock: once it is released this object is not touched again, so the
// callback may delete the timer even while the starting call is still returning.
void Timer::Start() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = false;
    state_->restart = true;
    state_->wake.notify_all();
}

void Timer::Stop() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
    state_->restart = true;
    state_->wake.notify_all();
}

void Timer::SetInterval(uint32_t interval) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->interval = interval;
}

bool Timer::IsStoped() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stopped;
}

void Timer::OnBeforeCallback() {}

void Timer::MarkStoppedLocked() {
    state_->stopped = true;
}

void Timer::Task(Timer* timer, std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        if (!state->keepRunning) {
            return;
        }
        if (state->stopped) {
            state->wake.wait(lock, [&] { return !state->keepRunning || !state->stopped; });
            continue;
        }
        state->restart = false;
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(state->interval);
        state->wake.wait_until(lock, deadline,
                               [&] { return state->restart || !state->keepRunning; });
        if (!state->keepRunning || state->restart) {
            continue;
        }
        // The timer object is alive here: its destructor sets keepRunning under this lock
        // before it goes any further.
        timer->OnBeforeCallback();
        Callback callback = state->callback;
        void* argument = state->argument;
        lock.unlock();
        if (callback != nullptr) {
            callback(argument);
        }
        lock.lock();
    }
}
