/*
 * Reads and writes range records in two layouts that differ by a trailing ct byte, and provides
 * the steps that carry a record from one to the other. One decoder and one encoder serve both
 * layouts, switched by withCt; the Check functions add the log lines. A step decodes into
 * ApartmentsRangeRecord and encodes from it. The texts in between still point into the source
 * record, so source and destination must not overlap.
 */
#include "storage/ApartmentsRangeLayouts.h"

#include <cstring>

#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "storage/ApartmentsRangeModels.h"

namespace {

int MaxL(bool withCt) {
    return withCt ? kApartmentsRangeMaxL : kApartmentsRangeV1MaxL;
}

// One length-prefixed text at *pos; false when it leaves the record (SizeWrong) or is longer than
// its bound (TextTooLong, in *check).
bool ReadText(const uint8_t* record, int end, uint8_t bound, int* pos, const uint8_t** text,
              uint8_t* length, ItemCheck* check) {
    // Not even the length byte is left.
    if (*pos >= end) {
        *check = ItemCheck::SizeWrong;
        return false;
    }
    uint8_t n = record[*pos];
    if (n > bound) {
        *check = ItemCheck::TextTooLong;
        return false;
    }
    // With end 9, a text at position 1 may have 7 bytes: 1 + 1 + 7 is 9, while a length of 8 would
    // reach 10.
    if (*pos + 1 + n > end) {
        *check = ItemCheck::SizeWrong;
        return false;
    }
    *text = record + *pos + 1;
    *length = n;
    *pos += 1 + n;
    return true;
}

// The length is worked out by the same call as in ApartmentsRangeRecordL, so the bytes written
// agree with the L computed beforehand.
uint8_t* WriteText(uint8_t* p, const uint8_t* text, uint8_t length, uint8_t bound) {
    uint8_t n = CallerAliasTextLength(text, length, bound);
    *p++ = n;
    // An empty text may come with a null pointer, which memcpy must not be given.
    if (n > 0) {
        memcpy(p, text, n);
    }
    return p + n;
}

// The reads of the layout-1 records (record-size function and upgrade step) share their lines.
bool CheckV1(const void* record, ApartmentsRangeRecord* out) {
    switch (DecodeApartmentsRangeRecord(static_cast<const uint8_t*>(record), false, out)) {
        case ItemCheck::Ok:
            return true;
        case ItemCheck::TooBig:
            Log("[E] ApartmentsRange::ReadBinary::Initial migrate, size is too big");
            return false;
        case ItemCheck::SizeWrong:
            Log("[E] ApartmentsRange::ReadBinary:: Initial migrate, size wrong");
            return false;
        // A text over its bound fails without a log line of its own.
        case ItemCheck::TextTooLong:
            break;
    }
    return false;
}

bool CheckCurrent(const void* record, ApartmentsRangeRecord* out) {
    switch (DecodeApartmentsRangeRecord(static_cast<const uint8_t*>(record), true, out)) {
        case ItemCheck::Ok:
            return true;
        case ItemCheck::TooBig:
            Log("[E] ApartmentsRange. v%08X migrate, size is too big", kApartmentsRangeVersion);
            return false;
        case ItemCheck::SizeWrong:
            Log("[E] ApartmentsRange. v%08X migrate, size wrong", kApartmentsRangeVersion);
            return false;
        case ItemCheck::TextTooLong:
            break;
    }
    return false;
}

uint32_t V1RecordBytes() {
    return kApartmentsRangeV1MaxL + 1;
}
uint32_t CurrentRecordBytes() {
    return kApartmentsRangeRecordBytes;
}

// A row holds the version, the step up into it, the step down from it, the record-size function,
// the largest record in bytes and the model factory. The first row stands for version 0 and has no
// functions.
const VarDataMigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kApartmentsRangeV1, ApartmentsRangeInitialMigrate, ApartmentsRangeInitialMigrateDown,
     ApartmentsRangeV1RecordSize, V1RecordBytes, ApartmentsRangeV1::Create},
    {kApartmentsRangeVA0221028, ApartmentsRangeMigrateUp, ApartmentsRangeMigrateDown,
     ApartmentsRangeRecordSize, CurrentRecordBytes, ApartmentsRangeVA0221028::Create},
};

}  // namespace

// The count must match the rows of kEntries; a new layout needs both changed.
const MigrationTable ApartmentsRangeMigrations = {kEntries, 3};

