// Payload of "controls/infrared": the infrared backlight brightness and the night mode flag.
#pragma once

#include "json/JsonObject.h"

class InfraredControlModel : public JsonObject {
public:
    explicit InfraredControlModel(int brightness = 1, int mode = 0);

    JsonIntField* brightness;
    JsonIntField* mode;
};
