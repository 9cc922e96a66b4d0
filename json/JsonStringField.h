// A JSON string member kept in a buffer of its own of fixed size (terminator included, at most
// 4096 bytes); longer texts are cut to size - 1 characters, or refused when read from JSON under a
// strict read.
#pragma once

#include <cstddef>

#include "json/JsonField.h"

class JsonStringField : public JsonField {
public:
    static constexpr int kMaxSize = 4096;

    // size is capped at kMaxSize; a null initial text gives the empty text.
    JsonStringField(const char* name, const char* initial, int size, bool optional);
    ~JsonStringField() override;

    // The buffer size a registration with that size gets.
    static int BufferSize(int size);

    int GetSize() override { return size; }
    bool FromJson(void* object, FieldRead& read) override;
    void ToJson(void* out) override;
    void WriteJson(void* writer) override;
    // Accepts a JsonStringField or a JsonVarCharField (no text gives the empty text).
    void CloneFrom(JsonField* other) override;
    bool Equals(JsonField* other) override;

    // Copies the text cut to size - 1 characters; null gives the empty text.
    void SetValue(const char* text);
    // The text whole, as a strict read of a change takes it: false, the field as it
    // was and the refusal recorded, for a text longer than the field or holding a NUL.
    bool SetWhole(const char* text, size_t length, FieldRead& read);

    char* value;  // always NUL-terminated
    int size;
    // Cut a longer text even in a strict read: for members that are not part of the change.
    bool cutOnRead = false;

private:
    friend class JsonObject;
    // With a buffer of BufferSize(size) bytes that its creator provides and releases.
    JsonStringField(const char* name, const char* initial, int size, bool optional, char* buffer);

    void Assign(const char* text, size_t length);
    // False (the refusal recorded) when the text would not be kept whole.
    bool FitsWhole(const char* text, size_t length, FieldRead& read) const;

    bool ownsBuffer_;
};
