// Payload of "events/device": a device event code with its state and message text.
#pragma once

#include "json/JsonObject.h"

class DeviceEventModel : public JsonObject {
public:
    explicit DeviceEventModel(int state = 0, int event = 0, const char* message = "");

    JsonIntField* state;
    JsonIntField* event;
    JsonStringField* message;
};
