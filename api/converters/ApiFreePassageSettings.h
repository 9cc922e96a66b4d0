// The REST API's copy of the free passage mode section: doors held open on chosen week days,
// between two dates and two times of day. Reads the broker form, writes the set payload, reads
// the REST body that starts the mode and checks it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class RefusedKey;

class ApiFreePassageSettings {
public:
    // The set payload; the active flag is the caller's, never part of the record.
    std::string ToMqttJson(int active) const;
    // Valid only when every member was read; a failed read keeps what was read before it.
    void FromMqttJson(const std::string& payload);
    bool IsValid() const { return valid; }
    // -1 the body is malformed, 0 a date or time is missing or wrong, 1 accepted. The record is
    // changed in place even when the result is not 1.
    int FromRestJson(const std::string& body);
    // As above, keeping the key of the member refused.
    int FromRestJson(const std::string& body, RefusedKey& refused);
    // Against today in the process's time zone.
    bool Validate() const { return Validate(std::time(nullptr)); }
    // The same, with "now" given, so that checks do not depend on the machine's clock.
    bool Validate(time_t now) const;
    bool Validate(time_t now, RefusedKey& refused) const;
    bool IsPeriodWithinYear() const;

    // "dd.mm.yyyy" into the Unix time of that day's 00:00 UTC.
    static bool ParseRestDate(const std::string& text, uint32_t& time);
    // "H:MM" or "HH:MM" into seconds since midnight.
    static bool ParseRestTime(const std::string& text, uint32_t& seconds);

    std::vector<int32_t> doors;
    bool mon = false;
    bool tue = false;
    bool wed = false;
    bool thu = false;
    bool fri = false;
    bool sat = false;
    bool sun = false;
    bool selectDate = false;
    bool selectTime = false;
    uint32_t startDate = 0;
    uint32_t endDate = 0;
    uint32_t startTime = 0;
    uint32_t endTime = 0;
    bool showMessageText = false;
    bool valid = false;
};
