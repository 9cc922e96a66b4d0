// Parameters of the plain cloud requests: set_time, unlock, get_sip_channel (none) and the two
// reader profiles.
#pragma once

#include "json/JsonObject.h"

class IotSetTimeModel : public JsonObject {
public:
    explicit IotSetTimeModel(unsigned int time = 0);

    JsonUIntField* time;
};

class IotUnlockModel : public JsonObject {
public:
    // The default -1 lies outside the non-negative indexes, so an object that was never filled in
    // cannot be mistaken for a request for relay 0.
    explicit IotUnlockModel(int relayIndex = -1);

    JsonIntField* relayIndex;
};

class IotEmptyParamsModel : public JsonObject {};

class Sl0ProfileModel : public JsonObject {
public:
    Sl0ProfileModel();

    JsonUIntField* scanPeriod;
    JsonUIntField* codeLength;
    JsonBoolField* codeReverseOrder;
};

// Repeats the three fields of Sl0ProfileModel without deriving from it, so a change to them has to
// be made in both constructors.
class Sl3ProfileModel : public JsonObject {
public:
    Sl3ProfileModel();

    JsonUIntField* scanPeriod;
    JsonUIntField* codeLength;
    JsonBoolField* codeReverseOrder;
    JsonUIntField* block;
    JsonUIntField* sector;
    JsonStringField* key;
};
