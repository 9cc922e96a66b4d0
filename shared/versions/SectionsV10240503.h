// The sections of the settings document that layout 0x10240503 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "audio_rtsp": "sampleRate" in place of "mic".
class AudioRtspModelV10240503 : public RecordBlockModel {
public:
    explicit AudioRtspModelV10240503(const uint8_t* block);
};
