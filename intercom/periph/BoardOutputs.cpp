/*
 * Ties each output's name, relay number and bit together through its index in one shared table,
 * index i standing for bit 1 << i.
 */
#include "intercom/periph/BoardOutputs.h"

#include <cstring>

#include "common/payloads/ScriptValues.h"

static_assert(BoardOutputs::kOutputCount == kScriptOutputCount, "one outputs table");

int BoardOutputs::GetOutputIndexByName(const char* name) {
    for (int i = 0; name != nullptr && i < kOutputCount; ++i) {
        if (strcmp(name, kScriptOutputNames[i]) == 0) {
            return i;
        }
    }
    return -1;
}

int BoardOutputs::GetOutputRelayNumber(int outputBit) {
    for (int i = 0; i < kOutputCount; ++i) {
        // The match is exact: 2 finds index 1, while 0 or a combination such as 3 gives -1.
        if (GetOutputBit(i) == outputBit) {
            return ScriptOutputRelay(i);
        }
    }
    return -1;
}

int BoardOutputs::GetOutputBit(int index) {
    return index >= 0 && index < kOutputCount ? 1 << index : 0;
}

const char* BoardOutputs::GetOutputName(int bits) {
    for (int i = 0; i < kOutputCount; ++i) {
        // The lowest set bit wins: 6 gives the name at index 1.
        if ((bits & GetOutputBit(i)) != 0) {
            return kScriptOutputNames[i];
        }
    }
    return nullptr;
}
