// Starts operating-system tools (iptables, route, ntpd, ...) from an argument vector, never through
// a shell. With PANEL_COMMANDS=record:<file> the command lines are appended to that file instead.
#pragma once

#include <string>
#include <vector>

// Runs argv[0] (searched on PATH) with argv and waits for it. Returns its exit status, 128 plus the
// signal number when a signal ended it, or -1 when it could not be started. In record mode returns
// 0 once the line is written (-1 when it cannot be). Any other PANEL_COMMANDS value runs nothing
// and returns -1.
int RunCommand(const std::vector<std::string>& argv);

// Starts argv without waiting for it, as a shell line ending in " &" does; the record mode writes
// the line with " &" after it. Returns 0 once started (or recorded), -1 otherwise. Finished
// background commands are collected by ReapCommands, which every run and start calls first.
int StartCommand(const std::vector<std::string>& argv);
// Collects the exit of every background command that has ended; never waits.
void ReapCommands();

// How a change of the machine itself (its clock, a reboot) is made: directly on the device (no
// PANEL_COMMANDS, no PANEL_ROOT); as a command through the runner when PANEL_COMMANDS is set (so
// the record mode records it); not at all in a scratch root that runs commands for real.
enum class HostChange { kDirect, kCommand, kNone };
HostChange HostChangeMode();

// Test seams of the record mode:
// - PANEL_COMMANDS_RUN=<tool,...>: commands whose argv[0] is one of these tools are recorded and
//   also run for real; their result is the real one.
// - PANEL_COMMANDS_STATUS=<file>: lines "<status> <command line>"; a recorded command whose line
//   (as written to the record, " &" included) equals one of them gets that status instead of 0.

// The command line as the record mode writes it: arguments joined by single spaces; an argument
// that is empty or holds whitespace, quotes, backslashes or control characters is written in
// double quotes with \" \\ \n \r \t and \xHH escapes.
std::string FormatCommandLine(const std::vector<std::string>& argv);
