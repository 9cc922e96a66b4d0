/*
 * Passes argument vectors to the command runner and turns its zero result into true, and formats
 * text that comes out either whole or empty.
 */
#include "sysconfig/ShellCommands.h"

#include <cstdarg>
#include <cstdio>

#include "platform/os/CommandRunner.h"

bool RunShellCommand(const std::vector<std::string>& argv) {
    return RunCommand(argv) == 0;
}

bool StartShellCommand(const std::vector<std::string>& argv) {
    return StartCommand(argv) == 0;
}

bool FormatWithin(std::string& out, size_t limit, const char* format, ...) {
    std::string buffer(limit, '\0');
    va_list args;
    va_start(args, format);
    int length = vsnprintf(&buffer[0], limit, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, so with a limit of 255 a text of 254
    // characters passes and one of 255 is refused.
    if (length < 0 || static_cast<size_t>(length) >= limit) {
        out.clear();
        return false;
    }
    buffer.resize(static_cast<size_t>(length));
    out = buffer;
    return true;
}
