// A JSON member holding a nested JsonStringArray that its creator owns.
#pragma once

#include "json/JsonField.h"

class JsonStringArray;

class JsonStringArrayField : public JsonField {
public:
    // A null list is logged and the field is created all the same.
    JsonStringArrayField(const char* name, JsonStringArray* list, bool optional);

    // Length of the list's JSON text.
    int GetSize() override;
    bool FromJson(void* object) override;
    void ToJson(void* out) override;
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    JsonStringArray* value;
};
