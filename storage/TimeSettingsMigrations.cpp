/*
 * Supplies the migration table of the time settings record, whose one real layout is built rather
 * than converted. The builder starts from zeroes and defaults, then lets the hand-over write its
 * fields on top.
 */
#include "storage/TimeSettingsMigrations.h"

#include <cstring>

#include "log/Log.h"
#include "storage/TimeSettingsHandOver.h"
#include "storage/TimeSettingsRecord.h"

namespace {

uint32_t RecordSize() {
    return kTimeSettingsSize;
}

JsonObject* NoModel() {
    return nullptr;
}

// The first layout has nothing before it.
int NoDowngrade(const void* /*src*/, void* /*dst*/) {
    return 1;
}

const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {kTimeSettingsVersion, InitialTimeSettings_V00000005, NoDowngrade, RecordSize, NoModel},
};

}  // namespace

const MigrationTable TimeSettingsMigrations = {kEntries, sizeof(kEntries) / sizeof(kEntries[0])};

int InitialTimeSettings_V00000005(void* dst, const void* /*prev*/) {
    TimeSettingsRecord record;
    memset(&record, 0, sizeof record);
    record.dayStart = kTimeSettingsDefaultDayStart;
    record.nightStart = kTimeSettingsDefaultNightStart;
    record.timezone = kTimeSettingsDefaultTimezone;
    // The result is not needed: on 0 the hand-over has left the record alone, so the defaults
    // stand, with an empty ntpPool. On success its bytes replace all three defaults, so this call
    // must follow them.
    Correction_TimeSettings_Initial(&record);
    memcpy(dst, &record, sizeof record);
    Log("[I] TimeSettings. Initial migrate to v%08X", kTimeSettingsVersion);
    return 1;
}
