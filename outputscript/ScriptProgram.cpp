/*
 * The constructor compiles the text into spans, and the request methods only set flags. Tick turns
 * one flag into a running function, and Step walks that function to its end within the same call.
 * Each reported statement comes back through an On... handler and goes by Tell to the owner.
 */
#include "outputscript/ScriptProgram.h"

#include <cstring>

#include "outputscript/Scripts.h"

ScriptProgram::ScriptProgram(ScriptStatementSink* owner, int scriptIndex, const char* text)
    : owner_(owner), scriptIndex_(scriptIndex) {
    if (text == nullptr) {
        error_ = true;
        return;
    }
    // Never reads beyond one byte past the longest script, so a field of kScriptFieldSize bytes
    // without a terminator is still safe to hand in.
    const size_t length = strnlen(text, kMaxScriptLength + 1);
    // A count of 1535 means that no terminator was found within the allowed 1534 bytes.
    if (length > static_cast<size_t>(kMaxScriptLength)) {
        error_ = true;
        return;
    }
    textEnd_ = text + length;
    if (length == 0) {
        return;
    }
    if (!Scripts::ParseText(text, textEnd_, spans_)) {
        error_ = true;
        // With the spans cleared, a later Tick finds no function to start.
        for (ScriptEventSpan& span : spans_) {
            span.Clear();
        }
    }
}

void ScriptProgram::RequestUnlock(uint32_t argument) {
    unlockRequested_ = true;
    unlockArgument_ = argument;
}

void ScriptProgram::RequestExtremeSituation() {
    extremeRequested_ = true;
}

void ScriptProgram::Tick() {
    // One request is taken per Tick; if both are pending, the extreme situation waits for the next
    // one.
    if (unlockRequested_) {
        unlockRequested_ = false;
        StartEvent(&spans_[kScriptUnlockCommand], kScriptUnlockCommand);
    } else if (extremeRequested_) {
        extremeRequested_ = false;
        StartEvent(&spans_[kScriptExtremSitCommand], kScriptExtremSitCommand);
    }
    Step();
}

bool ScriptProgram::IsFinished() const {
    return running_ == nullptr || cursor_ >= running_->bodyEnd;
}

void ScriptProgram::StartEvent(const ScriptEventSpan* span, int /*event*/) {
    if (span == nullptr || !span->IsPresent()) {
        // An event without a function leaves nothing running, so IsFinished is true right after
        // the Tick.
        running_ = nullptr;
        cursor_ = nullptr;
        return;
    }
    running_ = span;
    cursor_ = span->bodyBegin;
}

void ScriptProgram::Step() {
    while (running_ != nullptr && cursor_ < running_->bodyEnd) {
        statementStart_ = cursor_;
        std::unique_ptr<ScriptAction> action = Scripts::NextAction(&cursor_, textEnd_);
        if (action == nullptr) {
            // Not reached for a compiled body; ends the run rather than spin on it.
            running_ = nullptr;
            return;
        }
        // The reported value points into the action, which is deleted at the end of this pass, so
        // the owner must not keep the pointer.
        action->Report(*this);
        // Blanks after the last statement, as in "relay(1); }", must be skipped here; otherwise
        // the cursor would stop short of bodyEnd and the loop would ask for another statement.
        while (cursor_ < running_->bodyEnd &&
               (*cursor_ == ' ' || *cursor_ == '\t' || *cursor_ == '\r' || *cursor_ == '\n')) {
            ++cursor_;
        }
    }
}

void ScriptProgram::Tell(const void* value, const char* name) {
    if (owner_ != nullptr) {
        owner_->OnStatement(value, name, scriptIndex_);
    }
}

void ScriptProgram::OnWait(const uint32_t* ms) {
    Tell(ms, "wait");
}

void ScriptProgram::OnRelay(const uint8_t* on) {
    Tell(on, "relay");
}

void ScriptProgram::OnLoop(const uint16_t* count) {
    Tell(count, "loop");
}

void ScriptProgram::OnSignal(const uint8_t* signal) {
    Tell(signal, "signal");
}

void ScriptProgram::OnWaitInput() {
    // There are two numbers, mask and value, and neither is passed on, so the owner gets null
    // here.
    Tell(nullptr, "wait_input");
}
