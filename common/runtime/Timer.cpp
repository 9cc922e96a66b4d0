#include "common/runtime/Timer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace {
using TimePoint = TimerClock::TimePoint;
}

struct Timer::State : ClockWatcher {
    explicit State(TimerClock& timeSource) : clock(timeSource) {}
    // Under the lock, so the thread is either still to look at the time or already waiting.
    void ClockMoved() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++moves;
        wake.notify_all();
    }
    bool Settled() override {
        std::lock_guard<std::mutex> lock(mutex);
        return !keepRunning || (sleepsUntil != TimePoint::min() && seenMoves == moves);
    }

    TimerClock& clock;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = true;
    bool keepRunning = true;
    uint32_t interval;
    Callback callback;
    void* argument;
    // When the callback is due while not stopped; Start moves it.
    TimePoint deadline;
    // Counts the starts, so the thread tells a start made during the callback from none.
    uint64_t starts = 0;
    // What the thread waits for: the time it wakes by itself (max while stopped), or min while it
    // is awake and looks at the state before it sleeps again. A start that moves the deadline
    // later need not wake it: it sees the new deadline when the old one comes.
    TimePoint sleepsUntil = TimePoint::min();
    uint64_t wakeups = 0;
    // The clock's moves, and those the thread had seen when it last looked at the time.
    uint64_t moves = 0;
    uint64_t seenMoves = 0;
};

Timer::Timer(uint32_t interval, Callback callback, void* argument, TimerClock& clock)
    : state_(std::make_shared<State>(clock)) {
    clock.Watch(state_);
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

void Timer::Close() {
    Shutdown();
}

void Timer::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->keepRunning = false;
        state_->stopped = true;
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
    if (!state_->keepRunning) {
        return;
    }
    state_->stopped = false;
    ++state_->starts;
    state_->deadline = state_->clock.Now() + std::chrono::milliseconds(state_->interval);
    if (state_->deadline < state_->sleepsUntil) {
        state_->wake.notify_all();
    }
}

// The thread is not woken: when it does wake, it finds the timer stopped and waits for a start.
void Timer::Stop() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopped = true;
}

void Timer::SetInterval(uint32_t interval) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->interval = interval;
}

bool Timer::IsStoped() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->stopped;
}

uint64_t Timer::ThreadWakeups() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->wakeups;
}

void Timer::OnBeforeCallback() {}

void Timer::MarkStoppedLocked() {
    state_->stopped = true;
}

void Timer::Task(Timer* timer, std::shared_ptr<State> state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->seenMoves = state->moves;
        if (!state->keepRunning) {
            return;
        }
        if (state->stopped) {
            state->sleepsUntil = TimePoint::max();
            state->clock.SleepUntil(state->wake, lock, TimePoint::max());
            state->sleepsUntil = TimePoint::min();
            ++state->wakeups;
            continue;
        }
        if (state->clock.Now() < state->deadline) {
            state->sleepsUntil = state->deadline;
            state->clock.SleepUntil(state->wake, lock, state->deadline);
            state->sleepsUntil = TimePoint::min();
            ++state->wakeups;
            continue;
        }
        // The timer object is alive here: its destructor sets keepRunning under this lock
        // before it goes any further.
        timer->OnBeforeCallback();
        Callback callback = state->callback;
        void* argument = state->argument;
        uint64_t starts = state->starts;
        lock.unlock();
        if (callback != nullptr) {
            callback(argument);
        }
        lock.lock();
        // A periodic timer counts its next interval from the end of the call, unless the
        // callback started it afresh.
        if (!state->stopped && state->starts == starts) {
            state->deadline = state->clock.Now() + std::chrono::milliseconds(state->interval);
        }
    }
}
