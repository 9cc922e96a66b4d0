#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "api/converters/ApiUkdSettings.h"

namespace {

constexpr int32_t kHighestApartment = 49999;
constexpr int32_t kModeDigital = 2;
constexpr float kDigitalFloorVolts = 2.0f;
constexpr float kDigitalCeilingVolts = 11.0f;

bool Contains(const std::vector<int32_t>& cells, int32_t number) {
    return std::find(cells.begin(), cells.end(), number) != cells.end();
}

}  // namespace

bool ReadLineVolts(const std::string& text, float& volts) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    volts = std::strtof(begin, &end);
    return end != begin && errno != ERANGE;
}

bool ApiUkdSettings::ServesApartment(int32_t number) const {
    if (number < 1 || number > kHighestApartment) {
        return false;
    }
    if (mode == kModeDigital) {
        return Contains(digitHandset, number);
    }
    for (int i = 0; i < HundredTablesOfType(kkmtype); ++i) {
        if (Contains(hundred[i], number)) {
            return true;
        }
    }
    return false;
}

std::string AnalogHandsetStatusFromVoltage(const ApiUkdSettings& record, const std::string& text) {
    float v = 0;
    if (!ReadLineVolts(text, v)) {
        return "";
    }
    const float idle = RawUnitsToVolts(record.analogLineVoltageIdle);
    const float lifted = RawUnitsToVolts(record.analogLineVoltageLifted);
    const float pressed = RawUnitsToVolts(record.analogLineVoltageButtonPressed);
    if (v < idle) {
        return "short circuit";
    }
    if (idle <= v && v < lifted) {
        return "phone down";
    }
    if (lifted <= v && v < pressed) {
        return "phone up";
    }
    if (v >= pressed) {
        return "line not normal";
    }
    return "";
}

std::string DigitalHandsetStatusFromVoltage(const ApiUkdSettings& record, const std::string& text) {
    float v = 0;
    if (!ReadLineVolts(text, v)) {
        return "";
    }
    const float lifted = RawUnitsToVolts(record.digiLineVoltageLifted);
    if (v < kDigitalFloorVolts) {
        return "short circuit";
    }
    if (kDigitalFloorVolts <= v && v < lifted) {
        return "phone up";
    }
    if (lifted <= v && v < kDigitalCeilingVolts) {
        return "phone down";
    }
    if (v >= kDigitalCeilingVolts) {
        return "line not normal";
    }
    return "";
}
