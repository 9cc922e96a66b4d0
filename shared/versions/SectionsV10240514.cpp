#include "shared/versions/SectionsV10240514.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kAppAudioKeys[] = {
    {"sipMic", RecordKind::Signed, 4, 4, 0},
    {"sipVolume", RecordKind::Signed, 0, 4, 0},
    {"ukdMic", RecordKind::Signed, 12, 4, 0},
    {"ukdVolume", RecordKind::Signed, 8, 4, 0},
    {"webrtcMic", RecordKind::Signed, 16, 4, 0},
    {"sipIncomingVolume", RecordKind::Signed, 20, 4, 0},
    {"sipProxyVolume", RecordKind::Signed, 24, 4, 0},
};

}  // namespace

AppAudioModelV10240514::AppAudioModelV10240514(const uint8_t* block) {
    AddKeys(kAppAudioKeys, block);
}
