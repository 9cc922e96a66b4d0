/*
 * Each reported statement calls the runner's handler for its kind, mostly with a pointer to its
 * own field, which is valid only as long as the action lives.
 */
#include "outputscript/ScriptActions.h"

#include <cstring>

#include "outputscript/ScriptRunner.h"

void WaitAction::Report(ScriptRunner& runner) {
    runner.OnWait(&ms);
}

void RelayAction::Report(ScriptRunner& runner) {
    runner.OnRelay(&on);
}

void WaitInputAction::Report(ScriptRunner& runner) {
    runner.OnWaitInput();
}

void LoopAction::Report(ScriptRunner& runner) {
    runner.OnLoop(&count);
}

void SignalAction::Report(ScriptRunner& runner) {
    runner.OnSignal(&signal);
}

PrintAction::PrintAction(const char* source, int length) {
    if (length < 0 || source == nullptr) {
        length = 0;
    }
    // A length of 100 is cut to 80, which leaves room for the closing zero.
    if (length > kMaxText) {
        length = kMaxText;
    }
    if (length > 0) {
        memcpy(text, source, static_cast<size_t>(length));
    }
    text[length] = '\0';
}
