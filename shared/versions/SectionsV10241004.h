// The sections of the settings document that layout 0x10241004 has in a form of its own; the older
// layouts share each of them until it changes again. Each is built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "osd": a name of 64 characters in 65 bytes; the later keys 64 bytes lower.
class OsdModelV10241004 : public RecordBlockModel {
public:
    explicit OsdModelV10241004(const uint8_t* block);
};

// "ports": "rtspPort" alone.
class PortsModelV10241004 : public RecordBlockModel {
public:
    explicit PortsModelV10241004(const uint8_t* block);
};
