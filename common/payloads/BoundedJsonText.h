// Writes a payload model as JSON text that fits the receivers' buffers: rather than cutting the
// text (which would no longer parse), the longest of the model's free texts is shortened.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "json/JsonObject.h"

// The model's text in out, at most limit - 1 characters; the given texts of the model may be
// shortened to get there. False only when it cannot fit even with those texts empty.
bool WriteBoundedJson(JsonObject& model, std::initializer_list<JsonStringField*> texts,
                      size_t limit, std::vector<char>& out);