ItemCheck DecodeApartmentsRangeRecord(const uint8_t* record, bool withCt,
                                      ApartmentsRangeRecord* out) {
    int l = record[0];
    if (l > MaxL(withCt)) {
        return ItemCheck::TooBig;
    }
    // L does not count its own byte, so the record ends at L + 1.
    int end = l + 1;
    int pos = 1;
    ItemCheck check = ItemCheck::Ok;
    if (!ReadText(record, end, kRangeHouseBound, &pos, &out->house, &out->houseLength, &check) ||
        !ReadText(record, end, kRangeAdrBound, &pos, &out->adr, &out->adrLength, &check)) {
        return check;
    }
    if (pos + 8 > end) {
        return ItemCheck::SizeWrong;
    }
    out->start = GetLe32(record + pos);
    out->end = GetLe32(record + pos + 4);
    pos += 8;
    if (!ReadText(record, end, kRangeCallBound, &pos, &out->call, &out->callLength, &check)) {
        return check;
    }
    int fixed = withCt ? 2 : 1;
    if (pos + fixed > end) {
        return ItemCheck::SizeWrong;
    }
    out->os = record[pos];
    // Layout 1 stores no ct, so it reads as 0.
    out->ct = withCt ? record[pos + 1] : 0;
    // Set before the final length test: a record with bytes left over gives SizeWrong but still
    // counts as fully read, and ReadApartmentsRangeRecord relies on the difference.
    out->complete = true;
    return pos + fixed == end ? ItemCheck::Ok : ItemCheck::SizeWrong;
}

// The 13 fixed bytes are three length bytes, eight for start and end, os and ct; layout 1 has 12.
// House "12", no address and call "XXXXYYYY" give 2 + 0 + 8 + 13 = 23.
int ApartmentsRangeRecordL(const ApartmentsRangeRecord& in, bool withCt) {
    return CallerAliasTextLength(in.house, in.houseLength, kRangeHouseBound) +
           CallerAliasTextLength(in.adr, in.adrLength, kRangeAdrBound) +
           CallerAliasTextLength(in.call, in.callLength, kRangeCallBound) + (withCt ? 13 : 12);
}

int EncodeApartmentsRangeRecord(const ApartmentsRangeRecord& in, bool withCt, uint8_t* dst) {
    int l = ApartmentsRangeRecordL(in, withCt);
    // Tested before dst is touched. Three texts at their full bounds give 8 + 128 + 64 + 13 = 213,
    // one over the limit, and are refused.
    if (l > MaxL(withCt)) {
        return 0;
    }
    uint8_t* p = dst + 1;
    p = WriteText(p, in.house, in.houseLength, kRangeHouseBound);
    p = WriteText(p, in.adr, in.adrLength, kRangeAdrBound);
    SetLe32(p, in.start);
    SetLe32(p + 4, in.end);
    p = WriteText(p + 8, in.call, in.callLength, kRangeCallBound);
    *p++ = in.os;
    if (withCt) {
        *p++ = in.ct;
    }
    // The first byte was skipped above and receives L now that the body is in place.
    dst[0] = static_cast<uint8_t>(l);
    return l + 1;
}

// The whole record is decoded before its size is reported, so a damaged one gives -1 and not a
// misleading step to the next record.
int ApartmentsRangeV1RecordSize(const void* record) {
    ApartmentsRangeRecord decoded;
    return CheckV1(record, &decoded) ? static_cast<const uint8_t*>(record)[0] + 1 : -1;
}

int ApartmentsRangeRecordSize(const void* record) {
    ApartmentsRangeRecord decoded;
    return CheckCurrent(record, &decoded) ? static_cast<const uint8_t*>(record)[0] + 1 : -1;
}

// There is no earlier layout to read, so the previous record is ignored and an empty one written:
// L is 12, 13 bytes in all. The steps return 1 for success, not a length.
int ApartmentsRangeInitialMigrate(void* dst, const void*) {
    ApartmentsRangeRecord empty;
    if (EncodeApartmentsRangeRecord(empty, false, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] ApartmentsRange. Initial migrate to v%08X, write error", kApartmentsRangeV1);
        return 0;
    }
    return 1;
}

// Below layout 1 there is no record to produce, so this succeeds and leaves dst untouched.
int ApartmentsRangeInitialMigrateDown(const void*, void*) {
    return 1;
}

// The added ct byte always fits: an accepted layout 1 record has an L of at most 211, which
// becomes at most 212.
int ApartmentsRangeMigrateUp(void* dst, const void* prevRecord) {
    ApartmentsRangeRecord record;
    if (!CheckV1(prevRecord, &record)) {
        Log("[E] ApartmentsRange. MigrateUp to v%08X, read error", kApartmentsRangeVersion);
        return 0;
    }
    record.ct = 0;
    if (EncodeApartmentsRangeRecord(record, true, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] ApartmentsRange. MigrateUp to v%08X, write error", kApartmentsRangeVersion);
        return 0;
    }
    return 1;
}

// The ct value is lost on the way down; a later step up sets it to 0.
int ApartmentsRangeMigrateDown(const void* srcRecord, void* dst) {
    ApartmentsRangeRecord record;
    if (!CheckCurrent(srcRecord, &record)) {
        Log("[E] ApartmentsRange. MigrateDown from v%08X, read error", kApartmentsRangeVersion);
        return 0;
    }
    if (EncodeApartmentsRangeRecord(record, false, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] ApartmentsRange. MigrateDown from v%08X, write error", kApartmentsRangeVersion);
        return 0;
    }
    return 1;
}
