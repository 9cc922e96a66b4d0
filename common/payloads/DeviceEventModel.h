// Payload of "events/device": a device event code with its state and message text.
#pragma once

#include "json/JsonObject.h"

// "event": what happened; the state (the board's mode flags) goes with every event.
enum DeviceEvent : int {
    DEVICE_EVENT_MODES = 0,  // the modes changed, or the state is told again
    DEVICE_EVENT_DISMANTLING = 1,
};

class DeviceEventModel : public JsonObject {
public:
    explicit DeviceEventModel(int state = 0, int event = 0, const char* message = "");

    JsonIntField* state;
    JsonIntField* event;
    JsonStringField* message;
};
