// A JSON string member over bytes the field does not own (large base64 payloads pass by pointer).
// Read values point into the parsed document: see JsonObject::BeginFromJsonString.
#pragma once

#include "json/JsonField.h"

class JsonDataField : public JsonField {
public:
    // size is both the registered size and the current length.
    JsonDataField(const char* name, unsigned char* bytes, int size, bool optional);

    int GetSize() override { return size; }
    // A JSON string: the field points at its bytes inside the document; nothing is copied.
    bool FromJson(void* object, FieldRead& read) override;
    // A JSON string of exactly length bytes, or null when there are no bytes.
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Shares the other's bytes.
    void CloneFrom(JsonField* other) override;
    // Same pointer and length; contents are not compared.
    bool Equals(JsonField* other) override;

    // Points the field at the caller's bytes, which must stay alive until the text is written.
    // No bytes or a length below 1 leave the field without bytes (written as null). size stays.
    void SetValue(unsigned char* bytes, int length);

    unsigned char* value;
    int size;
    int length;
};
