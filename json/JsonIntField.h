// A JSON member holding a signed 32-bit integer.
#pragma once

#include "json/JsonField.h"

class JsonIntField : public JsonField {
public:
    JsonIntField(const char* name, int value, bool optional);

    int GetSize() override { return 4; }
    bool FromJson(void* object, FieldRead& read) override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Accepts a JsonIntField or a JsonUIntField.
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    int value;
};
