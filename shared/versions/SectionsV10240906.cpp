/*
 * Builds the "free_passage_mode" object from its block with one AddKeys call. The document pairs a
 * date with its time, but the record holds both dates first, at 4 and 8, then both times, at 12
 * and 16. Bytes 2 and 3 belong to no row.
 */
#include "shared/versions/SectionsV10240906.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kFreePassageModeKeys[] = {
    {"active", RecordKind::Flag, 0, 1, 0},        {"outputsSet", RecordKind::Byte, 1, 1, 0},
    {"startDate", RecordKind::Unsigned, 4, 4, 0}, {"startTime", RecordKind::Unsigned, 12, 4, 0},
    {"endDate", RecordKind::Unsigned, 8, 4, 0},   {"endTime", RecordKind::Unsigned, 16, 4, 0},
    {"selectDate", RecordKind::Flag, 20, 1, 0},   {"selectTime", RecordKind::Flag, 21, 1, 0},
    {"mon", RecordKind::Flag, 22, 1, 0},          {"tue", RecordKind::Flag, 23, 1, 0},
    {"wed", RecordKind::Flag, 24, 1, 0},          {"thu", RecordKind::Flag, 25, 1, 0},
    {"fri", RecordKind::Flag, 26, 1, 0},          {"sat", RecordKind::Flag, 27, 1, 0},
    {"sun", RecordKind::Flag, 28, 1, 0},
};

}  // namespace

FreePassageModeModelV10240906::FreePassageModeModelV10240906(const uint8_t* block) {
    AddKeys(kFreePassageModeKeys, block);
}
