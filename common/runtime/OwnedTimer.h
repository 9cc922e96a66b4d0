// Owns a timer whose own callback may reach it through its owner (a retry that starts it again):
// freeing it must not leave that callback a null pointer or a freed timer. The timer is closed
// (its thread joined, later starts ignored) while this still points at it, and freed only then.
#pragma once

#include <memory>
#include <utility>

template <class T>
class OwnedTimer {
public:
    OwnedTimer() = default;
    OwnedTimer(std::unique_ptr<T> timer) : timer_(std::move(timer)) {}  // NOLINT: as unique_ptr
    ~OwnedTimer() { reset(); }

    OwnedTimer(const OwnedTimer&) = delete;
    OwnedTimer& operator=(const OwnedTimer&) = delete;
    OwnedTimer(OwnedTimer&& other) noexcept : timer_(std::move(other.timer_)) {}
    OwnedTimer& operator=(OwnedTimer&& other) noexcept {
        if (this != &other) {
            reset();
            timer_ = std::move(other.timer_);
        }
        return *this;
    }
    OwnedTimer& operator=(std::unique_ptr<T> timer) {
        reset();
        timer_ = std::move(timer);
        return *this;
    }

    void reset(T* next = nullptr) {
        if (timer_) {
            timer_->Close();
        }
        timer_.reset(next);
    }

    T* get() const { return timer_.get(); }
    T* operator->() const { return timer_.get(); }
    T& operator*() const { return *timer_; }
    explicit operator bool() const { return static_cast<bool>(timer_); }

private:
    std::unique_ptr<T> timer_;
};
