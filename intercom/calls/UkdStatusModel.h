// The handset-line check answer of "device/ukd/status": a status code and its message.
#pragma once

#include "json/JsonObject.h"

class UkdStatusModel : public JsonObject {
public:
    explicit UkdStatusModel(unsigned int status = 0, const char* message = "");

    JsonUIntField* status;
    JsonStringField* message;  // up to 255 characters
};
