// Carries the time fields of the old main and network records over to the first time-settings
// record, which is built after both have been migrated in the same run of the program.
#pragma once

#include <cstdint>
#include <mutex>

class TimeSettingsHandOver {
public:
    // Where the fields sit in the records the steps hand over.
    static constexpr uint32_t kMainDayNightOffset = 10319;     // layout 0x4193: day, night start
    static constexpr uint32_t kMainTimeZoneOffset = 10042;     // layout 0x4193: time zone
    static constexpr uint32_t kNetworkTimeServerOffset = 204;  // network layout 0xB
    static constexpr uint32_t kMainFieldsSize = 12;
    static constexpr uint32_t kTimeServerSize = 64;
    // Time record: day start, night start, time zone at 0; the time server text at 12.
    static constexpr uint32_t kTimeServerRecordOffset = 12;

    // The program's one hand-over; zero at start, never cleared.
    static TimeSettingsHandOver& Program();

    // Parks day start, night start and time zone of a main record in layout 0x4193; 0 when they
    // were parked before in this run (the first values stay).
    int ParkMainFields(const void* record);
    // Parks the time-server text of a network record in layout 0xB; 0 when parked before.
    int ParkTimeServer(const void* record);
    // Writes both parked parts over the first 76 bytes of a new time record; 0, record left as it
    // is, unless both were parked.
    int FillTimeRecord(void* timeRecord);

private:
    std::mutex mutex_;
    uint8_t mainFields_[kMainFieldsSize] = {};
    uint8_t timeServer_[kTimeServerSize] = {};
    bool mainFilled_ = false;
    bool networkFilled_ = false;
};

// The calls the migration steps make, on the program's hand-over.
int Correction_Settings_V00004194(const void* record);
int Correction_NetworkSettings_V0000000C(const void* record);
int Correction_TimeSettings_Initial(void* timeRecord);
