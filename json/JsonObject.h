// Base of every settings section, message payload and list item: an ordered set of typed fields,
// registered once in the model's constructor, that reads and writes itself as JSON text.
#pragma once

#include <cstddef>
#include <vector>

#include "json/FieldRead.h"
#include "json/JsonArrayField.h"
#include "json/JsonBoolField.h"
#include "json/JsonDataField.h"
#include "json/JsonField.h"
#include "json/JsonIntArrayField.h"
#include "json/JsonIntField.h"
#include "json/JsonObjectField.h"
#include "json/JsonStringArrayField.h"
#include "json/JsonStringField.h"
#include "json/JsonUCharField.h"
#include "json/JsonUIntField.h"
#include "json/JsonVarCharField.h"

class JsonArray;
class IntArray;
class JsonStringArray;

class JsonObject {
public:
    JsonObject();
    // Deletes the field objects, never the nested models they refer to.
    virtual ~JsonObject();

    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    // Reads every field from a parsed JSON value; stops at the first field that fails, refused in
    // read. A model that reads more overrides this one (and brings the others in with `using`).
    virtual bool FromJson(void* value, FieldRead& read);
    // Parses text (length < 0: up to the NUL; > 0: at most that many bytes) and reads the fields.
    bool FromJsonString(const char* text, int length, FieldRead& read);
    // The same as a lenient read whose refusal nobody asks for.
    bool FromJson(void* value) {
        FieldRead read;
        return FromJson(value, read);
    }
    bool FromJsonString(const char* text, int length) {
        FieldRead read;
        return FromJsonString(text, length, read);
    }
    // Takes the values of the other object's fields of the same names.
    virtual void CloneFrom(JsonObject* other);
    // Same number of fields, each equal to the other's field at the same position.
    virtual bool Equals(JsonObject* other);

    // Registration. Each returns the field; a name already registered is updated instead of
    // being added twice.
    JsonStringField* InsertValue(const char* name, const char* value, int size, bool optional);
    JsonUIntField* InsertValue(const char* name, unsigned int value, bool optional);
    JsonIntField* InsertValue(const char* name, int value, bool optional);
    JsonUCharField* InsertValue(const char* name, unsigned char value, bool optional);
    JsonBoolField* InsertValue(const char* name, bool value, bool optional);
    JsonObjectField* InsertValue(const char* name, JsonObject* object, bool optional);
    JsonArrayField* InsertValue(const char* name, JsonArray* list, bool optional);
    JsonIntArrayField* InsertValue(const char* name, IntArray* array);
    JsonDataField* InsertValue(const char* name, unsigned char* bytes, int size, bool optional);
    JsonStringArrayField* InsertValue(const char* name, JsonStringArray* list, bool optional);
    JsonVarCharField* InsertVarCharField(const char* name, const char* value, int maxSize,
                                         bool optional);
    // Points the nested-object field of that name at another object (the previous one is not
    // deleted: its owner still is its owner).
    JsonObjectField* ReInsertValue(const char* name, JsonObject* object, bool optional);

    // Like FromJsonString, but keeps the parsed document and returns it (null on failure): the
    // bytes JsonDataField members took point into it until EndFromJsonString.
    void* BeginFromJsonString(const char* text, int length, FieldRead& read);
    void* BeginFromJsonString(const char* text, int length) {
        FieldRead read;
        return BeginFromJsonString(text, length, read);
    }
    static void EndFromJsonString(void* document);

    // The text into buffer[size], cut at size - 1 characters, NUL-terminated; returns the number
    // of characters written.
    int ToJsonString(char* buffer, int size);
    // The whole NUL-terminated text handed to the callback once; returns its length.
    int ToJsonString(void* context, void (*callback)(void*, const char*, int));
    // As above; delivered is set to false when the callback returns false (never set to true).
    int ToJsonString(void* context, bool (*callback)(void*, const char*, int), bool& delivered);
    // The whole text in one pass into text, which grows as needed and ends with a NUL; returns the
    // length, terminator not counted.
    int ToJsonText(std::vector<char>& text);
    // Length of the text, terminator not counted.
    int GetSize();
    // The field of that name; null when there is none.
    JsonField* Member(const char* name) { return FindField(name); }
    // The fields in registration order, for walks over nested models.
    size_t FieldCount() const { return fields_.size(); }
    JsonField* FieldAt(size_t i) const { return fields_[i]; }
    // Makes the value under construction an object of the fields.
    void ToJson(void* out);
    // Writes the object straight to a text writer (the text ToJson gives).
    void WriteJson(void* writer);

private:
    // The field pointers, owned, in registration order; only the insert operations add to it. The
    // array itself lives in the object's blocks like the fields.
    struct FieldList {
        JsonField** data = nullptr;
        size_t count = 0;
        size_t capacity = 0;

        JsonField** begin() const { return data; }
        JsonField** end() const { return data + count; }
        size_t size() const { return count; }
        JsonField* operator[](size_t i) const { return data[i]; }
    };
    FieldList fields_;
    void Append(JsonField* field);

    JsonField* FindField(const char* name);
    // A registered name: its length and a hash of it.
    struct NameKey {
        size_t length;
        unsigned int hash;
    };
    static NameKey KeyOf(const char* name);
    template <class Field>
    Field* Existing(const char* name, NameKey key);
    // Creates a field in the object's own blocks and appends it.
    template <class Field, class... Args>
    Field* Make(NameKey key, Args&&... args);
    void* Allocate(size_t size);
    void AssignMembers(void* object);

    // Field objects, fixed text buffers and the field array live in blocks the object owns: the
    // first inside the object itself, so a small model built per message allocates nothing for its
    // fields, a bigger one one block more.
    static constexpr size_t kInlineBlock = 512;
    struct Block;
    Block* blocks_ = nullptr;
    char* free_;
    char* limit_;
    alignas(void*) char inline_[kInlineBlock];

    // Set when two fields share a name (re-registered with another kind); the one-pass member
    // assignment is then skipped.
    bool sharedNames_ = false;
    // Two bits per registered name (of its hash): a name whose bits are not both set is new, and
    // most registrations skip the search of the names before them.
    unsigned long long nameBits_[2] = {0, 0};
    bool ParseAndRead(void* document, const char* text, int length, FieldRead& read);
};
