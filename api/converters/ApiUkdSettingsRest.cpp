#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/converters/ApiUkdSettings.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "storage/LineVoltage.h"

namespace {

constexpr float kRawUnitsPerVolt = 283.878662109375f;
constexpr size_t kHundredCells = 100;
constexpr int kRows = 10;
constexpr int kGridColumns = 15;
constexpr int kGridRows = 17;
constexpr uint32_t kGridCells = 255;
constexpr uint32_t kHighestLocation = 50000;
constexpr int kModeAnalog = 1;
constexpr int kModeDigital = 2;

const char* const kTimingKeys[] = {"digiLineTimingsStartMs",
                                   "digiLineTimingsStopMs",
                                   "digiLineTimingsCountPulse0Us",
                                   "digiLineTimingsCountPulse1Us",
                                   "digiLineTimingsButtonPressPulseMs",
                                   "kkmTimingsStartMs",
                                   "kkmTimingsStopMs",
                                   "kkmTimingsCountPulse0Us",
                                   "kkmTimingsCountPulse1Us"};

// The nine timings in the order of kTimingKeys, with their bounds.
struct TimingField {
    uint32_t ApiUkdSettings::*field;
    uint32_t low;
    uint32_t high;
};
const TimingField kTimings[] = {
    {&ApiUkdSettings::digiLineTimingsStartMs, 10, 3000},
    {&ApiUkdSettings::digiLineTimingsStopMs, 10, 3000},
    {&ApiUkdSettings::digiLineTimingsCountPulse0Us, 2, 40000},
    {&ApiUkdSettings::digiLineTimingsCountPulse1Us, 2, 40000},
    {&ApiUkdSettings::digiLineTimingsButtonPressPulseMs, 1, 3000},
    {&ApiUkdSettings::kkmTimingsStartMs, 10, 3000},
    {&ApiUkdSettings::kkmTimingsStopMs, 10, 3000},
    {&ApiUkdSettings::kkmTimingsCountPulse0Us, 2, 40000},
    {&ApiUkdSettings::kkmTimingsCountPulse1Us, 2, 40000},
};

const char* const kVoltageKeys[] = {"analog_line_voltage_idle", "analog_line_voltage_lifted",
                                    "analog_line_voltage_button_pressed",
                                    "digi_line_voltage_lifted"};

std::string NameOf(const CodeNameTable& table, int32_t code) {
    auto it = table.find(code);
    return it == table.end() ? std::string() : it->second;
}

// Cells first..first+count-1 that exist; nothing is read past the end.
std::string Slice(const std::vector<int32_t>& cells, size_t first, size_t count) {
    JsonStringBuilder items(true);
    for (size_t i = first; i < first + count && i < cells.size(); ++i) {
        items.AddItem(std::to_string(cells[i]));
    }
    return items.Finish();
}

std::string HundredTableJson(const std::vector<int32_t>& table) {
    JsonStringBuilder rows;
    for (int r = 0; r < kRows; ++r) {
        std::string key = "e" + std::to_string(r);
        rows.AddRawValue(key.c_str(), Slice(table, static_cast<size_t>(r) * kRows, kRows));
    }
    return rows.Finish();
}

std::string KkmAddressingJson(const ApiUkdSettings& record) {
    JsonStringBuilder tables;
    for (int i = 0; i < HundredTablesOfType(record.kkmtype); ++i) {
        std::string key = "kkm_" + std::to_string(i + 1);
        tables.AddRawValue(key.c_str(), HundredTableJson(record.hundred[i]));
    }
    return tables.Finish();
}

std::string DigitAddressingJson(const ApiUkdSettings& record) {
    JsonStringBuilder columns;
    for (int c = 0; c < kGridColumns; ++c) {
        std::string key = std::to_string(c + 1);
        columns.AddRawValue(
            key.c_str(), Slice(record.digitHandset, static_cast<size_t>(c) * kGridRows, kGridRows));
    }
    return columns.Finish();
}

// A row or column member: an array of at least ten integers, all taken.
bool AppendCells(const RequestParams& object, const std::string& key, std::vector<int32_t>& out) {
    std::vector<int32_t> cells;
    if (!object.GetIntList(key, cells) || cells.size() < static_cast<size_t>(kRows)) {
        return false;
    }
    out.insert(out.end(), cells.begin(), cells.end());
    return true;
}

std::vector<int32_t> UsedTables(const ApiUkdSettings& record) {
    std::vector<int32_t> used;
    for (int i = 0; i < HundredTablesOfType(record.kkmtype); ++i) {
        used.insert(used.end(), record.hundred[i].begin(), record.hundred[i].end());
    }
    return used;
}

void ZeroUnusedTables(ApiUkdSettings& record) {
    for (int i = HundredTablesOfType(record.kkmtype); i < ApiUkdSettings::kHundredTables; ++i) {
        record.hundred[i].assign(kHundredCells, 0);
    }
}

bool ReadKkmAddressing(ApiUkdSettings& record, const RequestParams& body) {
    RequestParams tables;
    if (!body.GetParams("kkm_addressing", tables) || tables.Has("")) {
        return false;
    }
    for (int i = 0; i < HundredTablesOfType(record.kkmtype); ++i) {
        RequestParams rows;
        if (!tables.GetParams("kkm_" + std::to_string(i + 1), rows) || rows.Has("")) {
            return false;
        }
        std::vector<int32_t> table;
        for (int r = 0; r < kRows; ++r) {
            if (!AppendCells(rows, "e" + std::to_string(r), table)) {
                return false;
            }
        }
        record.hundred[i].swap(table);
    }
    ZeroUnusedTables(record);
    return AllNumbersUniqueInRange(UsedTables(record));
}

bool ReadDigitAddressing(ApiUkdSettings& record, const RequestParams& body) {
    RequestParams columns;
    if (!body.GetParams("digit_addressing", columns) || columns.Has("")) {
        return false;
    }
    std::vector<int32_t> grid;
    for (int c = 0; c < kGridColumns; ++c) {
        if (!AppendCells(columns, std::to_string(c + 1), grid)) {
            return false;
        }
    }
    record.digitHandset.swap(grid);
    return AllNumbersUniqueInRange(record.digitHandset);
}

// Tables generated from a location range must pass the same check as explicit ones: the intercom
// refuses a cell 0 or a number past 50000.
bool FillFromRange(ApiUkdSettings& record, uint32_t first, uint32_t last) {
    if (first > kHighestLocation || last > kHighestLocation || first > last) {
        return false;
    }
    uint32_t count = last - first + 1;
    if (record.mode == kModeAnalog) {
        if (count > LocationRangeLimitOfType(record.kkmtype)) {
            return false;
        }
        int32_t start = static_cast<int32_t>(first % 65536);
        for (int i = 0; i < HundredTablesOfType(record.kkmtype); ++i) {
            FillKkmHundredTable(record.hundred[i], start);
            start = record.hundred[i][0] + 1;
        }
        ZeroUnusedTables(record);
        return AllNumbersUniqueInRange(UsedTables(record));
    }
    if (count > kGridCells) {
        return false;
    }
    FillKkmGrid(record.digitHandset, static_cast<int32_t>(first % 65536));
    return AllNumbersUniqueInRange(record.digitHandset);
}

bool InRange(uint32_t value, uint32_t low, uint32_t high) {
    return value >= low && value <= high;
}

}  // namespace

