// The rules behind the panel status the board service reports: the status text of the device
// information, night by the day and night times and the free-passage schedule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "storage/MainSettingsRecord.h"

namespace PanelStatusRules {

// Board mode flags.
constexpr uint16_t kKeypadPresent = 0x01;
constexpr uint16_t kNfcSecured = 0x02;
constexpr uint16_t kScriptError = 0x04;
constexpr uint16_t kKb77Alive = 0x08;
constexpr uint16_t kFacePause = 0x10;
constexpr uint16_t kEmergency = 0x20;
constexpr uint16_t kCustom = 0x40;
constexpr uint16_t kAutoKeyCollection = 0x80;
constexpr uint16_t kAnalogNotify = 0x100;
constexpr uint16_t kAnyKey = 0x200;
constexpr uint16_t kFreePassage = 0x400;

// The pieces of the status text for the mode flags, the identity flag and whether the three cloud
// certificate files exist; "Ready" when no piece applies.
std::string StatusText(uint16_t modeFlags, uint8_t identityFlag, bool cloudCertificates);

// Night by the times of day (seconds), the local time given as seconds of the day (whole minutes
// count).
bool IsNightByTime(uint32_t dayStart, uint32_t nightStart, long secondOfDay);

enum class FreePassageState { Inactive, Active, Expired };

// The schedule of the free-passage section at the local time now (written as UTC seconds);
// Expired when its date range is over (the caller switches the section off).
FreePassageState FreePassageAt(const FreePassageBlock& block, long now);

}  // namespace PanelStatusRules
