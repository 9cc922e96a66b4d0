/*
 * Translates between three relay settings and the text of three relay scripts. Writing builds
 * short action texts from a relay's idle state and wait, then places them in event functions one
 * after another. Reading runs the unlock function of a stored script with this object as the sink:
 * OnStatement collects what is reported, and HandleRelayScripts turns it back into an idle state
 * and a wait. The reading state is shared by those two and must be reset before each script.
 */
#include "shared/settings/RelayProfileModel.h"

#include <cstdint>
#include <cstring>

#include "log/Log.h"
#include "outputscript/ScriptEvents.h"
#include "outputscript/ScriptProgram.h"
#include "outputscript/Scripts.h"
#include "shared/settings/InputsProfileModel.h"

namespace {

// Relay 3 has index 4, not 3; these are the same numbers GetRelayMask uses as bits.
constexpr int kScriptIndexes[3] = {1, 2, 4};
constexpr int kTextSize = 32;

bool IsRelayState(int value) {
    return value == 0 || value == 1;
}

}  // namespace

RelayProfileModel::RelayProfileModel() {
    // The -1 means not given. It is no relay state, so Validate and WriteRelayScript refuse the
    // profile until the relay is set.
    relay1 = InsertValue("relay1", -1, false);
    wait1 = InsertValue("wait1", 0, false);
    relay2 = InsertValue("relay2", -1, false);
    wait2 = InsertValue("wait2", 0, false);
    relay3 = InsertValue("relay3", -1, false);
    wait3 = InsertValue("wait3", 0, false);
}

bool RelayProfileModel::Validate() {
    return IsRelayState(relay1->value) && IsRelayState(relay2->value) &&
           IsRelayState(relay3->value) && IsValidWaitTime(wait1->value) &&
           IsValidWaitTime(wait2->value) && IsValidWaitTime(wait3->value);
}

int RelayProfileModel::GetRelayMask() {
    // Relays 1 and 3 idle on and relay 2 off give 1 + 0 + 4 = 5. An unset relay adds nothing.
    return (relay1->value == 1 ? 1 : 0) | (relay2->value == 1 ? 2 : 0) |
           (relay3->value == 1 ? 4 : 0);
}

bool RelayProfileModel::FieldsOf(int scriptIndex, JsonIntField** relay, JsonIntField** wait) {
    switch (scriptIndex) {
        case 1:
            *relay = relay1;
            *wait = wait1;
            return true;
        case 2:
            *relay = relay2;
            *wait = wait2;
            return true;
        case 4:
            *relay = relay3;
            *wait = wait3;
            return true;
        default:
            return false;
    }
}

bool RelayProfileModel::WriteScripts(char* buffer) {
    return WriteScriptsWithInputs(buffer, nullptr);
}

bool RelayProfileModel::WriteScriptsWithInputs(char* buffer, InputsProfileModel* inputs) {
    bool written = true;
    for (int i = 0; i < 3; ++i) {
        // The &= does not short-circuit, so a failed script does not keep the later ones from
        // being written. They start at offsets 0, 1536 and 3072.
        written &=
            WriteRelayScript(buffer + i * kScriptSize, kScriptSize, kScriptIndexes[i], inputs);
    }
    return written;
}

