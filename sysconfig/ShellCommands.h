// The operating-system commands of the configuration program: argument vectors, never a shell;
// the command runner records them as the system's command lines.
#pragma once

#include <string>
#include <vector>

// Runs the command and waits; true when its exit status is 0.
bool RunShellCommand(const std::vector<std::string>& argv);
// Starts the command in the background (the system's "... &" lines); true when it started.
bool StartShellCommand(const std::vector<std::string>& argv);
// Formats into a buffer of limit bytes as the system does; false when the text would be cut
// there, so that no cut-off command or name is ever used.
bool FormatWithin(std::string& out, size_t limit, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
