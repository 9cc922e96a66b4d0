/*
 * Builds the "nfc_reader" and "osd" objects, each constructor giving AddKeys the table that also
 * steers writing back.
 */
#include "shared/versions/SectionsV10240130.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kNfcReaderKeys[] = {
    {"periodReadingMs", RecordKind::Unsigned, 0, 4, 0},
    {"disablesl3", RecordKind::Flag, 4, 1, 0},
    {"codeLength", RecordKind::Unsigned, 5, 1, 0},
    {"reverseDataOrder", RecordKind::Flag, 6, 1, 0},
    {"findReverseCode", RecordKind::Flag, 7, 1, 0},
};

// Byte 67 belongs to no row: "name" ends at 2 + 65 = 67 and "osdPosition" starts at 68, a multiple
// of four. The terminating zero takes one of the 65 bytes.
const RecordKey kOsdKeys[] = {
    {"showDateTime", RecordKind::Flag, 0, 1, 0},  {"showName", RecordKind::Flag, 1, 1, 0},
    {"name", RecordKind::Text, 2, 65, 65},        {"osdPosition", RecordKind::Signed, 68, 4, 0},
    {"dateFormat", RecordKind::Signed, 72, 4, 0}, {"use24hClock", RecordKind::Flag, 76, 1, 0},
    {"weekdays", RecordKind::Flag, 77, 1, 0},
};

}  // namespace

NfcReaderModelV10240130::NfcReaderModelV10240130(const uint8_t* block) {
    AddKeys(kNfcReaderKeys, block);
}

OsdModelV10240130::OsdModelV10240130(const uint8_t* block) {
    AddKeys(kOsdKeys, block);
}
