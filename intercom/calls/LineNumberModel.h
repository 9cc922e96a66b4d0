// The handset-line check request of "device/ukd/check": the apartment number and the check kind.
#pragma once

#include "json/JsonObject.h"

class LineNumberModel : public JsonObject {
public:
    explicit LineNumberModel(const char* number = "", unsigned char type = 0);

    JsonStringField* number;  // up to 15 characters
    JsonUCharField* type;
};
