// Runs the statements of one event function and hands each reported statement to its handler;
// the base handlers do nothing.
#pragma once

#include <cstdint>

#include "outputscript/ScriptEvents.h"

class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;

    virtual void OnWait(const uint32_t* /*ms*/) {}
    virtual void OnRelay(const uint8_t* /*on*/) {}
    virtual void OnLoop(const uint16_t* /*count*/) {}
    virtual void OnSound(const uint8_t* /*sound*/) {}
    virtual void OnSignal(const uint8_t* /*signal*/) {}
    virtual void OnPrint(const char* /*text*/) {}
    virtual void OnWaitInput() {}

    // Makes the span the running function (none when the script lacks it).
    virtual void StartEvent(const ScriptEventSpan* /*span*/, int /*event*/) {}
    // Runs the rest of the running function.
    virtual void Step() {}
};

// The owner of a program: told every reported statement with its value (null for wait_input),
// its name ("wait", "relay", "loop", "signal", "wait_input") and the program's script index.
class ScriptStatementSink {
public:
    virtual ~ScriptStatementSink() = default;
    virtual void OnStatement(const void* value, const char* name, int scriptIndex) = 0;
};
