#include "shared/versions/SectionsV10240503.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kAudioRtspKeys[] = {
    {"codec", RecordKind::Signed, 0, 4, 0},
    {"sampleRate", RecordKind::Signed, 4, 4, 0},
};

}  // namespace

AudioRtspModelV10240503::AudioRtspModelV10240503(const uint8_t* block) {
    AddKeys(kAudioRtspKeys, block);
}
