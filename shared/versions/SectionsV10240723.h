// The sections of the settings document that layout 0x10240723 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "common": no "outputsSet": its byte is spare.
class CommonModelV10240723 : public RecordBlockModel {
public:
    explicit CommonModelV10240723(const uint8_t* block);
};
