// Payloads of the script engine's controls: a command to a destination (an output such as
// "Relay 1") and a signal raised at an address.
#pragma once

#include "json/JsonObject.h"

class ScriptCommandModel : public JsonObject {
public:
    explicit ScriptCommandModel(const char* dest = "", unsigned int cmd = 0, unsigned int src = 0,
                                const char* key = "", const char* message = "");

    JsonStringField* dest;
    JsonUIntField* cmd;
    JsonUIntField* src;
    JsonStringField* key;
    JsonStringField* message;
};

class ScriptSignalModel : public JsonObject {
public:
    explicit ScriptSignalModel(unsigned int signal = 0, unsigned int address = 0,
                               unsigned int origin = 0);

    JsonUIntField* signal;
    JsonUIntField* address;
    JsonUIntField* origin;
};
