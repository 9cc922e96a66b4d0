// Library-internal: the RapidJSON types behind the untyped pointers of the public headers, and the
// one way the framework parses and writes text. Never included by a public header.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>

namespace jsondom {

constexpr size_t kPoolChunkSize = 65536;
// The first chunk of every pool lives with the operation itself (on the stack for a parse or a
// write): a message-sized document then needs no heap chunk at all; bigger ones continue in
// kPoolChunkSize chunks.
constexpr size_t kFirstChunkSize = 4096;
constexpr size_t kParseStackSize = 1024;
// The writer's level stack: 16 levels of 16 bytes.
constexpr size_t kWriterLevels = 16;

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
bool Parse(ParsedDocument& parsed, const char* text, int length);

// Output streams for the writer.
struct CountingStream {
    typedef char Ch;
    size_t count = 0;
    void Put(char) { ++count; }
    void Flush() {}
};

// Writes into a caller's buffer, dropping what does not fit in `room` characters.
struct CutStream {
    typedef char Ch;
    char* buffer;
    size_t room;
    size_t written = 0;
    void Put(char c) {
        if (written < room) {
            buffer[written++] = c;
        }
    }
    void Flush() {}
};

// Builds a value with fill(OutValue*) in a document of its own and writes it compactly to os.
template <class Stream, class Fill>
void Write(Stream& os, Fill&& fill) {
    Pool pool;
    Value root;
    OutValue out{root, pool.allocator};
    fill(&out);
    rapidjson::Writer<Stream, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator> writer(
        os, &pool.base, kWriterLevels);
    root.Accept(writer);
}

// Length of the text, terminator not counted.
template <class Fill>
int Measure(Fill&& fill) {
    CountingStream os;
    Write(os, fill);
    return static_cast<int>(os.count);
}

// The text into buffer[size], cut at size - 1 characters and NUL-terminated; returns the number of
// characters stored.
template <class Fill>
int WriteInto(char* buffer, int size, Fill&& fill) {
    if (buffer == nullptr || size <= 0) {
        return 0;
    }
    CutStream os{buffer, static_cast<size_t>(size - 1)};
    Write(os, fill);
    buffer[os.written] = '\0';
    return static_cast<int>(os.written);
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
