/*
 * Converts the time section between its broker payload and its REST block. Inside and on the
 * broker side the zone is an offset, while REST carries a name, so TimeZoneTable is searched in
 * both directions. Both readers store values as they go, so a failed read can leave the record
 * partly changed.
 */
#include "api/converters/ApiTimeSettings.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"

namespace {

constexpr uint32_t kSecondsPerDay = 86400;
constexpr size_t kMaxNtpPool = 64;

bool IsTimeOfDay(int32_t seconds) {
    // The cast turns a negative number into a huge one, so one comparison checks both ends; 86400
    // itself passes.
    return static_cast<uint32_t>(seconds) <= kSecondsPerDay;
}

}  // namespace

bool ApiTimeSettings::IsValidNtpPool(const std::string& text) {
    // A leading dash could be taken for an option on the command line; inside the name it is
    // allowed.
    if (text.size() > kMaxNtpPool || (!text.empty() && text[0] == '-')) {
        return false;
    }
    for (char c : text) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

void ApiTimeSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    valid = params.Parse(payload) && params.GetInt("dayStart", dayStart) &&
            params.GetInt("nightStart", nightStart) && params.GetInt("timezone", timezone) &&
            params.GetString("ntpPool", ntpPool) &&
            params.GetBool("customDateTimeEnabled", customDateTimeEnabled);
}

std::string ApiTimeSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("dayStart", dayStart)
        .AddInt("nightStart", nightStart)
        .AddInt("timezone", timezone)
        .AddString("ntpPool", ntpPool)
        .AddBool("customDateTimeEnabled", customDateTimeEnabled);
    return json.Finish();
}

std::string ApiTimeSettings::ToRestJson() const {
    const CodeNameTable& zones = TimeZoneTable();
    const auto zone = zones.find(timezone);
    JsonStringBuilder json;
    json.AddInt("day_start", dayStart)
        .AddInt("night_start", nightStart)
        .AddString("timezone", zone == zones.end() ? std::string() : zone->second)
        .AddString("ntp_pool", ntpPool)
        .AddBool("custom_datetime_enabled", customDateTimeEnabled)
        .AddInt("custom_datetime", -1);
    return json.Finish();
}

bool ApiTimeSettings::FromRestJson(const std::string& block) {
    RequestParams params;
    std::string zoneName;
    if (!params.Parse(block) || params.Has("") || !params.GetInt("day_start", dayStart) ||
        !IsTimeOfDay(dayStart) || !params.GetInt("night_start", nightStart) ||
        !IsTimeOfDay(nightStart) || !params.GetString("timezone", zoneName) ||
        !params.GetString("ntp_pool", ntpPool) || !IsValidNtpPool(ntpPool) ||
        !params.GetBool("custom_datetime_enabled", customDateTimeEnabled)) {
        return false;
    }
    // An unknown zone name leaves -1 here, and the earlier offset is lost.
    timezone = -1;
    bool found = false;
    for (const auto& [offset, name] : TimeZoneTable()) {
        if (name == zoneName) {
            timezone = offset;
            found = true;
            break;
        }
    }
    if (!found) {
        return false;
    }
    // With the switch off the key is not read, and customDateTime keeps its old value.
    return !customDateTimeEnabled || params.GetInt("custom_datetime", customDateTime);
}
