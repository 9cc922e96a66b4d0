// Library-internal: the RapidJSON types behind the untyped pointers of the public headers, and the
// one way the framework parses and writes text. Never included by a public header.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "json/FieldRead.h"

namespace jsondom {

constexpr size_t kPoolChunkSize = 65536;
// The first chunk of every pool lives with the operation itself (on the stack for a parse or a
// write): a message-sized document then needs no heap chunk at all; bigger ones continue in
// kPoolChunkSize chunks.
constexpr size_t kFirstChunkSize = 4096;
constexpr size_t kParseStackSize = 1024;
// Room a growing text starts with: a settings section fits without growing.
constexpr size_t kFirstTextSize = 1024;

using Allocator = rapidjson::MemoryPoolAllocator<rapidjson::CrtAllocator>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, Allocator, rapidjson::CrtAllocator>;
using Value = rapidjson::GenericValue<rapidjson::UTF8<>, Allocator>;

// What a ToJson's untyped pointer points at: a value being built and the allocator of its document.
struct OutValue {
    Value& value;
    Allocator& allocator;
};

// A pool whose first chunk is part of the object.
struct Pool {
    alignas(16) char first[kFirstChunkSize];
    rapidjson::CrtAllocator base;
    Allocator allocator{first, sizeof first, kPoolChunkSize, &base};
};

// A parsed document with a pool of its own; BeginFromJsonString hands one out.
struct ParsedDocument {
    Pool pool;
    Document document{&pool.allocator, kParseStackSize, &pool.base};
};

// Parses text of the given length (negative: up to the NUL; positive: bounded, a leading byte order
// mark skipped, a NUL inside the bound ends it). False for a null text, a zero length or a parse
// error. Strict (RapidJSON's default flags); stack use stays bounded however deep the nesting.
// A text that decodes to a surrogate is refused in read, naming its member.
bool Parse(ParsedDocument& parsed, const char* text, int length, FieldRead& read);

// Where the writer puts the text: a window [cur, end) of a caller's buffer or of a growing vector.
// Room(n) makes room for n more characters; a window that is full continues in the vector.
struct TextStream {
    TextStream(char* buffer, size_t size, std::vector<char>* grown)
        : begin(buffer), cur(buffer), end(buffer + size), grown(grown) {}

    char* Room(size_t n) {
        if (static_cast<size_t>(end - cur) < n) {
            Spill(n);
        }
        return cur;
    }
    size_t Length() const { return static_cast<size_t>(cur - begin); }
    // Whether the text is still where the window started.
    bool InPlace(const char* buffer) const { return begin == buffer; }

    char* begin;
    char* cur;
    char* end;

private:
    void Spill(size_t n);

    std::vector<char>* grown;  // where a full window continues; own when null
    std::vector<char> own;
};

// The compact writer of the framework: the bytes RapidJSON's Writer writes for the same calls (its
// escapes, its number forms), but straight into the stream's window, a string at a time rather
// than a character at a time. Commas need no level stack: a value or a closed
// container is followed by a comma when anything follows it at the same level.
class TextWriter {
public:
    explicit TextWriter(TextStream& os) : os_(os) {}

    void StartObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void StartArray() { Open('['); }
    void EndArray() { Close(']'); }
    void Key(const char* name, size_t length) {
        Quoted(name, length, true);
        comma_ = false;
    }
    void String(const char* text, size_t length) { Quoted(text, length, false); }
    void Int(int value);
    void Uint(unsigned value);
    void Bool(bool value) { Literal(value ? "true" : "false", value ? 4 : 5); }
    void Null() { Literal("null", 4); }

private:
    void Open(char c) {
        char* p = os_.Room(2);
        if (comma_) {
            *p++ = ',';
        }
        *p++ = c;
        os_.cur = p;
        comma_ = false;
    }
    void Close(char c) {
        *os_.Room(1) = c;
        ++os_.cur;
        comma_ = true;
    }
    void Literal(const char* text, size_t length);
    void Quoted(const char* text, size_t length, bool key);

    TextStream& os_;
    bool comma_ = false;
};

// The writer behind a WriteJson pointer.
inline TextWriter& Writer(void* writer) {
    return *static_cast<TextWriter*>(writer);
}

// Runs write(TextWriter*) with a writer on the stream.
template <class WriteFn>
void WriteText(TextStream& os, WriteFn&& write) {
    TextWriter writer(os);
    write(&writer);
}

// Length of the text, terminator not counted.
template <class WriteFn>
int Measure(WriteFn&& write) {
    char window[kFirstTextSize];
    TextStream os(window, sizeof window, nullptr);
    WriteText(os, write);
    return static_cast<int>(os.Length());
}

// The text into buffer[size], cut at size - 1 characters and NUL-terminated; returns the number of
// characters stored.
template <class WriteFn>
int WriteInto(char* buffer, int size, WriteFn&& write) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    TextStream os(buffer, static_cast<size_t>(size - 1), nullptr);
    WriteText(os, write);
    size_t length = os.Length();
    if (!os.InPlace(buffer)) {
        // It did not fit (or might not have): the text went on in the stream's own vector.
        length = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
        memcpy(buffer, os.begin, length);
    }
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// The whole text into text, which grows as needed and ends with a NUL; returns the length,
// terminator not counted.
template <class WriteFn>
int WriteGrowing(std::vector<char>& text, WriteFn&& write) {
    // Whatever room the vector already has is used before it grows.
    text.resize(text.capacity() < kFirstTextSize ? kFirstTextSize : text.capacity());
    TextStream os(text.data(), text.size(), &text);
    WriteText(os, write);
    size_t length = os.Length();
    text.resize(length + 1);
    text[length] = '\0';
    return static_cast<int>(length);
}

// The value behind a ToJson pointer.
inline OutValue& Out(void* out) {
    return *static_cast<OutValue*>(out);
}

// The value behind a FromJson pointer (null stays null).
inline Value* In(void* value) {
    return static_cast<Value*>(value);
}

// The member of an object value with that exact name (the first of equal names), or null.
inline Value* Member(void* object, const char* name) {
    Value* value = In(object);
    if (value == nullptr || !value->IsObject()) {
        return nullptr;
    }
    Value::MemberIterator it = value->FindMember(name);
    return it == value->MemberEnd() ? nullptr : &it->value;
}

}  // namespace jsondom
