/*
 * Reads, checks, writes and compares a settings section made of number tables, line voltages,
 * timings and ring values. FromMqttJson takes the tables first, then kkmtype, which decides how
 * many of the hundred tables must pass the number check, and the remaining values last. ToMqttJson
 * writes the same keys back, and Equals tells whether two sections differ. A refused payload may
 * already have replaced some tables, so valid has to be checked before the values are used.
 */
#include "api/converters/ApiUkdSettings.h"

#include <unordered_set>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

constexpr int32_t kHighestNumber = 50000;
constexpr size_t kHundredCells = 100;
constexpr size_t kGridCells = 255;

// The keys count from one: index 0 is "hundred1".
std::string HundredKey(int index) {
    return "hundred" + std::to_string(index + 1);
}

// A present array replaces the table; an item that is no integer ends it there.
bool ReadTable(const RequestParams& params, const std::string& key, std::vector<int32_t>& table) {
    // The raw text is examined first, so a key that is absent or no array returns false and leaves
    // the table as it was.
    auto it = params.values.find(key);
    if (it == params.values.end() || it->second.empty() || it->second[0] != '[') {
        return false;
    }
    params.GetIntList(key, table);
    return true;
}

}  // namespace

bool AllNumbersUniqueInRange(const std::vector<int32_t>& numbers) {
    std::unordered_set<int32_t> seen;
    for (int32_t number : numbers) {
        // insert gives false in second for a number already seen, so {7, 7} fails, as do 0 and
        // 50001. An empty list passes.
        if (number < 1 || number > kHighestNumber || !seen.insert(number).second) {
            return false;
        }
    }
    return true;
}

// The tables start full of zeros, which the range check refuses. On a new object, a table that is
// in use but absent from the payload therefore makes the section invalid.
ApiUkdSettings::ApiUkdSettings() : digitHandset(kGridCells, 0) {
    for (std::vector<int32_t>& table : hundred) {
        table.assign(kHundredCells, 0);
    }
}

void ApiUkdSettings::FromMqttJson(const std::string& payload) {
    // Cleared first, so that each early return below leaves the section invalid.
    valid = false;
    RequestParams p;
    if (!p.Parse(payload) || p.Has("")) {
        return;
    }
    bool anyTable = false;
    for (int i = 0; i < kHundredTables; ++i) {
        // The |= form calls ReadTable for every table; with || the reading would stop after the
        // first one found.
        anyTable |= ReadTable(p, HundredKey(i), hundred[i]);
    }
    anyTable |= ReadTable(p, "digitHandset", digitHandset);
    // kkmtype has to be read before the check below, which depends on it. One array in the payload
    // is enough to go on.
    if (!anyTable || !p.GetInt("kkmtype", kkmtype)) {
        return;
    }
    // The tables in use are pooled into one list, so a number may not appear in two of them.
    // Tables beyond that count are read but not checked, and digitHandset is checked by itself, so
    // it may repeat a number from the pool.
    std::vector<int32_t> used;
    for (int i = 0; i < HundredTablesOfType(kkmtype); ++i) {
        used.insert(used.end(), hundred[i].begin(), hundred[i].end());
    }
    if (!AllNumbersUniqueInRange(used) || !AllNumbersUniqueInRange(digitHandset)) {
        return;
    }
    // The chain stops at the first value that cannot be read; those before it keep their new
    // values although valid becomes false.
    valid = p.GetInt("mode", mode) && p.GetUInt("analogLineVoltageIdle", analogLineVoltageIdle) &&
            p.GetUInt("analogLineVoltageLifted", analogLineVoltageLifted) &&
            p.GetUInt("analogLineVoltageButtonPressed", analogLineVoltageButtonPressed) &&
            p.GetUInt("digiLineVoltageLifted", digiLineVoltageLifted) &&
            p.GetUInt("digiLineTimingsStartMs", digiLineTimingsStartMs) &&
            p.GetUInt("digiLineTimingsStopMs", digiLineTimingsStopMs) &&
            p.GetUInt("digiLineTimingsCountPulse0Us", digiLineTimingsCountPulse0Us) &&
            p.GetUInt("digiLineTimingsCountPulse1Us", digiLineTimingsCountPulse1Us) &&
            p.GetUInt("digiLineTimingsButtonPressPulseMs", digiLineTimingsButtonPressPulseMs) &&
            p.GetUInt("kkmTimingsStartMs", kkmTimingsStartMs) &&
            p.GetUInt("kkmTimingsStopMs", kkmTimingsStopMs) &&
            p.GetUInt("kkmTimingsCountPulse0Us", kkmTimingsCountPulse0Us) &&
            p.GetUInt("kkmTimingsCountPulse1Us", kkmTimingsCountPulse1Us) &&
            p.GetInt("ringVolume", ringVolume) && p.GetInt("ringType", ringType);
}

