// The sections of the settings document that layout 0x10231221 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "common": "sosBacklightFlashPeriodSecs" lies before "sosButtonEnable" in the block and follows it
// in the document; a 500-byte block.
class CommonModelV10231221 : public RecordBlockModel {
public:
    explicit CommonModelV10231221(const uint8_t* block);
};

// "audio_notify": "volume" alone; a 4-byte block.
class AudioNotifyModelV10231221 : public RecordBlockModel {
public:
    explicit AudioNotifyModelV10231221(const uint8_t* block);
};

// "ukd_device": the flat handset line settings without "ringType": its byte is spare.
class UkdDeviceModelV10231221 : public RecordBlockModel {
public:
    explicit UkdDeviceModelV10231221(const uint8_t* block);
};
