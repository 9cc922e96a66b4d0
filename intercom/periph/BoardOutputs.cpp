#include "intercom/periph/BoardOutputs.h"

#include <cstring>

namespace {

struct Output {
    const char* name;
    int relay;
    int bit;
};
const Output kOutputs[BoardOutputs::kOutputCount] = {
    {"Relay 1", 1, 0x01},      {"Relay 2", 2, 0x02},      {"Relay 3", 3, 0x04},
    {"Relay 1(Ext)", 1, 0x08}, {"Relay 2(Ext)", 2, 0x10}, {"Relay 3(Ext)", 3, 0x20},
};

}  // namespace

int BoardOutputs::GetOutputIndexByName(const char* name) {
    for (int i = 0; name != nullptr && i < kOutputCount; ++i) {
        if (strcmp(name, kOutputs[i].name) == 0) {
            return i;
        }
    }
    return -1;
}

int BoardOutputs::GetOutputRelayNumber(int outputBit) {
    for (const Output& output : kOutputs) {
        if (output.bit == outputBit) {
            return output.relay;
        }
    }
    return -1;
}

int BoardOutputs::GetOutputBit(int index) {
    return index >= 0 && index < kOutputCount ? kOutputs[index].bit : 0;
}

const char* BoardOutputs::GetOutputName(int bits) {
    for (const Output& output : kOutputs) {
        if ((bits & output.bit) != 0) {
            return output.name;
        }
    }
    return nullptr;
}