uint32_t VoltsToRawUnits(float volts) {
    float raw = volts * kRawUnitsPerVolt;
    // NaN and negative products give 0; a product beyond the type is held at its top.
    if (!(raw > 0.0f)) {
        return 0;
    }
    if (raw >= 4294967296.0f) {
        return UINT32_MAX;
    }
    return static_cast<uint32_t>(raw);
}

std::string VoltsText(float volts) {
    const uint32_t raw = VoltsToRawUnits(volts);
    char text[64];
    auto comesBack = [&text, raw] { return VoltsToRawUnits(std::strtof(text, nullptr)) == raw; };
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(volts));
    if (comesBack()) {
        return text;
    }
    const double thousandths = static_cast<double>(volts) * 1000.0;
    for (double step : {std::floor(thousandths), std::ceil(thousandths)}) {
        std::snprintf(text, sizeof text, "%.3f", step / 1000.0);
        if (comesBack()) {
            return text;
        }
    }
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(volts));
    return text;
}

float RawUnitsToVolts(uint32_t raw) {
    float volts = static_cast<float>(raw) / kRawUnitsPerVolt;
    // The quotient can sit just below the value that multiplies back to raw; a few steps up or
    // down reach it wherever a float can hold raw at all.
    for (int step = 0; step < 4 && VoltsToRawUnits(volts) < raw; ++step) {
        volts = std::nextafter(volts, HUGE_VALF);
    }
    for (int step = 0; step < 4 && VoltsToRawUnits(volts) > raw; ++step) {
        volts = std::nextafter(volts, 0.0f);
    }
    return volts;
}

