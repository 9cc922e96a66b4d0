// The sections of the settings document that layout 0x10240130 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "nfc_reader": no "useUidLength"; an 8-byte block.
class NfcReaderModelV10240130 : public RecordBlockModel {
public:
    explicit NfcReaderModelV10240130(const uint8_t* block);
};

// "osd": one "osdPosition" for date and name, no "priorityRow"; an 80-byte block.
class OsdModelV10240130 : public RecordBlockModel {
public:
    explicit OsdModelV10240130(const uint8_t* block);
};
