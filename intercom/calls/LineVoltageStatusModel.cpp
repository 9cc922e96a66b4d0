/*
 * Builds a JSON object of two strings, turning null arguments into empty ones, and copies the
 * message into a fixed-size frame field.
 */
#include "intercom/calls/LineVoltageStatusModel.h"

#include <cstring>

LineVoltageStatusModel::LineVoltageStatusModel() : LineVoltageStatusModel("", "") {}

LineVoltageStatusModel::LineVoltageStatusModel(const char* message)
    : LineVoltageStatusModel(message, "") {}

LineVoltageStatusModel::LineVoltageStatusModel(const char* message, const char* lineNumber) {
    this->message = InsertValue("message", message != nullptr ? message : "", 256, true);
    this->lineNumber =
        InsertValue("lineNumber", lineNumber != nullptr ? lineNumber : "", 256, true);
}

bool LineVoltageStatusModel::CopyMessageToFrame(char* field, size_t size) const {
    const size_t length = std::strlen(message->value);
    // The NUL counts too: five characters need six bytes, and the memset below supplies that NUL.
    if (length + 1 > size)
        return false;
    std::memset(field, 0, size);
    std::memcpy(field, message->value, length);
    return true;
}
