// One-message mailbox and one-bit signal with a timed wait: how an answer taken on the broker's
// callback thread reaches the thread that asked. Deadlines run on the steady clock, so a change
// of the date never stretches or cuts a wait. A slot whose request was opened with Open takes only
// the answer carrying that request's tag: a late answer to a request that gave up, or an answer to
// another program's request, is never taken for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/saffrel/Saffrel.h"

class ReplySlot {
public:
    // Starts a request: what came before is dropped, and from now on only a message carrying the
    // tag returned is taken. Publish the request under that tag (TagScope).
    [[nodiscard]] MqttTag Open();
    // The same for a request opened on another slot, whose answer comes in parts: this slot takes
    // the part that carries that request's tag.
    void OpenFor(MqttTag tag);
    // Takes the text over (the caller's is left empty); a later text replaces an earlier one. Once
    // a request is open, only a text whose message carries its tag (the tag of the message being
    // handled on the calling thread) is taken.
    void Put(std::string& text);
    void Put(std::string&& text) { Put(text); }
    // Empties the slot and takes any message from now on, tagged or not.
    void Clear();
    // The text and an empty slot, or "" when none came within the limit.
    std::string Wait(int32_t limitMs);

private:
    std::string text_;
    MqttTag awaited_ = 0;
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
