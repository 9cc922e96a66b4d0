// A JSON member holding an unsigned 32-bit integer.
#pragma once

#include "json/JsonField.h"

class JsonUIntField : public JsonField {
public:
    JsonUIntField(const char* name, unsigned int value, bool optional);

    int GetSize() override { return 4; }
    bool FromJson(void* object, FieldRead& read) override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Accepts a JsonUIntField or a JsonIntField.
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;
    // A signed value as a change's read takes it: false, the field as it was and the refusal
    // recorded, for one below zero.
    bool SetWhole(long long given, FieldRead& read);

    unsigned int value;
};
