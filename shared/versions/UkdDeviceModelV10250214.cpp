/*
 * Maps the section's block to single-value keys and to integer arrays, and back. The single values
 * go through the key table and the base class, while the arrays are loaded, checked and stored
 * here, driven by kTables. Both directions use the same offsets, so a change to either table moves
 * what is read and what is written together.
 */
#include "shared/versions/UkdDeviceModelV10250214.h"

#include <vector>

#include "json/FieldRead.h"
#include "shared/versions/RecordBytes.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size.
const RecordKey kScalarKeys[] = {
    {"mode", RecordKind::Unsigned, 0, 1, 0},
    {"analogLineVoltageIdle", RecordKind::Unsigned, 1, 2, 0},
    {"analogLineVoltageLifted", RecordKind::Unsigned, 3, 2, 0},
    {"analogLineVoltageButtonPressed", RecordKind::Unsigned, 5, 2, 0},
    {"digiLineVoltageLifted", RecordKind::Unsigned, 7, 2, 0},
    {"digiLineTimingsStartMs", RecordKind::Unsigned, 9, 2, 0},
    {"digiLineTimingsStopMs", RecordKind::Unsigned, 11, 2, 0},
    {"digiLineTimingsCountPulse0Us", RecordKind::Unsigned, 13, 2, 0},
    {"digiLineTimingsCountPulse1Us", RecordKind::Unsigned, 15, 2, 0},
    {"digiLineTimingsButtonPressPulseMs", RecordKind::Unsigned, 17, 2, 0},
    {"kkmTimingsStartMs", RecordKind::Unsigned, 19, 2, 0},
    {"kkmTimingsStopMs", RecordKind::Unsigned, 21, 2, 0},
    {"kkmTimingsCountPulse0Us", RecordKind::Unsigned, 23, 2, 0},
    {"kkmTimingsCountPulse1Us", RecordKind::Unsigned, 25, 2, 0},
    {"kkmtype", RecordKind::Unsigned, 27, 1, 0},
    {"ringVolume", RecordKind::Unsigned, 28, 1, 0},
    {"ringType", RecordKind::Unsigned, 29, 1, 0},
};

struct Table {
    const char* name;
    unsigned offset;  // in the block
    unsigned count;   // 16-bit values in the record
};

// The tables lie back to back after the last scalar at byte 29: 100 values take 200 bytes, so
// "hundred1" at 30 is followed by "hundred2" at 230. "digitHandset" starts at 1630 and ends before
// 2140.
const Table kTables[UkdDeviceModelV10250214::kTableCount] = {
    {"hundred1", 30, 100},   {"hundred2", 230, 100},  {"hundred3", 430, 100},
    {"hundred4", 630, 100},  {"hundred5", 830, 100},  {"hundred6", 1030, 100},
    {"hundred7", 1230, 100}, {"hundred8", 1430, 100}, {"digitHandset", 1630, 255},
};

}  // namespace

UkdDeviceModelV10250214::UkdDeviceModelV10250214(const uint8_t* block) {
    AddKeys(kScalarKeys, block);
    for (int t = 0; t < kTableCount; ++t) {
        const Table& table = kTables[t];
        tables_[t].reset(new IntArray());
        std::vector<int>& values = tables_[t]->items;
        values.resize(table.count);
        for (unsigned i = 0; i < table.count; ++i) {
            // Values are addressed by byte offset: the last one of "digitHandset", i = 254, is
            // read at 1630 + 508 = 2138. The block is read without a null check, so it must be a
            // real one.
            values[i] = static_cast<int>(record_bytes::Load(block + table.offset + 2 * i, 2));
        }
        InsertValue(table.name, tables_[t].get());
    }
}

UkdDeviceModelV10250214::~UkdDeviceModelV10250214() = default;

// Checks the tables before the scalar keys. Every element held is checked, including those past
// the table's count that WriteBlock would drop, so one oversized extra element is enough for a
// refusal.
bool UkdDeviceModelV10250214::NumbersFit(FieldRead& read) const {
    for (int t = 0; t < kTableCount; ++t) {
        for (int value : tables_[t]->items) {
            if (!Fits(value, 2)) {
                return read.Refuse(kTables[t].name, "%d does not fit its 2 bytes", value);
            }
        }
    }
    return RecordBlockModel::NumbersFit(read);
}

bool UkdDeviceModelV10250214::WriteBlock(uint8_t* block) {
    WriteKeys(block);
    for (int t = 0; t < kTableCount; ++t) {
        const Table& table = kTables[t];
        const std::vector<int>& values = tables_[t]->items;
        for (unsigned i = 0; i < table.count; ++i) {
            // Every slot is written, so no old value survives in a reused buffer: with 3 elements
            // in "hundred1", slots 3 to 99 become 0.
            const uint32_t value = i < values.size() ? static_cast<uint32_t>(values[i]) : 0;
            record_bytes::Store(block + table.offset + 2 * i, value, 2);
        }
    }
    return true;
}
