// The board's outputs, by the names script commands give them (common/payloads/ScriptValues.h):
// each with its relay number and its bit in the board's outputs word.
#pragma once

struct BoardOutputs {
    static constexpr int kOutputCount = 6;

    // The index of the output of that name, -1 for none.
    static int GetOutputIndexByName(const char* name);
    // The relay number of the output with that bit, -1 for none.
    static int GetOutputRelayNumber(int outputBit);
    // The bit of the output at that index, 0 outside the table.
    static int GetOutputBit(int index);
    // The name of the first output whose bit is in bits, null for none.
    static const char* GetOutputName(int bits);
};
