// What an account request hears until its verdict: the accounts service's log lines and the
// account lists, kept in order from the moment the request goes out, so that none is lost to a
// later one as in a one-message slot.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class AccountWatch {
public:
    enum class Kind { kLine, kList };
    // What the judge makes of one message: go on waiting, or the verdict is in.
    using Judge = std::function<bool(Kind, const std::string&)>;

    // From now on lines and lists are kept; anything kept before is dropped.
    void Open();
    void Close();
    // Kept only while open (a line: an answer line of the intercom).
    void Put(Kind kind, const std::string& text);
    // Hands each kept message to the judge in arrival order until it gives true; false when the
    // limit passed first.
    bool Wait(int32_t limitMs, const Judge& judge);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::deque<std::pair<Kind, std::string>> kept_;
};
