// A JSON member holding a nested JsonObject that the model owns (the field only refers to it).
#pragma once

#include "json/JsonNestedField.h"

class JsonObject;

class JsonObjectField : public JsonNestedField<JsonObject> {
public:
    // A null object is logged and the field is created all the same.
    JsonObjectField(const char* name, JsonObject* object, bool optional);

    // A non-empty JSON object goes to the nested FromJson; {} is accepted and changes nothing.
    bool FromJson(void* object, FieldRead& read) override;
};
