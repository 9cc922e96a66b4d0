// A JSON member holding an unsigned byte; a larger JSON integer keeps its low 8 bits.
#pragma once

#include "json/JsonField.h"

class JsonUCharField : public JsonField {
public:
    JsonUCharField(const char* name, unsigned char value, bool optional);

    int GetSize() override { return 1; }
    bool FromJson(void* object, FieldRead& read) override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Accepts a JsonUCharField or a JsonBoolField.
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    unsigned char value;
};
