// The time settings as JSON ("settings/time/set" and "settings/time/get"): day and night start,
// the time zone, the NTP pool and whether date and time are set by hand.
#pragma once

#include <cstdint>
#include <string>

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/TimeSettingsRecord.h"

class TimeSettingsModel : public JsonObject {
public:
    // Reads the record; null gives the defaults.
    explicit TimeSettingsModel(const TimeSettingsRecord* record = nullptr);
    ~TimeSettingsModel() override;

    // The zone is within a day of UTC, both starts within the day, and the pool a host name the
    // NTP command line can take as it is.
    bool Validate(FieldRead& read) const;
    // False when the pool does not fit (the numbers before it stay written).
    bool CloneTo(TimeSettingsRecord* record) const;
    void LogChanges(const TimeSettingsModel& old) const;

    // "GMT+3", "GMT-9:30", "GMT+0" for the zones of the panel's list, "??" for any other offset.
    static std::string TimeZoneName(int32_t offset);
    // Empty, or letters, digits, '.' and '-' not starting with '-'.
    static bool IsValidPoolName(const char* text);

    JsonUIntField* dayStart;
    JsonUIntField* nightStart;
    JsonIntField* timezone;
    JsonStringField* ntpPool;
    JsonBoolField* customDateTimeEnabled;
};
