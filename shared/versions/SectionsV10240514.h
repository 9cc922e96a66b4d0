// The sections of the settings document that layout 0x10240514 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "app_audio": the seven levels of a 28-byte block.
class AppAudioModelV10240514 : public RecordBlockModel {
public:
    explicit AppAudioModelV10240514(const uint8_t* block);
};
