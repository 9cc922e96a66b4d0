// The sections of the settings document that layout 0x10240906 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "free_passage_mode": no "showMessageText": its byte is spare.
class FreePassageModeModelV10240906 : public RecordBlockModel {
public:
    explicit FreePassageModeModelV10240906(const uint8_t* block);
};
