// The sections of the settings document that layout 0x10241204 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "common": no "conciergeButtonEnable" and no "useGateMode": from "conciergeNumber" on every key
// lies one byte lower than in the current layout.
class CommonModelV10241204 : public RecordBlockModel {
public:
    explicit CommonModelV10241204(const uint8_t* block);
};

// "wiegand_reader": no "ledMode".
class WiegandReaderModelV10241204 : public RecordBlockModel {
public:
    explicit WiegandReaderModelV10241204(const uint8_t* block);
};
