// A JSON array of bounded strings: each text is the list's own copy of at most maxSize - 1
// characters, and the list holds at most kMaxCount texts.
#pragma once

#include <vector>

class JsonStringArray {
public:
    static constexpr int kMaxCount = 1000;

    // maxSize includes the terminator; with ownsTexts the destructor deletes the texts.
    explicit JsonStringArray(unsigned int maxSize, bool ownsTexts = true);
    virtual ~JsonStringArray();

    JsonStringArray(const JsonStringArray&) = delete;
    JsonStringArray& operator=(const JsonStringArray&) = delete;

    // Appends a copy cut to maxSize - 1 characters; false for a null text or a full list.
    virtual bool Add(const char* text);
    // Deletes the text at index; an index out of range is logged and changes nothing.
    virtual void Remove(int index);
    // Appends the strings of a parsed JSON array to the texts already held.
    virtual bool FromJson(void* value);
    virtual bool FromJsonString(const char* text, int length);
    virtual void ToJson(void* out);
    // The text into buffer[size], cut at size - 1 characters; returns the characters written.
    virtual int ToJsonString(char* buffer, int size);
    virtual void CloneFrom(JsonStringArray* other);
    virtual bool Equals(JsonStringArray* other);
    // Appends a string element through Add; refuses any other element.
    virtual bool ProcessParsedItem(void* element);
    // True while the list holds fewer than kMaxCount texts.
    virtual bool ValidateCount();
    // Writes the list straight to a text writer: the text ToJson gives (a list that overrides one
    // overrides both). The text operations write through it.
    virtual void WriteJson(void* writer);

    // Length of the text, terminator not counted.
    int GetSize();
    // Reads the named member of a parsed object value with FromJson.
    bool FromJsonField(void* object, const char* name);

    std::vector<char*> items;
    unsigned int maxSize;
    bool ownsTexts;

private:
    void DeleteTexts();
};
