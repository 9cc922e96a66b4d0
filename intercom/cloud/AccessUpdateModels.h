// What the cloud bridge reports on "iot/updates" about access: a card or a code used (granted or
// not) and a door opened.
#pragma once

#include "json/JsonObject.h"

class CardAccessUpdateModel : public JsonObject {
public:
    CardAccessUpdateModel(const char* uuid, const char* key, int relayIndex, bool accessGranted,
                          unsigned int timestamp);

    JsonStringField* uuid;
    JsonStringField* key;
    JsonIntField* relayIndex;
    JsonBoolField* accessGranted;
    JsonUIntField* timestamp;  // seconds since the epoch
};

class CodeAccessUpdateModel : public JsonObject {
public:
    CodeAccessUpdateModel(const char* uuid, const char* code, int relayIndex, bool accessGranted,
                          unsigned int timestamp);

    JsonStringField* uuid;
    JsonStringField* code;
    JsonIntField* relayIndex;
    JsonBoolField* accessGranted;
    JsonUIntField* timestamp;
};

class DoorOpenUpdateModel : public JsonObject {
public:
    DoorOpenUpdateModel(const char* uuid, int relayIndex, unsigned int timestamp);

    JsonStringField* uuid;
    JsonIntField* relayIndex;
    JsonUIntField* timestamp;
};
