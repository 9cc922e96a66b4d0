// A JSON array of signed 32-bit integers (bitmaps, event code lists, parameter tables); the
// integers are open to their users.
#pragma once

#include <vector>

class IntArray {
public:
    IntArray() {}
    virtual ~IntArray() {}

    // Appends; no limit.
    virtual bool Add(int value) {
        items.push_back(value);
        return true;
    }
    // Removes the integer at index; an index out of range changes nothing.
    virtual void Remove(int index);
    // Replaces the content by the integers of a parsed JSON array.
    virtual bool FromJson(void* value);
    virtual bool FromJsonString(const char* text, int length);
    virtual void ToJson(void* out);
    // The text into buffer[size], cut at size - 1 characters; returns the characters written.
    virtual int ToJsonString(char* buffer, int size);
    virtual void CloneFrom(IntArray* other);
    virtual bool Equals(IntArray* other);
    // Appends an element that is a 32-bit signed JSON integer; refuses any other.
    virtual bool ProcessParsedItem(void* element);
    virtual bool ValidateCount();
    // Writes the list straight to a text writer: the text ToJson gives (a list that overrides one
    // overrides both). The text operations write through it.
    virtual void WriteJson(void* writer);

    // Length of the text, terminator not counted.
    int GetSize();
    // Reads the named member of a parsed object value; a missing member gives false.
    bool FromJsonField(void* object, const char* name);

    std::vector<int> items;

private:
    friend class JsonIntArrayField;
    // FromJsonField for a member already looked up (null: missing).
    bool FromJsonMember(void* member);
};
