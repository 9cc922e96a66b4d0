// One-message mailbox and one-bit signal with a timed wait: how an answer taken on the broker's
// callback thread reaches the thread that asked. Deadlines run on the steady clock, so a change
// of the date never stretches or cuts a wait.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class ReplySlot {
public:
    // Takes the text over (the caller's is left empty); a later text replaces an earlier one.
    void Put(std::string& text);
    void Put(std::string&& text) { Put(text); }
    void Clear();
    // The text and an empty slot, or "" when none came within the limit.
    std::string Wait(int32_t limitMs);

private:
    std::string text_;
    std::mutex mutex_;
    std::condition_variable changed_;
};

class EventFlag {
public:
    void Set();
    void Reset();
    // True (and the flag cleared) when it was set within the limit.
    bool Wait(int32_t limitMs);

private:
    bool set_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};
