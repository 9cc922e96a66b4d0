/*
 * Lends one turn at a time and remembers when the run that holds it should be over. TryTake and
 * Take hand out a Hold whose destruction frees the turn and wakes one waiter; a Hold must
 * therefore not outlive its BusyTurn.
 */
#include "api/clients/BusyTurn.h"

BusyTurn::Hold& BusyTurn::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        // The turn held so far is freed first, or it would stay taken for good.
        Release();
        turn_ = other.turn_;
        other.turn_ = nullptr;
    }
    return *this;
}

void BusyTurn::Hold::Release() {
    if (turn_ == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(turn_->mutex_);
        turn_->taken_ = false;
    }
    turn_->freed_.notify_one();
    turn_ = nullptr;
}

BusyTurn::Hold BusyTurn::TryTake(int64_t boundMs) {
    Hold hold;
    std::lock_guard<std::mutex> guard(mutex_);
    if (taken_) {
        return hold;
    }
    taken_ = true;
    endsBy_ = Clock::now() + std::chrono::milliseconds(boundMs);
    hold.turn_ = this;
    return hold;
}

BusyTurn::Hold BusyTurn::Take(int64_t boundMs) {
    Hold hold;
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return !taken_; });
    taken_ = true;
    endsBy_ = Clock::now() + std::chrono::milliseconds(boundMs);
    hold.turn_ = this;
    return hold;
}

int32_t BusyTurn::SecondsLeft() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // For example 1500 ms left gives 2 seconds, and a run past its bound gives 1.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(endsBy_ - Clock::now()).count();
    // Rounded up: a client that comes back then finds the run over.
    const int64_t seconds = left > 0 ? (left + 999) / 1000 : 1;
    return static_cast<int32_t>(seconds > 0 ? seconds : 1);
}
