// The events an output script can hold a function for, and the span a compiled function keeps.
#pragma once

// In the order the compiler looks for them and keeps their spans.
enum ScriptEvent {
    kScriptSystemRun = 0,
    kScriptSystemFault,
    kScriptInputAClosed,
    kScriptInputAOpened,
    kScriptInputBClosed,
    kScriptInputBOpened,
    kScriptInputCClosed,
    kScriptInputCOpened,
    kScriptUnlockCommand,
    kScriptLockCommand,
    kScriptCustomSitCommand,
    kScriptExtremSitCommand,
    kScriptEventCount
};

// "void <event>": the head of each event's function, by event.
extern const char* const kScriptFunctionHeads[kScriptEventCount];

// Positions into the compiled text; all null when the script has no function for the event.
struct ScriptEventSpan {
    const char* bodyBegin = nullptr;    // first character after "{"
    const char* bodyEnd = nullptr;      // the matching "}"
    const char* paramsBegin = nullptr;  // first character after "("
    const char* paramsEnd = nullptr;    // the matching ")"

    bool IsPresent() const { return bodyBegin != nullptr; }
    void Clear() { *this = ScriptEventSpan(); }
};

// A script text is at most this many bytes, kept in a field one byte larger than needed.
constexpr int kMaxScriptLength = 1534;
constexpr int kScriptFieldSize = 1536;
