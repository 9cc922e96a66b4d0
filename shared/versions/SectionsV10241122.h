// The sections of the settings document that layout 0x10241122 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "common": no "useDifferentCallPicture": its byte is spare.
class CommonModelV10241122 : public RecordBlockModel {
public:
    explicit CommonModelV10241122(const uint8_t* block);
};

// "wiegand_reader": no "enableSupply": its byte is spare.
class WiegandReaderModelV10241122 : public RecordBlockModel {
public:
    explicit WiegandReaderModelV10241122(const uint8_t* block);
};
