#include "json/Log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {
std::atomic<LogHook> g_hook{nullptr};
std::atomic<bool> g_systemLog{true};

constexpr char kHex[] = "0123456789ABCDEF";

bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// How many characters the escape of c adds to the line.
size_t EscapeGrowth(unsigned char c) {
    return c == '\n' || c == '\r' || c == '\t' ? 1 : 3;
}

// Rewrites the control characters of text (length characters, room for the escaped line and its
// terminator) in place, back to front, so nothing needs a second buffer.
void EscapeInPlace(char* text, size_t length, size_t escapedLength) {
    text[escapedLength] = '\0';
    char* out = text + escapedLength;
    for (size_t i = length; i-- > 0;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsControl(c)) {
            *--out = static_cast<char>(c);
            continue;
        }
        switch (c) {
            case '\n':
                *--out = 'n';
                break;
            case '\r':
                *--out = 'r';
                break;
            case '\t':
                *--out = 't';
                break;
            default:
                *--out = kHex[c & 0x0F];
                *--out = kHex[c >> 4];
                *--out = 'x';
                break;
        }
        *--out = '\\';
    }
}

void WriteLine(const char* line) {
    int priority = LogPriorityOfTag(line);
    if (g_systemLog.load()) {
        syslog(priority, "%s", line);
    }
    if (LogHook hook = g_hook.load()) {
        hook(priority, line);
    }
}

}  // namespace

int LogPriorityOfTag(const char* line) {
    if (line == nullptr || line[0] != '[' || line[1] == '\0' || line[2] != ']' || line[3] != ' ') {
        return LOG_INFO;
    }
    switch (line[1]) {
        case 'C':
            return LOG_CRIT;
        case 'E':
            return LOG_ERR;
        case 'W':
            return LOG_WARNING;
        case 'N':
            return LOG_NOTICE;
        default:
            return LOG_INFO;
    }
}

void SetLogHook(LogHook hook) {
    g_hook.store(hook);
}

void SetSystemLogEnabled(bool enabled) {
    g_systemLog.store(enabled);
}

void LogV(const char* format, va_list args) {
    // Most lines fit here; a longer one is formatted again into a buffer of its size, because
    // the system log gets every line whole.
    char shortLine[1024];
    va_list copy;
    va_copy(copy, args);
    int formatted = vsnprintf(shortLine, sizeof shortLine, format, copy);
    va_end(copy);
    if (formatted < 0) {
        return;
    }
    size_t length = static_cast<size_t>(formatted);
    char* line = shortLine;
    std::unique_ptr<char[]> longLine;
    if (length >= sizeof shortLine) {
        longLine.reset(new char[length + 1]);
        vsnprintf(longLine.get(), length + 1, format, args);
        line = longLine.get();
    }

    // Some texts end with a line feed of their own; it ends the line, it is not part of it.
    if (length > 0 && line[length - 1] == '\n') {
        line[--length] = '\0';
    }

    // A control character from an argument must not start a line of its own (a forged "[E] "
    // line, say): every line leaves here as one line of printable text.
    size_t escapedLength = length;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (IsControl(c)) {
            escapedLength += EscapeGrowth(c);
        }
    }
    if (escapedLength != length) {
        size_t room = line == shortLine ? sizeof shortLine : length + 1;
        if (escapedLength >= room) {
            std::unique_ptr<char[]> bigger(new char[escapedLength + 1]);
            memcpy(bigger.get(), line, length);
            longLine = std::move(bigger);
            line = longLine.get();
        }
        EscapeInPlace(line, length, escapedLength);
    }
    WriteLine(line);
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}
