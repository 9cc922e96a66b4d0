// A JSON member holding a nested IntArray that the model owns; the member is always required and
// the present flag is never set.
#pragma once

#include "json/JsonField.h"

class IntArray;

class JsonIntArrayField : public JsonField {
public:
    // A null array is logged and the field is created all the same.
    JsonIntArrayField(const char* name, IntArray* array);

    // Length of the array's JSON text.
    int GetSize() override;
    bool FromJson(void* object) override;
    void ToJson(void* out) override;
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    // The field's own array takes a copy of the source's integers; null changes nothing.
    void SetValue(IntArray* source);

    IntArray* value;
};
