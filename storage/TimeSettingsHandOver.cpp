/*
 * Holds bytes taken from two older records until the first time settings record is built from
 * them. The migration steps reach one shared object through the free functions at the end: each
 * older record is parked once, in either order, and FillTimeRecord then needs both parts. One
 * mutex guards the buffers and their flags.
 */
#include "storage/TimeSettingsHandOver.h"

#include <cstring>

#include "log/Log.h"

TimeSettingsHandOver& TimeSettingsHandOver::Program() {
    static TimeSettingsHandOver handOver;
    return handOver;
}

int TimeSettingsHandOver::ParkMainFields(const void* record) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (mainFilled_) {
        Log("[E] Correction_Settings_V00004194 already filled!!!");
        return 0;
    }
    if (record == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(record);
    // The three fields are packed together: day and night start fill bytes 0 to 7, the time zone
    // bytes 8 to 11. Copying bytes also avoids an unaligned read, since offset 10319 is odd.
    memcpy(mainFields_, bytes + kMainDayNightOffset, 8);
    memcpy(mainFields_ + 8, bytes + kMainTimeZoneOffset, 4);
    mainFilled_ = true;
    return 1;
}

int TimeSettingsHandOver::ParkTimeServer(const void* record) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (networkFilled_) {
        Log("[E] Correction_NetworkSettings_V0000000C already filled!!!");
        return 0;
    }
    if (record == nullptr) {
        return 0;
    }
    memcpy(timeServer_, static_cast<const uint8_t*>(record) + kNetworkTimeServerOffset,
           kTimeServerSize);
    // The new record keeps it as a text: it must end inside its field.
    timeServer_[kTimeServerSize - 1] = 0;
    networkFilled_ = true;
    return 1;
}

int TimeSettingsHandOver::FillTimeRecord(void* timeRecord) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!mainFilled_ || !networkFilled_ || timeRecord == nullptr) {
        Log("[E] Correction_TimeSettings_Initial error!!!");
        return 0;
    }
    auto* bytes = static_cast<uint8_t*>(timeRecord);
    // The parts cover bytes 0 to 11 and 12 to 75, so the last 4 bytes of an 80-byte record keep
    // the caller's values. The flags stay set, and a repeated call writes the same bytes.
    memcpy(bytes, mainFields_, kMainFieldsSize);
    memcpy(bytes + kTimeServerRecordOffset, timeServer_, kTimeServerSize);
    Log("[I] success Correction_TimeSettings_Initial");
    return 1;
}

int Correction_Settings_V00004194(const void* record) {
    return TimeSettingsHandOver::Program().ParkMainFields(record);
}

int Correction_NetworkSettings_V0000000C(const void* record) {
    return TimeSettingsHandOver::Program().ParkTimeServer(record);
}

int Correction_TimeSettings_Initial(void* timeRecord) {
    return TimeSettingsHandOver::Program().FillTimeRecord(timeRecord);
}