int HundredTablesOfType(int32_t kkmtype) {
    static const int kTables[] = {8, 1, 3, 5, 1, 8, 1, 5};
    return kkmtype >= 0 && kkmtype < 8 ? kTables[kkmtype] : ApiUkdSettings::kHundredTables;
}

uint32_t LocationRangeLimitOfType(int32_t kkmtype) {
    return static_cast<uint32_t>(HundredTablesOfType(kkmtype)) * 100;
}

void FillKkmHundredTable(std::vector<int32_t>& table, int32_t start) {
    int32_t s = static_cast<int32_t>(static_cast<uint32_t>(start) % 65536);
    table.assign(kHundredCells, 0);
    for (int r = 0; r < kRows; ++r) {
        for (int c = 0; c < kRows; ++c) {
            table[static_cast<size_t>(10 * r + c)] = s + (10 * c + r + 99) % 100;
        }
    }
}

void FillKkmGrid(std::vector<int32_t>& grid, int32_t start) {
    grid.assign(kGridCells, 0);
    for (int c = 0; c < kGridColumns; ++c) {
        for (int r = 0; r < kGridRows; ++r) {
            uint32_t number = static_cast<uint32_t>(start) + 15u * r + c;
            grid[static_cast<size_t>(kGridRows * c + r)] = static_cast<int32_t>(number % 65536);
        }
    }
}

std::string ApiUkdSettings::ToRestJson(bool tablesOnly) const {
    JsonStringBuilder json;
    if (tablesOnly) {
        if (mode == kModeAnalog) {
            json.AddRawValue("kkm_addressing", KkmAddressingJson(*this));
        } else if (mode == kModeDigital) {
            json.AddRawValue("digit_addressing", DigitAddressingJson(*this));
        }
        return json.Finish();
    }
    json.AddString("mode", NameOf(LineKindTable(), mode))
        .AddString("kkmtype", NameOf(HandsetSwitchTable(), kkmtype));
    const uint32_t voltages[] = {analogLineVoltageIdle, analogLineVoltageLifted,
                                 analogLineVoltageButtonPressed, digiLineVoltageLifted};
    for (int i = 0; i < 4; ++i) {
        json.AddRawValue(kVoltageKeys[i], VoltsText(RawUnitsToVolts(voltages[i])));
    }
    for (size_t i = 0; i < sizeof(kTimings) / sizeof(kTimings[0]); ++i) {
        json.AddUInt(CamelToSnakeCase(kTimingKeys[i]).c_str(), this->*kTimings[i].field);
    }
    json.AddInt(CamelToSnakeCase("ringVolume").c_str(), ringVolume)
        .AddInt("ring_type", ringType)
        .AddRawValue("kkm_addressing", KkmAddressingJson(*this))
        .AddRawValue("digit_addressing", DigitAddressingJson(*this));
    return json.Finish();
}

