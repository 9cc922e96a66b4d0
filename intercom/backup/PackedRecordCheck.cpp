/*
 * Decodes base64 record members and tests whether each would pass as a stored record of a layout
 * its migration table knows. CheckPackedRecord judges the header, length and checksum first and
 * then the body by its kind: a size to match, a size not to exceed, or a row of items to walk.
 * Nothing is converted or kept; the answer is the return value, with field and reason in read when
 * it is false.
 */
#include "intercom/backup/PackedRecordCheck.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/text/Base64.h"
#include "json/FieldRead.h"
#include "json/JsonDataField.h"
#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/MigrationTable.h"

namespace {

constexpr size_t kDecodeChunk = 65536;

// Entry 0 holds the defaults, no stored layout; 0 when the table does not know the version.
uint32_t IndexOf(const MigrationTable& table, uint32_t version, bool items) {
    for (uint32_t i = 1; i < table.count; ++i) {
        if ((items ? table.Var()[i].version : table.Fixed()[i].version) == version) {
            return i;
        }
    }
    return 0;
}

// Used for the refusal text alone: the last table entry is taken as the newest layout.
uint32_t Newest(const MigrationTable& table, bool items) {
    const uint32_t last = table.count - 1;
    return items ? table.Var()[last].version : table.Fixed()[last].version;
}

// Walks the items as the load does; a cut or damaged one would end the load on defaults.
bool ItemsFill(const char* field, const VarDataMigrationEntry& entry, const uint8_t* body,
               uint32_t size, FieldRead& read) {
    const uint32_t max = entry.maxItemSize != nullptr ? entry.maxItemSize() : 0;
    if (entry.itemSize == nullptr || max == 0) {
        return read.Refuse(field, "layout %08X cannot measure its items", entry.version);
    }
    // The length fields are read within a whole item's buffer, even at the end of the body.
    std::vector<uint8_t> item(max);
    // Each measured length moves to the next item, and the walk must land exactly on size. With
    // size 10 and items of 4 and 6 bytes, at goes 0, 4, 10 and the loop ends; a second item
    // measuring 7 exceeds the 6 bytes left and is refused.
    for (uint32_t at = 0; at < size;) {
        const uint32_t left = size - at;
        // Zeroed each time, so that a short tail is not measured with bytes of the item before.
        std::memset(item.data(), 0, max);
        std::memcpy(item.data(), body + at, left < max ? left : max);
        const int measured = entry.itemSize(item.data());
        // A length below 1 would keep the walk on the same byte for ever.
        if (measured < 1 || static_cast<uint32_t>(measured) > left ||
            static_cast<uint32_t>(measured) > max) {
            return read.Refuse(field, "item at byte %u of %u does not fit, layout %08X", at, size,
                               entry.version);
        }
        at += static_cast<uint32_t>(measured);
    }
    return true;
}

}  // namespace

std::vector<uint8_t> DecodePackedMember(const JsonDataField* member) {
    std::vector<uint8_t> bytes;
    if (member == nullptr || member->value == nullptr || member->length <= 0) {
        return bytes;
    }
    const char* cursor = reinterpret_cast<const char*>(member->value);
    size_t remaining = static_cast<size_t>(member->length);
    std::vector<uint8_t> chunk(kDecodeChunk);
    // The decoder moves cursor and remaining itself; zero bytes from it end the loop.
    for (size_t got;
         (got = DecodeStreamB64(&cursor, &remaining, chunk.data(), kDecodeChunk)) > 0;) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    return bytes;
}

bool CheckPackedRecord(const JsonDataField* member, const char* field, const MigrationTable& table,
                       PackedBody body, FieldRead& read) {
    const std::vector<uint8_t> file = DecodePackedMember(member);
    if (file.size() < kFileStorageHeaderSize) {
        return read.Refuse(field, "record of %zu bytes has no whole header", file.size());
    }
    const uint32_t version = GetLe32(file.data() + 4);
    const uint32_t size = GetLe32(file.data() + 8);
    if (file[0] != 'O' || file[1] != 'R' || file[2] != 1) {
        return read.Refuse(field, "record header is not a stored record's");
    }
    if (file.size() - kFileStorageHeaderSize != size) {
        return read.Refuse(field, "record of %zu bytes, its header says %u",
                           file.size() - kFileStorageHeaderSize, size);
    }
    const uint8_t* data = file.data() + kFileStorageHeaderSize;
    const uint32_t crc = crc32(crc32(0, file.data(), 12), data, size);
    if (crc != GetLe32(file.data() + 12)) {
        return read.Refuse(field, "record checksum does not match");
    }
    const bool items = body == PackedBody::Items;
    const uint32_t index = IndexOf(table, version, items);
    if (index == 0) {
        return read.Refuse(field, "layout %08X is not known to %08X", version,
                           Newest(table, items));
    }
    if (items) {
        return ItemsFill(field, table.Var()[index], data, size, read);
    }
    const MigrationEntry& entry = table.Fixed()[index];
    const uint32_t wanted = entry.size != nullptr ? entry.size() : 0;
    // For a layout size of 200, a body of 120 bytes passes as Text and is refused as Exact; an
    // entry without a size function counts as 0.
    if (body == PackedBody::Exact ? size != wanted : size > wanted) {
        return read.Refuse(field, "record of %u bytes, layout %08X has %u", size, version, wanted);
    }
    return true;
}
