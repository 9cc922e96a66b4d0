#include "tests/support/LogCapture.h"

#include <algorithm>
#include <atomic>

#include "json/Log.h"

namespace {
std::atomic<LogCapture*> g_current{nullptr};
}

LogCapture::LogCapture() {
    g_current.store(this);
    SetSystemLogEnabled(false);
    SetLogHook(&LogCapture::Hook);
}

LogCapture::~LogCapture() {
    SetLogHook(nullptr);
    SetSystemLogEnabled(true);
    g_current.store(nullptr);
}

void LogCapture::Hook(int, const char* line) {
    if (LogCapture* self = g_current.load()) {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->lines_.emplace_back(line);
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

void LogCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}
