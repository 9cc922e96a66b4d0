// One compiled output script. It keeps positions into the caller's text, which must stay alive and
// unchanged while the program is used; running a function only reports its statements to the
// owner, nothing is driven from here.
#pragma once

#include <cstdint>

#include "outputscript/ScriptEvents.h"
#include "outputscript/ScriptRunner.h"

class ScriptProgram : public ScriptRunner {
public:
    // Compiles the text; HasError() tells the result. A text above kMaxScriptLength bytes is an
    // error without a log line; the empty text is valid and has no functions. scriptIndex is the
    // relay bit of the script (1, 2, 4), or 0 for a text that is only checked.
    ScriptProgram(ScriptStatementSink* owner, int scriptIndex, const char* text);
    ~ScriptProgram() override = default;

    ScriptProgram(const ScriptProgram&) = delete;
    ScriptProgram& operator=(const ScriptProgram&) = delete;

    bool HasError() const { return error_; }
    int ScriptIndex() const { return scriptIndex_; }
    const ScriptEventSpan& Span(ScriptEvent event) const { return spans_[event]; }

    // Run requests, taken by the next Tick: unlock first, then the extreme situation.
    void RequestUnlock(uint32_t argument);
    void RequestExtremeSituation();
    void Tick();
    // No function running, or the running one has reached its end.
    bool IsFinished() const;

    void OnWait(const uint32_t* ms) override;
    void OnRelay(const uint8_t* on) override;
    void OnLoop(const uint16_t* count) override;
    void OnSignal(const uint8_t* signal) override;
    void OnWaitInput() override;
    void StartEvent(const ScriptEventSpan* span, int event) override;
    void Step() override;

private:
    void Tell(const void* value, const char* name);

    ScriptStatementSink* const owner_;
    const int scriptIndex_;
    bool error_ = false;
    const char* textEnd_ = nullptr;
    ScriptEventSpan spans_[kScriptEventCount];
    const ScriptEventSpan* running_ = nullptr;
    const char* cursor_ = nullptr;
    const char* statementStart_ = nullptr;
    bool unlockRequested_ = false;
    uint32_t unlockArgument_ = 0;
    bool extremeRequested_ = false;
};
