// The other records of a packed backup, checked the way their loads will read them, so that a
// document holding one the panel cannot use is refused before anything is written.
#pragma once

#include <cstdint>
#include <vector>

class FieldRead;
class JsonDataField;
struct MigrationTable;

// How a layout gives the body size its load accepts.
enum class PackedBody {
    Exact,  // a fixed record of the layout's size
    Text,   // a text of at most the layout's size
    Items,  // items, each measured by its own length fields, filling the body
};

// The bytes of a record member (base64); none for an empty or missing member.
std::vector<uint8_t> DecodePackedMember(const JsonDataField* member);

// True when the member (header and body, base64) is a record of a layout the table knows, whole,
// with its checksum and the size its layout expects. False with field and reason in read.
bool CheckPackedRecord(const JsonDataField* member, const char* field, const MigrationTable& table,
                       PackedBody body, FieldRead& read);