std::string ApiUkdSettings::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddInt("mode", mode)
        .AddInt("kkmtype", kkmtype)
        .AddUInt("analogLineVoltageIdle", analogLineVoltageIdle)
        .AddUInt("analogLineVoltageLifted", analogLineVoltageLifted)
        .AddUInt("analogLineVoltageButtonPressed", analogLineVoltageButtonPressed)
        .AddUInt("digiLineVoltageLifted", digiLineVoltageLifted)
        .AddUInt("digiLineTimingsStartMs", digiLineTimingsStartMs)
        .AddUInt("digiLineTimingsStopMs", digiLineTimingsStopMs)
        .AddUInt("digiLineTimingsCountPulse0Us", digiLineTimingsCountPulse0Us)
        .AddUInt("digiLineTimingsCountPulse1Us", digiLineTimingsCountPulse1Us)
        .AddUInt("digiLineTimingsButtonPressPulseMs", digiLineTimingsButtonPressPulseMs)
        .AddUInt("kkmTimingsStartMs", kkmTimingsStartMs)
        .AddUInt("kkmTimingsStopMs", kkmTimingsStopMs)
        .AddUInt("kkmTimingsCountPulse0Us", kkmTimingsCountPulse0Us)
        .AddUInt("kkmTimingsCountPulse1Us", kkmTimingsCountPulse1Us)
        .AddInt("ringVolume", ringVolume)
        .AddInt("ringType", ringType);
    // Every table is written, also those that kkmtype does not use. Each is finished as its own
    // text and added raw, so that it becomes a nested array and not a quoted string.
    for (int i = 0; i < kHundredTables; ++i) {
        JsonStringBuilder table(true);
        table.AddIntItemsFrom(hundred[i]);
        json.AddRawValue(HundredKey(i).c_str(), table.Finish());
    }
    JsonStringBuilder grid(true);
    grid.AddIntItemsFrom(digitHandset);
    json.AddRawValue("digitHandset", grid.Finish());
    return json.Finish();
}

// The valid flag is not compared, so a section that failed its checks can equal a valid one.
// Tables are compared cell by cell with their lengths, including those not in use, so a difference
// there counts as a change. A value added to the section needs a line here too, or a change to it
// goes unnoticed.
bool ApiUkdSettings::Equals(const ApiUkdSettings& other) const {
    for (int i = 0; i < kHundredTables; ++i) {
        if (hundred[i] != other.hundred[i]) {
            return false;
        }
    }
    return mode == other.mode && kkmtype == other.kkmtype && digitHandset == other.digitHandset &&
           analogLineVoltageIdle == other.analogLineVoltageIdle &&
           analogLineVoltageLifted == other.analogLineVoltageLifted &&
           analogLineVoltageButtonPressed == other.analogLineVoltageButtonPressed &&
           digiLineVoltageLifted == other.digiLineVoltageLifted &&
           digiLineTimingsStartMs == other.digiLineTimingsStartMs &&
           digiLineTimingsStopMs == other.digiLineTimingsStopMs &&
           digiLineTimingsCountPulse0Us == other.digiLineTimingsCountPulse0Us &&
           digiLineTimingsCountPulse1Us == other.digiLineTimingsCountPulse1Us &&
           digiLineTimingsButtonPressPulseMs == other.digiLineTimingsButtonPressPulseMs &&
           kkmTimingsStartMs == other.kkmTimingsStartMs &&
           kkmTimingsStopMs == other.kkmTimingsStopMs &&
           kkmTimingsCountPulse0Us == other.kkmTimingsCountPulse0Us &&
           kkmTimingsCountPulse1Us == other.kkmTimingsCountPulse1Us &&
           ringVolume == other.ringVolume && ringType == other.ringType;
}
