// The door-left-open time inside an output script: the wait in front of the script's
// door-left-open signal. The intercom rewrites its scripts by this rule; the API program works out
// with it what the intercom will publish.
#pragma once

#include <cstddef>
#include <string>

enum class ScriptTimeResult { Replaced, NoMarker, NoPrefix, NoNumber, BadTime, TooLong, NoParse };

// Replaces the wait time in front of ");signal(9);" by seconds x 1000; out holds the new script
// only for Replaced.
ScriptTimeResult ReplaceDoorOpenTime(const char* script, size_t size, int seconds,
                                     std::string& out);