bool ApiUkdSettings::FromRestJson(const std::string& text) {
    RefusedKey ignored;
    return FromRestJson(text, ignored);
}

bool ApiUkdSettings::FromRestJson(const std::string& text, RefusedKey& refused) {
    RequestParams p;
    if (!refused.Parse(p, text) || p.Has("")) {
        return false;
    }
    if (!refused.ReadInt(p, "ring_type", ringType)) {
        return false;
    }
    bool hasRange = p.Has("first_location_id") && p.Has("last_location_id");
    uint32_t first = 0;
    uint32_t last = 0;
    if (hasRange && (!refused.ReadUInt(p, "first_location_id", first) ||
                     !refused.ReadUInt(p, "last_location_id", last))) {
        return false;
    }
    std::string modeName;
    std::string typeName;
    float volts[4] = {0, 0, 0, 0};
    if (!refused.NeedText(p, "mode", modeName) || !refused.NeedText(p, "kkmtype", typeName)) {
        return false;
    }
    // A negative voltage is refused, not taken as 0.
    for (int i = 0; i < 4; ++i) {
        if (!refused.NeedFloat(p, kVoltageKeys[i], volts[i]) ||
            !refused.Check(volts[i] >= 0.0f, kVoltageKeys[i])) {
            return false;
        }
    }
    for (size_t i = 0; i < sizeof(kTimings) / sizeof(kTimings[0]); ++i) {
        const std::string key = CamelToSnakeCase(kTimingKeys[i]);
        if (!refused.Check(p.GetUInt(key, this->*kTimings[i].field), key)) {
            return false;
        }
    }
    if (!refused.NeedInt(p, "ring_volume", ringVolume)) {
        return false;
    }
    int32_t modeCode = FindCodeByName(modeName, LineKindTable());
    int32_t typeCode = FindCodeByName(typeName, HandsetSwitchTable());
    if (!refused.Check(modeCode >= 0, "mode") || !refused.Check(typeCode >= 0, "kkmtype")) {
        return false;
    }
    mode = modeCode;
    kkmtype = typeCode;
    if (hasRange) {
        if (!FillFromRange(*this, first, last)) {
            return refused.Refuse("last_location_id");
        }
    } else {
        if (p.Has("kkm_addressing") &&
            !refused.Check(ReadKkmAddressing(*this, p), "kkm_addressing")) {
            return false;
        }
        if (p.Has("digit_addressing") &&
            !refused.Check(ReadDigitAddressing(*this, p), "digit_addressing")) {
            return false;
        }
    }
    analogLineVoltageIdle = VoltsToRawUnits(volts[0]);
    analogLineVoltageLifted = VoltsToRawUnits(volts[1]);
    analogLineVoltageButtonPressed = VoltsToRawUnits(volts[2]);
    digiLineVoltageLifted = VoltsToRawUnits(volts[3]);
    if (!refused.Check(analogLineVoltageIdle < analogLineVoltageLifted, kVoltageKeys[1]) ||
        !refused.Check(analogLineVoltageLifted < analogLineVoltageButtonPressed &&
                           analogLineVoltageButtonPressed <= kMostLineVoltageUnits,
                       kVoltageKeys[2]) ||
        !refused.Check(InRange(digiLineVoltageLifted, 1, kMostLineVoltageUnits), kVoltageKeys[3])) {
        return false;
    }
    for (size_t i = 0; i < sizeof(kTimings) / sizeof(kTimings[0]); ++i) {
        const TimingField& timing = kTimings[i];
        if (!refused.Check(InRange(this->*timing.field, timing.low, timing.high),
                           CamelToSnakeCase(kTimingKeys[i]))) {
            return false;
        }
    }
    return refused.Check(InRange(static_cast<uint32_t>(ringVolume), 0, 6), "ring_volume") &&
           refused.Check(InRange(static_cast<uint32_t>(ringType), 0, 3), "ring_type");
}
