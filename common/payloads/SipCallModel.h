// Payloads of the SIP dial commands: a plain or local dial and pickup, the cancel, a gate-mode
// dial to an apartment and a dual dial (remote and local leg at once).
#pragma once

#include "json/JsonObject.h"

class SipCallModel : public JsonObject {
public:
    explicit SipCallModel(const char* id = "", const char* number = "",
                          const char* endToEndId = "");

    JsonStringField* id;
    JsonStringField* number;
    JsonStringField* endToEndId;
};

class SipCancelModel : public JsonObject {
public:
    explicit SipCancelModel(unsigned char reason = 0);

    JsonUCharField* reason;
};

class GateModeDialModel : public JsonObject {
public:
    explicit GateModeDialModel(const char* id = "", const char* number = "",
                               unsigned int apartment = 0, int type = 0,
                               const char* endToEndId = "");

    JsonStringField* id;
    JsonStringField* number;
    JsonUIntField* apartment;
    JsonIntField* type;
    JsonStringField* endToEndId;
};

class DualDialModel : public JsonObject {
public:
    explicit DualDialModel(const char* id = "", const char* remote = "", const char* local = "",
                           const char* endToEndId = "");

    JsonStringField* id;
    JsonStringField* remote;
    JsonStringField* local;
    JsonStringField* endToEndId;
};
