// A resource that one request uses at a time for a long while (a network utility, a backup, a
// log transfer): a request that finds it taken is told at once how long the run may last, so that
// no request sleeps on a server thread for another's run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class BusyTurn {
public:
    using Clock = std::chrono::steady_clock;

    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : turn_(other.turn_) { other.turn_ = nullptr; }
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { Release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        bool Held() const { return turn_ != nullptr; }
        void Release();

    private:
        friend class BusyTurn;
        BusyTurn* turn_ = nullptr;
    };

    // The turn when it is free, for a run of at most boundMs; else an empty hold.
    [[nodiscard]] Hold TryTake(int64_t boundMs);
    // For a caller with a thread of its own (a scheduled task): waits for the turn.
    [[nodiscard]] Hold Take(int64_t boundMs);
    // Whole seconds, at least one, until the run under way ends at the latest.
    int32_t SecondsLeft() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    bool taken_ = false;
    Clock::time_point endsBy_;
};
