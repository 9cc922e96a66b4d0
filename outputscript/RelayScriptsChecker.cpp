/*
 * Runs three scripts through a ScriptProgram each, with this object as the sink, so the statements
 * come back through OnStatement and set the flag of their slot. Success is recorded only after the
 * last script, so an early return leaves the check failed.
 */
#include "outputscript/RelayScriptsChecker.h"

#include <cstring>

#include "outputscript/ScriptProgram.h"

namespace {
const int kRelayScriptIndexes[] = {1, 2, 4};
}  // namespace

RelayScriptsChecker::RelayScriptsChecker(const char* scripts) {
    if (scripts != nullptr) {
        Recheck(scripts);
    }
}

void RelayScriptsChecker::Recheck(const char* scripts) {
    succeeded_ = false;
    for (bool& flag : usesRelay_) {
        flag = false;
    }
    if (scripts == nullptr) {
        return;
    }
    // The slot, not the index, gives the position: index 4 is slot 2, at byte 2 * 1536 = 3072.
    for (int slot = 0; slot < 3; ++slot) {
        ScriptProgram program(this, kRelayScriptIndexes[slot], scripts + slot * kScriptFieldSize);
        if (program.HasError()) {
            return;
        }
        program.RequestExtremeSituation();
        // Tick has to come first, because a program that has not started anything already counts
        // as finished.
        do {
            program.Tick();
        } while (!program.IsFinished());
    }
    succeeded_ = true;
}

bool RelayScriptsChecker::UsesRelay(int scriptIndex) const {
    const int slot = SlotOf(scriptIndex);
    return slot >= 0 && usesRelay_[slot];
}

void RelayScriptsChecker::OnStatement(const void* /*value*/, const char* name, int scriptIndex) {
    const int slot = SlotOf(scriptIndex);
    // The argument is not looked at, so relay(0) sets the flag as well.
    if (slot >= 0 && name != nullptr && strstr(name, "relay") != nullptr) {
        usesRelay_[slot] = true;
    }
}

int RelayScriptsChecker::SlotOf(int scriptIndex) {
    switch (scriptIndex) {
        case 1:
            return 0;
        case 2:
            return 1;
        case 4:
            return 2;
        default:
            return -1;
    }
}
