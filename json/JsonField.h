// Base of the field kinds of a JsonObject: one named JSON member with its typed value.
#pragma once

#include <cstring>

class FieldRead;

class JsonField {
public:
    // The name is kept by pointer, not copied: it must outlive the field (models pass literals).
    JsonField(const char* name, bool optional);
    virtual ~JsonField();

    JsonField(const JsonField&) = delete;
    JsonField& operator=(const JsonField&) = delete;

    // Size in bytes of the value (per kind).
    virtual int GetSize() = 0;
    // Reads the field's member from a parsed JSON object value; true on success, else the refusal
    // in read.
    virtual bool FromJson(void* object, FieldRead& read) = 0;
    // Adds the field as a member of an object value under construction.
    virtual void ToJson(void* out) = 0;
    // Takes the value of another field of the same kind.
    virtual void CloneFrom(JsonField* other) = 0;
    // The base compares the names only.
    virtual bool Equals(JsonField* other);
    // True unless the last read found the member with a value other than null.
    virtual bool IsNull() { return !present; }
    // Writes the field as a member straight to a text writer: the text ToJson gives, without
    // building a document first.
    virtual void WriteJson(void* writer) = 0;

    const char* name;
    bool present;
    bool optional;

protected:
    // Set by a kind whose destructor frees memory; JsonObject runs only those destructors (the
    // others do nothing and their memory goes with the object's blocks).
    bool ownsMemory_ = false;

    // Length of the name, taken once (JsonObject gives it at registration): the name is fixed for
    // the field's life.
    unsigned int NameLength() const {
        if (nameLength_ == kUnmeasured) {
            nameLength_ = name != nullptr ? static_cast<unsigned int>(strlen(name)) : 0;
        }
        return nameLength_;
    }

    // The field's member of a parsed object value, or null when it has none.
    void* LookupMember(void* object);
    // Common start of FromJson: LookupMember, and sets the present flag; a missing or null member
    // clears it.
    void* FindMember(void* object);
    // Common start of a scalar kind's FromJson: FindMember, then the cases every scalar kind
    // decides alike (missing: the optional flag; JSON null: accepted, value kept, but refused
    // in a strict read). Null with the result in *decided when one of them applies, else the
    // member to read.
    void* ScalarMember(void* object, bool* decided, FieldRead& read);

private:
    friend class JsonObject;
    static constexpr unsigned int kUnmeasured = ~0u;
    mutable unsigned int nameLength_ = kUnmeasured;
    // Set by JsonObject at registration, for its check of names already registered.
    unsigned int nameHash_ = 0;
    // Left by JsonObject::FromJson for the walk in progress: the member of hintObject_ that this
    // field reads (null: none), found in one pass over the members instead of one per field.
    const void* hintObject_ = nullptr;
    void* hintMember_ = nullptr;
};
