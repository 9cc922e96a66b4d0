// A JSON member holding a nested IntArray that the model owns; the member is always required and
// the present flag is never set.
#pragma once

#include "json/JsonNestedField.h"

class IntArray;

class JsonIntArrayField : public JsonNestedField<IntArray> {
public:
    // A null array is logged and the field is created all the same.
    JsonIntArrayField(const char* name, IntArray* array);

    bool FromJson(void* object, FieldRead& read) override;

    // The field's own array takes a copy of the source's integers; null changes nothing.
    void SetValue(IntArray* source);
};
