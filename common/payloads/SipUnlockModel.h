// Payloads of the unlock commands: by the SIP peer, by a caller alias and in gate mode (with the
// apartment number).
#pragma once

#include "json/JsonObject.h"

class SipUnlockModel : public JsonObject {
public:
    explicit SipUnlockModel(const char* id = "", const char* number = "");

    JsonStringField* id;
    JsonStringField* number;
};

class AliasUnlockModel : public JsonObject {
public:
    explicit AliasUnlockModel(const char* id = "", const char* number = "");

    JsonStringField* id;
    JsonStringField* number;
};

class GateModeUnlockModel : public JsonObject {
public:
    explicit GateModeUnlockModel(const char* id = "", const char* number = "",
                                 unsigned int apartment = 0);

    JsonStringField* id;
    JsonStringField* number;
    JsonUIntField* apartment;
};
