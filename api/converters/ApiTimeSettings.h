// The REST API's copy of the time section: day and night starts, the zone offset, the NTP pool and
// the custom date-time switch. REST shows the zone by its name (the "time" block of the
// configuration document).
#pragma once

#include <cstdint>
#include <string>

class ApiTimeSettings {
public:
    ApiTimeSettings() = default;

    bool IsValid() const { return valid; }
    // Valid when all five members were read; each is kept as soon as it is read.
    void FromMqttJson(const std::string& payload);
    std::string ToMqttJson() const;
    // "custom_datetime" is always -1; an offset without a zone name is written "timezone":"".
    std::string ToRestJson() const;
    // The "time" block: five keys required, "custom_datetime" too when enabled.
    bool FromRestJson(const std::string& block);

    // Empty, or a host name or IPv4 address of at most 64 bytes: it reaches the NTP daemon's
    // command line.
    static bool IsValidNtpPool(const std::string& text);

    int32_t dayStart = 0;
    int32_t nightStart = 0;
    int32_t timezone = 10800;
    std::string ntpPool;
    bool customDateTimeEnabled = false;
    int32_t customDateTime = 0;
    bool valid = false;
};
