// The one log call of every log site. The level tag that starts the text ("[C] ", "[E] ", "[W] ",
// "[N] ", "[I] ", "[H] ") picks the system log priority; a program adds its other sinks (broker log
// topic, remote syslog) through SetLogHook at start-up.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// The system log priority of a line's level tag (information when it has none).
int LogPriorityOfTag(const char* line);

// Formats printf-style and hands the line to the system log and to the hook, if one is set. The
// line is always one whole line: a trailing line feed is dropped, other line breaks are written
// escaped ("\n", "\r", "\x0B", "\x0C", "\u0085", "\u2028", "\u2029") and so are the other
// control characters that the arguments bring ("\t", "\xHH"); the format's own text keeps them
// (colour codes). No length cuts the line.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogV(const char* format, va_list args);

// The line Log writes for the format and arguments.
std::string FormatLogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes lines made by FormatLogLine as Log writes each, together: one write of their copies on
// standard error and one send of their records. For lines that come in pairs at a high rate (a
// REST request's audit lines).
void LogLines(const std::string* lines, size_t count);

// Called after the system log with the line's priority and the whole formatted line, tag included.
using LogHook = void (*)(int priority, const char* line);
void SetLogHook(LogHook hook);

// Whether the system log also gets the line; tests switch it off to keep their output short.
void SetSystemLogEnabled(bool enabled);

// Where system log lines go from now on: datagrams "<PRI>Mmm dd hh:mm:ss ident: line" (user
// facility) to the socket at socketPath ("/dev/log" when null) and, with copyToStandardError,
// "ident: line\n" on standard error. The connection is made at the first line and kept; after a
// send error it is made again at once, and while nothing listens at most once a second. Before
// the first call lines go under the program's name, without the copy.
void OpenSystemLog(const char* ident, bool copyToStandardError, const char* socketPath = nullptr);
// Closes the connection and goes back to the state before OpenSystemLog.
void CloseSystemLog();
// Connection attempts since the last OpenSystemLog or CloseSystemLog; for tests.
unsigned SystemLogConnectAttempts();
