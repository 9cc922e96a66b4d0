// Collects the log lines written while it lives (one capture at a time per process).
#pragma once

#include <mutex>
#include <string>
#include <vector>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();

    std::vector<std::string> Lines() const;
    bool Contains(const std::string& line) const;
    // For a line written after the event the test saw: the writer may not have got to it yet.
    bool WaitFor(const std::string& line, int timeoutMs = 60000) const;
    void Clear();

private:
    static void Hook(int priority, const char* line);
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};
