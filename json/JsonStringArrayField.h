// A JSON member holding a nested JsonStringArray that its creator owns.
#pragma once

#include "json/JsonNestedField.h"

class JsonStringArray;

class JsonStringArrayField : public JsonNestedField<JsonStringArray> {
public:
    // A null list is logged and the field is created all the same.
    JsonStringArrayField(const char* name, JsonStringArray* list, bool optional);

    bool FromJson(void* object, FieldRead& read) override;
};
