// Migration table of the time settings record: entry 0 and layout 5, which is built once from
// what the older main and network records handed over.
#pragma once

#include <cstdint>

#include "storage/MigrationTable.h"

extern const MigrationTable TimeSettingsMigrations;

constexpr uint32_t kTimeSettingsDefaultDayStart = 27000;    // 07:30
constexpr uint32_t kTimeSettingsDefaultNightStart = 77400;  // 21:30
constexpr int32_t kTimeSettingsDefaultTimezone = 10800;     // GMT+3

// Writes the defaults into an 80-byte record, then the handed-over fields when both parts were
// handed over in this run; prev is not read.
int InitialTimeSettings_V00000005(void* dst, const void* prev);