bool RelayProfileModel::WriteRelayScript(char* buffer, int size, int scriptIndex,
                                         InputsProfileModel* inputs) {
    if (buffer == nullptr || size <= 0) {
        return false;
    }
    // A refusal before formatting starts leaves an empty text. A later failure can leave some
    // functions in the buffer, so it is usable just when the result is true.
    buffer[0] = '\0';
    JsonIntField* relay = nullptr;
    JsonIntField* wait = nullptr;
    if (!FieldsOf(scriptIndex, &relay, &wait) || !IsRelayState(relay->value)) {
        return false;
    }
    // The compiler refuses a longer text as a whole, so none is written.
    if (size > kMaxScriptLength + 1) {
        size = kMaxScriptLength + 1;
    }
    char on[kTextSize];
    char off[kTextSize];
    char pulse[3 * kTextSize];
    // Here on means the idle state and off its opposite, whatever the level: with an idle state of
    // 0, on switches the relay to 0. The check above makes 1 - value valid; an unset -1 would give
    // 2.
    if (Scripts::FormatRelayAction(on, sizeof on, relay->value) == nullptr ||
        Scripts::FormatRelayAction(off, sizeof off, 1 - relay->value) == nullptr) {
        return false;
    }
    char* at = pulse;
    char* end = pulse + sizeof pulse;
    // The pulse leaves the idle state, waits and returns to it. Idle 1 with a wait of 3 gives
    // relay 0, wait 3, relay 1, the sequence OnStatement expects when reading back.
    at = Scripts::FormatRelayAction(at, static_cast<int>(end - at), 1 - relay->value);
    at = at != nullptr ? Scripts::FormatWaitAction(at, static_cast<int>(end - at), wait->value)
                       : nullptr;
    at = at != nullptr ? Scripts::FormatRelayAction(at, static_cast<int>(end - at), relay->value)
                       : nullptr;
    if (at == nullptr) {
        return false;
    }

    char* const limit = buffer + size;
    // Each call returns where the next function starts, or null on failure, and limit - at is the
    // room left. A null skips the remaining steps.
    at = Scripts::FormatEventFunction(buffer, size, kScriptFunctionHeads[kScriptSystemRun], on);
    if (at != nullptr) {
        at = Scripts::FormatEventFunction(at, static_cast<int>(limit - at),
                                          kScriptFunctionHeads[kScriptSystemFault], off);
    }
    if (at != nullptr && inputs != nullptr) {
        at = inputs->WriteInputFunctions(at, static_cast<int>(limit - at), off, on, scriptIndex);
    }
    if (at != nullptr) {
        at = Scripts::FormatEventFunction(at, static_cast<int>(limit - at),
                                          kScriptFunctionHeads[kScriptUnlockCommand], pulse);
    }
    if (at != nullptr) {
        at = Scripts::FormatEventFunction(at, static_cast<int>(limit - at),
                                          kScriptFunctionHeads[kScriptLockCommand], on);
    }
    if (at != nullptr) {
        at = Scripts::FormatEventFunction(at, static_cast<int>(limit - at),
                                          kScriptFunctionHeads[kScriptExtremSitCommand], off);
    }
    return at != nullptr;
}

void RelayProfileModel::ResetReading(int scriptIndex) {
    // In this state -1 stands for no relay seen yet and 0 for no wait seen yet.
    readIndex_ = scriptIndex;
    firstRelay_ = -1;
    readWait_ = 0;
    secondRelay_ = -1;
    readError_ = false;
}

void RelayProfileModel::OnStatement(const void* value, const char* name, int scriptIndex) {
    if (scriptIndex != readIndex_) {
        ResetReading(scriptIndex);
    }
    // Exactly relay, wait, relay: anything else, or any of them again, spoils the reading.
    if (value != nullptr && strcmp(name, "relay") == 0) {
        // The statement name decides the width behind the pointer: one byte for a relay, four for
        // a wait.
        int state = *static_cast<const uint8_t*>(value);
        if (firstRelay_ == -1 && readWait_ == 0) {
            firstRelay_ = state;
            return;
        }
        if (firstRelay_ != -1 && IsValidWaitTime(readWait_) && secondRelay_ == -1) {
            secondRelay_ = state;
            return;
        }
    } else if (value != nullptr && strcmp(name, "wait") == 0) {
        if (firstRelay_ != -1 && readWait_ == 0 && secondRelay_ == -1) {
            readWait_ = static_cast<int>(*static_cast<const uint32_t*>(value));
            return;
        }
    }
    readError_ = true;
}

bool RelayProfileModel::HandleRelayScripts(const char* scripts) {
    if (scripts == nullptr) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        // A stored field need not end in a NUL: one that fills it is too long and is refused.
        char text[kScriptSize + 1];
        // The copy has one byte more than the field, so a terminator can be added without cutting
        // the text.
        memcpy(text, scripts + i * kScriptSize, kScriptSize);
        text[kScriptSize] = '\0';
        // Each script is read on its own: one without an unlock function must not pass on what
        // the previous one reported.
        ResetReading(kScriptIndexes[i]);
        ScriptProgram program(this, kScriptIndexes[i], text);
        program.RequestUnlock(0);
        program.Tick();
        // The result is judged right after a single Tick, so the whole pulse must have been
        // reported by then. Two equal relay states are no pulse and are refused.
        if (!IsRelayState(firstRelay_) || !IsValidWaitTime(readWait_) ||
            !IsRelayState(secondRelay_) || readError_ || secondRelay_ == firstRelay_) {
            return false;
        }
        JsonIntField* relay = nullptr;
        JsonIntField* wait = nullptr;
        if (!FieldsOf(readIndex_, &relay, &wait)) {
            return false;
        }
        // The second state is the one the pulse ends in, hence the idle state: relay 0, wait 3,
        // relay 1 gives idle 1 and wait 3. If a later script is refused, the relays already filled
        // keep their new values.
        relay->value = secondRelay_;
        wait->value = readWait_;
    }
    Log("[I] HandleRelayScripts: relay1:%d, wait1:%d, relay2:%d, wait2:%d, relay3:%d, wait3:%d",
        relay1->value, wait1->value, relay2->value, wait2->value, relay3->value, wait3->value);
    return Validate();
}
