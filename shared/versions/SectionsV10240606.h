// The sections of the settings document that layout 0x10240606 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "app_audio": no "ukdEchoCompensation"; a 32-byte block.
class AppAudioModelV10240606 : public RecordBlockModel {
public:
    explicit AppAudioModelV10240606(const uint8_t* block);
};

// "ukd_device": the flat handset line settings: first and last line numbers, no line tables;
// every value an unsigned number kept in one or two bytes.
class UkdDeviceModelV10240606 : public RecordBlockModel {
public:
    explicit UkdDeviceModelV10240606(const uint8_t* block);
};
