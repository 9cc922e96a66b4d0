#include "json/Log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<LogHook> g_hook{nullptr};
std::atomic<bool> g_systemLog{true};
}  // namespace

int LogPriorityOfTag(const char* line) {
    if (line == nullptr || line[0] != '[' || line[2] != ']' || line[3] != ' ') {
        return LOG_INFO;
    }
    switch (line[1]) {
        case 'C': return LOG_CRIT;
        case 'E': return LOG_ERR;
        case 'W': return LOG_WARNING;
        case 'N': return LOG_NOTICE;
        default: return LOG_INFO;
    }
}

void SetLogHook(LogHook hook) { g_hook.store(hook); }

void SetSystemLogEnabled(bool enabled) { g_systemLog.store(enabled); }

void LogV(const char* format, va_list args) {
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    int priority = LogPriorityOfTag(line);
    if (g_systemLog.load()) {
        syslog(priority, "%s", line);
    }
    if (LogHook hook = g_hook.load()) {
        hook(priority, line);
    }
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}
