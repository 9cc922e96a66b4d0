// A JSON member holding true or false.
#pragma once

#include "json/JsonField.h"

class JsonBoolField : public JsonField {
public:
    JsonBoolField(const char* name, bool value, bool optional);

    int GetSize() override { return 1; }
    bool FromJson(void* object, FieldRead& read) override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Accepts a JsonBoolField or a JsonUCharField (non-zero is true).
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    bool value;
};
