#include "shared/versions/SectionsV10241004.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kOsdKeys[] = {
    {"showDateTime", RecordKind::Flag, 0, 1, 0},
    {"showName", RecordKind::Flag, 1, 1, 0},
    {"name", RecordKind::Text, 2, 65, 65},
    {"dateTimePosition", RecordKind::Signed, 68, 4, 0},
    {"namePosition", RecordKind::Signed, 72, 4, 0},
    {"dateFormat", RecordKind::Signed, 76, 4, 0},
    {"use24hClock", RecordKind::Flag, 80, 1, 0},
    {"weekdays", RecordKind::Flag, 81, 1, 0},
    {"priorityRow", RecordKind::Signed, 84, 4, 0},
};

const RecordKey kPortsKeys[] = {
    {"rtspPort", RecordKind::Unsigned, 0, 2, 0},
};

}  // namespace

OsdModelV10241004::OsdModelV10241004(const uint8_t* block) {
    AddKeys(kOsdKeys, block);
}

PortsModelV10241004::PortsModelV10241004(const uint8_t* block) {
    AddKeys(kPortsKeys, block);
}
