// The REST API's copy of the intercom's handset line section: line mode, the coordinate switch
// model and its hundred tables, the digital handset grid, line voltages, pulse timings and ring.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Every number in 1..50000 and none twice; an empty list passes.
bool AllNumbersUniqueInRange(const std::vector<int32_t>& numbers);

// Line voltages travel in raw units; volts are truncated toward zero, negative giving 0.
uint32_t VoltsToRawUnits(float volts);
// The float nearest raw / 283.878662109375 that VoltsToRawUnits takes back to raw, so that a set
// written back unchanged is stored unchanged.
float RawUnitsToVolts(uint32_t raw);
// Volts as a number text that VoltsToRawUnits takes back to the raw units of `volts`: two
// decimals where they do, else three (the one below or above), so that a value read and sent
// back is stored unchanged.
std::string VoltsText(float volts);
// Hundred tables a switch model uses (an unknown model all eight) and the most apartments one
// location range may cover under it.
int HundredTablesOfType(int32_t kkmtype);
uint32_t LocationRangeLimitOfType(int32_t kkmtype);
// 100 cells from start (taken modulo 65536): offset n in row (n + 1) % 10, column (n + 1) / 10
// % 10.
void FillKkmHundredTable(std::vector<int32_t>& table, int32_t start);
// 255 cells, 15 consecutive numbers a row, stored column after column, each modulo 65536.
void FillKkmGrid(std::vector<int32_t>& grid, int32_t start);

class ApiUkdSettings;
class RefusedKey;

// A measured voltage text read as a standard string-to-float conversion reads it (leading blanks
// skipped, trailing characters ignored); false where that conversion would throw.
bool ReadLineVolts(const std::string& text, float& volts);

// The handset state a measured line voltage (a text with a leading number) means under the
// record's thresholds; "" when the text holds no number or no threshold range takes it.
std::string AnalogHandsetStatusFromVoltage(const ApiUkdSettings& record, const std::string& volts);
std::string DigitalHandsetStatusFromVoltage(const ApiUkdSettings& record, const std::string& volts);

class ApiUkdSettings {
public:
    static constexpr int kHundredTables = 8;

    // Eight hundred tables of 100 zero cells and a grid of 255 zero cells.
    ApiUkdSettings();

    // The "settings/ukd/get" payload: tables first, then their checks, then the numbers; what was
    // read before a failure keeps its new value.
    void FromMqttJson(const std::string& payload);
    // The "settings" object of "settings/ukd/set": every field and every cell.
    std::string ToMqttJson() const;
    bool IsValid() const { return valid; }
    // Every field, table and cell; not the valid flag.
    bool Equals(const ApiUkdSettings& other) const;
    // The REST form: volts, names, tables as nested objects; tablesOnly keeps the line's tables.
    std::string ToRestJson(bool tablesOnly) const;
    // Applies and checks a REST body; the record is changed even when the body is refused.
    bool FromRestJson(const std::string& text);
    // As above, keeping the key of the member refused.
    bool FromRestJson(const std::string& text, RefusedKey& refused);
    // Whether the apartment number (1..49999) is a cell of the digital grid in digital mode, or of
    // a hundred table the switch model uses otherwise.
    bool ServesApartment(int32_t number) const;

    int32_t mode = 0;
    std::vector<int32_t> hundred[kHundredTables];
    std::vector<int32_t> digitHandset;
    uint32_t analogLineVoltageIdle = 0;
    uint32_t analogLineVoltageLifted = 0;
    uint32_t analogLineVoltageButtonPressed = 0;
    uint32_t digiLineVoltageLifted = 0;
    uint32_t digiLineTimingsStartMs = 0;
    uint32_t digiLineTimingsStopMs = 0;
    uint32_t digiLineTimingsCountPulse0Us = 0;
    uint32_t digiLineTimingsCountPulse1Us = 0;
    uint32_t digiLineTimingsButtonPressPulseMs = 0;
    uint32_t kkmTimingsStartMs = 0;
    uint32_t kkmTimingsStopMs = 0;
    uint32_t kkmTimingsCountPulse0Us = 0;
    uint32_t kkmTimingsCountPulse1Us = 0;
    int32_t kkmtype = 0;
    int32_t ringVolume = 0;
    int32_t ringType = 0;
    bool valid = false;
};
