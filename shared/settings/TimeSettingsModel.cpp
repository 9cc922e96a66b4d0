/*
 * Converts the time settings between the stored record and JSON fields, checks them and logs
 * changes in readable form. The constructor creates the fields with their defaults before it looks
 * at the record, so a model made without one is complete. Validate covers the values and CloneTo
 * only the pool's length, so storing settings needs both. The zone list serves the log text alone:
 * TimeZoneName looks an offset up there, while Validate asks DateTimeHelper.
 */
#include "shared/settings/TimeSettingsModel.h"

#include <cstdio>
#include <cstring>

#include "common/text/DateTimeHelper.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"
#include "storage/TimeSettingsMigrations.h"

namespace {

const char* const kTitle = "Time";
constexpr uint32_t kSecondsPerDay = 86400;

// The zones the panel offers, in seconds from UTC.
const int32_t kNamedZones[] = {
    -43200, -39600, -36000, -34200, -32400, -30600, -28800, -25200, -21600, -18000, -16200,
    -14400, -12600, -10800, -9000,  -7200,  -3600,  0,      3600,   7200,   10800,  12600,
    14400,  16200,  18000,  19800,  20700,  21600,  23400,  25200,  28800,  31500,  32400,
    34200,  36000,  37800,  39600,  43200,  45900,  46800,  49500,  50400,
};
// Stops the build when an entry is lost or added by mistake; a mistyped offset that leaves the
// count unchanged still compiles.
static_assert(sizeof(kNamedZones) / sizeof(kNamedZones[0]) == 42, "42 named zones");

void LogTimeOfDayChange(const char* key, uint32_t oldValue, uint32_t newValue) {
    if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, key,
            DateTimeHelper::ConvertSecondsToTimeFormat(oldValue).c_str(),
            DateTimeHelper::ConvertSecondsToTimeFormat(newValue).c_str());
    }
}

}  // namespace

TimeSettingsModel::TimeSettingsModel(const TimeSettingsRecord* record) {
    dayStart =
        InsertValue("dayStart", static_cast<unsigned int>(kTimeSettingsDefaultDayStart), false);
    nightStart =
        InsertValue("nightStart", static_cast<unsigned int>(kTimeSettingsDefaultNightStart), false);
    timezone = InsertValue("timezone", static_cast<int>(kTimeSettingsDefaultTimezone), false);
    // The limit is the size of the record's own field, so the two change together.
    ntpPool = InsertValue("ntpPool", "", sizeof(TimeSettingsRecord::ntpPool), true);
    customDateTimeEnabled = InsertValue("customDateTimeEnabled", false, false);
    if (record == nullptr) {
        return;
    }
    dayStart->value = record->dayStart;
    nightStart->value = record->nightStart;
    timezone->value = record->timezone;
    ntpPool->SetValue(BlockText(record->ntpPool, sizeof record->ntpPool).c_str());
    customDateTimeEnabled->value = record->customDateTimeEnabled != 0;
}

TimeSettingsModel::~TimeSettingsModel() = default;

bool TimeSettingsModel::Validate(FieldRead& read) const {
    // The pool goes into the NTP daemon's command line and configuration.
    return FieldRule(read, DateTimeHelper::ValidateTimeZone(timezone->value), timezone,
                     "is not a known time zone") &&
           FieldInRange(read, dayStart, 0, kSecondsPerDay) &&
           FieldInRange(read, nightStart, 0, kSecondsPerDay) &&
           FieldRule(read, IsValidPoolName(ntpPool->value), ntpPool,
                     "is not a valid NTP pool name");
}

bool TimeSettingsModel::CloneTo(TimeSettingsRecord* record) const {
    record->dayStart = dayStart->value;
    record->nightStart = nightStart->value;
    record->timezone = timezone->value;
    size_t length = strlen(ntpPool->value);
    // An equal length is refused too, as one byte must stay for the terminating zero: a field of
    // 64 bytes would take 63 characters.
    if (length >= sizeof record->ntpPool) {
        return false;
    }
    // The rest of the field stays zero, so equal settings give equal records.
    memset(record->ntpPool, 0, sizeof record->ntpPool);
    // No terminator is copied; the cleared field supplies it, since length is below the field's
    // size.
    memcpy(record->ntpPool, ntpPool->value, length);
    record->customDateTimeEnabled = customDateTimeEnabled->value ? 1 : 0;
    return true;
}

void TimeSettingsModel::LogChanges(const TimeSettingsModel& old) const {
    LogFlagChange(kTitle, "customDateTimeEnabled", old.customDateTimeEnabled->value,
                  customDateTimeEnabled->value);
    LogTextChange(kTitle, "ntpPool", old.ntpPool->value, ntpPool->value);
    LogTimeOfDayChange("dayStart", old.dayStart->value, dayStart->value);
    LogTimeOfDayChange("nightStart", old.nightStart->value, nightStart->value);
    if (old.timezone->value != timezone->value) {
        // The temporary strings live until the Log call ends, so their c_str() pointers stay valid
        // inside it.
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, "timezone",
            TimeZoneName(old.timezone->value).c_str(), TimeZoneName(timezone->value).c_str());
    }
}

std::string TimeSettingsModel::TimeZoneName(int32_t offset) {
    bool named = false;
    for (int32_t zone : kNamedZones) {
        named = named || zone == offset;
    }
    if (!named) {
        return "??";
    }
    // Hours and minutes come from the magnitude, because in C++ the remainder of a negative number
    // is not positive. For -34200, 34200 / 3600 is 9 and 1800 / 60 is 30, giving "GMT-9:30"; 20700
    // gives "GMT+5:45". The negation cannot overflow, as only listed offsets get here.
    int32_t magnitude = offset < 0 ? -offset : offset;
    int hours = magnitude / 3600;
    int minutes = (magnitude % 3600) / 60;
    // The longest result, such as "GMT+12:45", takes 10 bytes with its terminator.
    char text[16];
    if (minutes != 0) {
        snprintf(text, sizeof text, "GMT%c%d:%02d", offset < 0 ? '-' : '+', hours, minutes);
    } else {
        snprintf(text, sizeof text, "GMT%c%d", offset < 0 ? '-' : '+', hours);
    }
    return text;
}

bool TimeSettingsModel::IsValidPoolName(const char* text) {
    // On a command line a name starting with '-' could be taken for an option.
    if (text[0] == '-') {
        return false;
    }
    // Plain ASCII ranges, so the locale has no effect. Spaces, ':' and '_' are refused, so the
    // text cannot hold several names separated by spaces. Empty text skips the loop and passes.
    for (const char* p = text; *p != '\0'; ++p) {
        char c = *p;
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}
