// Payload of "device/hardreset": the factory reset request with the device it is meant for, the
// interface it came from (a change-origin code) and the user who asked.
#pragma once

#include "json/JsonObject.h"

class HardResetRequestModel : public JsonObject {
public:
    explicit HardResetRequestModel(unsigned int deviceId = 0, unsigned int whichIsInterface = 0,
                                   const char* whoIsUser = "");

    // The device id names a panel of this family and the interface may order a reset.
    bool Validate();

    JsonUIntField* deviceId;
    JsonUIntField* whichIsInterface;
    JsonStringField* whoIsUser;
};
