// Requests the board service reads besides the shared payloads: the device clear request and the
// door-left-open time.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"

// "device/clear".
class ClearDeviceModel : public JsonObject {
public:
    ClearDeviceModel();
    // The model designation and an interface that may clear the device (Web, Api, Iot).
    bool Validate() const;
    // Takes "ignoredMembers" as a number (the flags) or, from older senders, as true/false.
    using JsonObject::FromJson;
    bool FromJson(void* value, FieldRead& read) override;
    JsonStringField* name;
    JsonIntField* area;
    JsonUIntField* ignoredMembers;
    JsonIntField* whichIsInterface;
    JsonStringField* whoIsUser;
};

// "settings/qvnevents204/set".
class DoorOpenTimeModel : public JsonObject {
public:
    DoorOpenTimeModel();
    bool Validate(FieldRead& read) const;
    JsonIntField* seconds;
};
