// Stored records of the apartment ranges ("ApartmentsRangesV1.dat") in both layouts: the record
// codec, the record-size functions, the steps between the layouts and the migration table the
// engine walks. Every read stays within the record's own L + 1 bytes.
#pragma once

#include <cstdint>

#include "storage/CallerAliasLayouts.h"  // ItemCheck
#include "storage/MigrationTable.h"

constexpr const char* kApartmentsRangesName = "ApartmentsRangesV1.dat";
constexpr int kApartmentsRangesKind = 0;

constexpr uint32_t kApartmentsRangeV1 = 1;
constexpr uint32_t kApartmentsRangeVA0221028 = 0xA0221028;
constexpr uint32_t kApartmentsRangeVersion = kApartmentsRangeVA0221028;

// Largest L of a record: layout 1 has no ct byte.
constexpr int kApartmentsRangeV1MaxL = 211;
constexpr int kApartmentsRangeMaxL = 212;
// A record takes L + 1 bytes: what the engine's record buffers and a writer's buffer must hold.
constexpr uint32_t kApartmentsRangeRecordBytes = kApartmentsRangeMaxL + 1;

// Text bounds in record order: house, adr, call.
constexpr uint8_t kRangeHouseBound = 8;
constexpr uint8_t kRangeAdrBound = 128;
constexpr uint8_t kRangeCallBound = 64;

// One range record of either layout; the texts point into the record they were read from.
struct ApartmentsRangeRecord {
    const uint8_t* house = nullptr;
    uint8_t houseLength = 0;
    const uint8_t* adr = nullptr;
    uint8_t adrLength = 0;
    uint32_t start = 0;
    uint32_t end = 0;
    const uint8_t* call = nullptr;
    uint8_t callLength = 0;
    uint8_t os = 0;
    uint8_t ct = 0;
    // Every field was read within the record (SizeWrong may still follow: bytes left over).
    bool complete = false;
};

// Reads the record at `record` (layout 0xA0221028 when withCt); nothing is logged.
ItemCheck DecodeApartmentsRangeRecord(const uint8_t* record, bool withCt,
                                      ApartmentsRangeRecord* out);
// L of the record Encode would write (texts up to their first NUL, cut to their bounds).
int ApartmentsRangeRecordL(const ApartmentsRangeRecord& in, bool withCt);
// Writes the record into dst (room for kApartmentsRangeRecordBytes); returns L + 1, or 0 with
// nothing written when L would exceed the layout's largest L.
int EncodeApartmentsRangeRecord(const ApartmentsRangeRecord& in, bool withCt, uint8_t* dst);

// Record-size functions: L + 1, or -1 after the layout's log line.
int ApartmentsRangeV1RecordSize(const void* record);
int ApartmentsRangeRecordSize(const void* record);

// Steps of the table: entry 1 (initial), entry 2 (0xA0221028).
int ApartmentsRangeInitialMigrate(void* dst, const void* prevRecord);
int ApartmentsRangeInitialMigrateDown(const void* srcRecord, void* dst);
int ApartmentsRangeMigrateUp(void* dst, const void* prevRecord);
int ApartmentsRangeMigrateDown(const void* srcRecord, void* dst);

// The engine sizes each record buffer from the fifth word and refuses larger records, so these are
// the byte sizes of the largest records (212 and 213), one more than the largest L.
extern const MigrationTable ApartmentsRangeMigrations;
