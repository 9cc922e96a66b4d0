// Payloads of the SIP agent's unlock requests during a call: to an alias
// ("controls/alias/unlock") and during a gate-mode call ("controls/gatemode/unlock").
#pragma once

#include "json/JsonObject.h"

class AliasUnlockModel : public JsonObject {
public:
    AliasUnlockModel();

    JsonStringField* id;
    JsonStringField* number;
};

class GateModeUnlockModel : public JsonObject {
public:
    GateModeUnlockModel();

    // The house of the apartment range.
    JsonStringField* id;
    JsonStringField* number;
    JsonIntField* apartment;
};
