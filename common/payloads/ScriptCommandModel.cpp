/*
 * Builds the payloads that command a script output and report a signal.
 */
#include "common/payloads/ScriptCommandModel.h"

namespace {
constexpr int kTextSize = 256;
}

// Opening the first relay from the web takes dest "Relay 1", cmd 42 and src 5.
ScriptCommandModel::ScriptCommandModel(const char* dest, unsigned int cmd, unsigned int src,
                                       const char* key, const char* message) {
    this->dest = InsertValue("dest", dest, kTextSize, false);
    this->cmd = InsertValue("cmd", cmd, false);
    this->src = InsertValue("src", src, false);
    this->key = InsertValue("key", key, kTextSize, false);
    this->message = InsertValue("message", message, kTextSize, false);
}

// The address is the output's bit, not its index: "Relay 3" at index 2 has address 4.
ScriptSignalModel::ScriptSignalModel(unsigned int signal, unsigned int address,
                                     unsigned int origin) {
    this->signal = InsertValue("signal", signal, false);
    this->address = InsertValue("address", address, false);
    this->origin = InsertValue("origin", origin, false);
}
