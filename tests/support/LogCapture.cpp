#include "tests/support/LogCapture.h"

#include <algorithm>

#include "log/Log.h"
#include "tests/support/WaitUntil.h"

namespace {
// Held by a line on its way in: a capture going away waits for it, so a thread still logging
// (a timer of the code under test) never writes into a capture that is gone.
std::mutex g_currentLock;
LogCapture* g_current = nullptr;
}  // namespace

LogCapture::LogCapture() {
    {
        std::lock_guard<std::mutex> lock(g_currentLock);
        g_current = this;
    }
    SetSystemLogEnabled(false);
    SetLogHook(&LogCapture::Hook);
}

LogCapture::~LogCapture() {
    SetLogHook(nullptr);
    SetSystemLogEnabled(true);
    std::lock_guard<std::mutex> lock(g_currentLock);
    if (g_current == this) {
        g_current = nullptr;
    }
}

void LogCapture::Hook(int, const char* line) {
    std::lock_guard<std::mutex> current(g_currentLock);
    if (g_current != nullptr) {
        std::lock_guard<std::mutex> lock(g_current->mutex_);
        g_current->lines_.emplace_back(line);
    }
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool LogCapture::Contains(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
}

bool LogCapture::WaitFor(const std::string& line, int timeoutMs) const {
    return test_support::WaitUntil([&] { return Contains(line); }, timeoutMs);
}

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}
