// The whole JSON text of a model, for comparing with the text a test expects.
#pragma once

#include <string>

#include "json/JsonObject.h"

inline std::string JsonText(JsonObject& object) {
    std::string text(static_cast<size_t>(object.GetSize()) + 1, '\0');
    text.resize(static_cast<size_t>(object.ToJsonString(&text[0], static_cast<int>(text.size()))));
    return text;
}
