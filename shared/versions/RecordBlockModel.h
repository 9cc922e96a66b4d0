// A JSON object over one block of a versioned settings record: its keys are described once by a
// table (kind, place, width) that serves both building the object from the block and writing it
// back. Sections and their sub-objects derive from it and add what a table cannot describe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "json/FieldRead.h"
#include "json/JsonObject.h"

enum class RecordKind : uint8_t {
    Text,      // string, zero-terminated in a field of width bytes
    Signed,    // signed 32-bit number
    Unsigned,  // unsigned 32-bit number
    Byte,      // one-byte number
    Flag,      // bool, one byte 1 or 0
};

struct RecordKey {
    const char* name;
    RecordKind kind;
    uint16_t offset;  // from the start of the block the object is built from
    uint16_t width;   // bytes in the record: 1, 2 or 4 for numbers, the field for a text
    uint16_t size;    // text buffer of the document: the longest text kept plus its zero
    bool optional = false;
};

class RecordBlockModel : public JsonObject {
public:
    // Writes the object into its block (the same block pointer it was built from).
    virtual bool WriteBlock(uint8_t* block);
    // True when every number fits its field in the record: a number that does not would be
    // written as another value.
    virtual bool NumbersFit(FieldRead& read) const;

protected:
    RecordBlockModel() = default;

    // Adds the keys in table order, each valued from its place in block (all zero without one).
    void AddKeys(const RecordKey* keys, size_t count, const uint8_t* block);
    template <size_t N>
    void AddKeys(const RecordKey (&keys)[N], const uint8_t* block) {
        AddKeys(keys, N, block);
    }
    // Writes every key added with AddKeys at its place and width, narrowing numbers.
    void WriteKeys(uint8_t* block);
    // Whether value fits a field of width bytes (read back zero-extended).
    static bool Fits(int64_t value, unsigned width) {
        return value >= 0 &&
               (width >= 4 ? value <= INT64_C(0xFFFFFFFF) : value < (INT64_C(1) << (8 * width)));
    }

private:
    struct BoundKey {
        const RecordKey* key;
        JsonField* field;
    };
    std::vector<BoundKey> bound_;
};
