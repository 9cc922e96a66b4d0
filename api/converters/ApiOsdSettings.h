// The REST API's copy of the intercom's on-screen display section: the name and the date and time
// laid over the camera picture, where each stands, the date and clock formats and the week day.
#pragma once

#include <cstdint>
#include <string>

class RefusedKey;

class ApiOsdSettings {
public:
    // Longest name a REST body may give, in characters.
    static constexpr size_t kMaxNameLength = 64;

    ApiOsdSettings() = default;

    // The "settings/osd/get" payload; the result is the valid flag. Codes are taken as they come.
    bool FromMqttJson(const std::string& json);
    // The "settings" object of "settings/osd/set".
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }
    // Codes as their names; a code without one is written "".
    std::string ToRestJson() const;
    // Either "osd_position" for both texts, or "datetime_position", "name_position" and
    // "priority_row"; false when the body matches neither form or a value is refused (a name
    // that is not UTF-8 among them), the record then possibly partly changed.
    bool FromRestJson(const std::string& body);
    // As above, keeping the key of the member refused.
    bool FromRestJson(const std::string& body, RefusedKey& refused);

    // The nine settings, not the valid flag.
    bool operator==(const ApiOsdSettings& other) const;
    bool operator!=(const ApiOsdSettings& other) const { return !(*this == other); }

    bool showName = false;
    std::string name;
    int32_t dateTimePosition = 0;  // code of OsdPositionTable
    int32_t namePosition = 0;      // code of OsdPositionTable
    bool showDateTime = false;
    int32_t dateFormat = 0;  // code of OsdDateFormatTable
    bool use24hClock = false;
    bool weekdays = false;
    int32_t priorityRow = 0;
    bool valid = false;
};
