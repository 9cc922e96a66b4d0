// A JSON member holding a nested JsonObject that the model owns (the field only refers to it).
#pragma once

#include "json/JsonField.h"

class JsonObject;

class JsonObjectField : public JsonField {
public:
    // A null object is logged and the field is created all the same.
    JsonObjectField(const char* name, JsonObject* object, bool optional);

    // Length of the nested object's JSON text.
    int GetSize() override;
    // A non-empty JSON object goes to the nested FromJson; {} is accepted and changes nothing.
    bool FromJson(void* object) override;
    void ToJson(void* out) override;
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    JsonObject* value;
};
