// A bare line voltage request and answer ("device/line/voltage/check" and "/status"): the
// apartment number or the measured voltage, and the line number of the answer.
#pragma once

#include <cstddef>

#include "json/JsonObject.h"

class LineVoltageStatusModel : public JsonObject {
public:
    LineVoltageStatusModel();
    explicit LineVoltageStatusModel(const char* message);
    LineVoltageStatusModel(const char* message, const char* lineNumber);

    // Copies the message with its NUL into a frame field of `size` bytes; false when it does not
    // fit.
    bool CopyMessageToFrame(char* field, size_t size) const;

    JsonStringField* message;     // up to 255 characters
    JsonStringField* lineNumber;  // up to 255 characters
};
