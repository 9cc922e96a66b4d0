// The time settings record "TimeSettings.cfg" (layout 5, the only one): day and night start, the
// time zone, the NTP pool and whether date and time are set by hand. Little-endian, packed.
#pragma once

#include <cstdint>

constexpr const char* kTimeSettingsName = "TimeSettings.cfg";
constexpr uint32_t kTimeSettingsVersion = 5;
constexpr uint32_t kTimeSettingsSize = 80;

#pragma pack(push, 1)
struct TimeSettingsRecord {
    uint32_t dayStart;    // second of the day
    uint32_t nightStart;  // second of the day
    int32_t timezone;     // offset from UTC in seconds
    char ntpPool[64];     // NUL-terminated
    uint8_t customDateTimeEnabled;
    uint8_t reserved[3];
};
#pragma pack(pop)

static_assert(sizeof(TimeSettingsRecord) == kTimeSettingsSize, "time settings record");
