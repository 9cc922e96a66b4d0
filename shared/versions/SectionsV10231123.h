// The sections of the settings document that layout 0x10231123 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "common": no "internalDtmfEnabled": the three bytes after "ignoreEarlyMedia" move down
// one; a 496-byte block.
class CommonModelV10231123 : public RecordBlockModel {
public:
    explicit CommonModelV10231123(const uint8_t* block);
};

// "display": no line and symbol timeouts; a 228-byte block.
class DisplayModelV10231123 : public RecordBlockModel {
public:
    explicit DisplayModelV10231123(const uint8_t* block);
};
