// A JSON string member held in a heap text of exactly its length, or no text (written as null);
// it holds at most maxSize - 1 characters: a longer text is cut, or refused when read from JSON
// in a strict read.
#pragma once

#include <cstring>

#include "json/JsonField.h"

class JsonVarCharField : public JsonField {
public:
    // A null initial text gives no text.
    JsonVarCharField(const char* name, const char* initial, unsigned int maxSize, bool optional);
    ~JsonVarCharField() override;

    int GetSize() override { return value != nullptr ? static_cast<int>(strlen(value)) + 1 : 0; }
    bool FromJson(void* object, FieldRead& read) override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Accepts a JsonVarCharField or a JsonStringField.
    void CloneFrom(JsonField* other) override;
    // A field without text equals nothing.
    bool Equals(JsonField* other) override;

    // The text becomes the first min(length, maxSize - 1) bytes of source (which need not be
    // NUL-terminated; a NUL among them ends the text); a null source gives no text.
    void SetValue(const char* source, unsigned int length);

    char* value;  // null: no text
    unsigned int maxSize;
    // Set once a text given to the field was longer than it and lost its end; trimming the cut
    // text does not make it whole again, so only clearing the text (a null source) resets it.
    bool wasCut = false;

private:
    void Assign(const char* source, size_t length);
};
