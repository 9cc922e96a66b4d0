// A JSON member holding a nested JsonArray that the model owns (the field only refers to it).
#pragma once

#include "json/JsonNestedField.h"

class JsonArray;

class JsonArrayField : public JsonNestedField<JsonArray> {
public:
    // A null list is logged and the field is created all the same.
    JsonArrayField(const char* name, JsonArray* list, bool optional);

    // A non-empty JSON array goes to the list's FromJson; [] is accepted and changes nothing.
    bool FromJson(void* object, FieldRead& read) override;

    // The field's own list takes copies of the source's items; the caller keeps the source.
    void SetValue(JsonArray* source);
};
