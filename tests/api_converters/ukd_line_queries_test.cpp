// What the handset line record answers: which apartment numbers the line reaches, and what a
// measured line voltage means on an analog or a digital line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/converters/ApiUkdSettings.h"

namespace {

// The volts of a raw value as a text that reads back to the very same float.
std::string VoltsText(uint32_t raw) {
    char text[32];
    // Nine significant digits tell any two floats apart, so a threshold case lands exactly on its
    // threshold and not a hair beside it.
    snprintf(text, sizeof text, "%.9g", static_cast<double>(RawUnitsToVolts(raw)));
    return text;
}

TEST(UkdLineQueriesTest, ApartmentsServedByTheTablesTheModelUses) {
    ApiUkdSettings record;
    record.mode = 1;
    record.kkmtype = 2;  // three tables
    FillKkmHundredTable(record.hundred[0], 1);
    EXPECT_EQ((std::vector<int32_t>{100, 10, 20, 30, 40, 50, 60, 70, 80, 90}),
              std::vector<int32_t>(record.hundred[0].begin(), record.hundred[0].begin() + 10));
    // Index 3 lies beyond the three tables of type 2, so 301 and 400 must be refused although a
    // table holds them.
    FillKkmHundredTable(record.hundred[2], 201);
    FillKkmHundredTable(record.hundred[3], 301);
    // This pair brackets the upper limit: 50000 sits in a table in use and is still refused, while
    // 49999 is served.
    record.hundred[1][5] = 50000;
    record.hundred[1][6] = 49999;
    record.digitHandset[0] = 777;

    const struct {
        int32_t number;
        bool served;
    } analog[] = {{0, false},   {-5, false},    {1, true},     {100, true},
                  {101, false}, {250, true},    {300, true},   {301, false},
                  {400, false}, {50000, false}, {49999, true}, {777, false}};
    for (const auto& c : analog) {
        EXPECT_EQ(c.served, record.ServesApartment(c.number)) << c.number;
    }
    record.kkmtype = 1;
    EXPECT_FALSE(record.ServesApartment(250));
    EXPECT_TRUE(record.ServesApartment(55));
    record.kkmtype = 42;  // no such model: every table
    EXPECT_TRUE(record.ServesApartment(301));

    // Mode 2 looks in digitHandset alone, so 777 becomes reachable and 1, which is held by a
    // hundred table, does not.
    record.mode = 2;
    EXPECT_TRUE(record.ServesApartment(777));
    EXPECT_FALSE(record.ServesApartment(1));
    record.digitHandset = {50000};
    EXPECT_FALSE(record.ServesApartment(50000));
}

TEST(UkdLineQueriesTest, AnalogVoltageAgainstTheThreeThresholds) {
    ApiUkdSettings record;
    record.analogLineVoltageIdle = 531;
    record.analogLineVoltageLifted = 1084;
    record.analogLineVoltageButtonPressed = 1577;
    // Each threshold opens the next band: raw 531 is already "phone down", 1084 "phone up" and
    // 1577 "line not normal". "3.0 V" is roughly 850 raw units, between the first two. Text
    // without a number, nan and a value too large for a float give an empty status.
    const struct {
        std::string volts;
        const char* status;
    } cases[] = {
        {"0", "short circuit"},
        {VoltsText(531), "phone down"},
        {"  3.0 V", "phone down"},
        {VoltsText(1084), "phone up"},
        {VoltsText(1577), "line not normal"},
        {"99", "line not normal"},
        {"", ""},
        {"volts", ""},
        {"nan", ""},
        {"1e60", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, AnalogHandsetStatusFromVoltage(record, c.volts)) << c.volts;
    }
}

TEST(UkdLineQueriesTest, DigitalVoltageHasUpAndDownTheOtherWayRound) {
    ApiUkdSettings record;
    record.digiLineVoltageLifted = VoltsToRawUnits(5.0f);
    // From 2.0 V up to the lifted threshold the phone is up, and just above it the phone is down.
    const struct {
        const char* volts;
        const char* status;
    } cases[] = {{"1.99", "short circuit"}, {"2.0", "phone up"},       {"4.9", "phone up"},
                 {"5.1", "phone down"},     {"11", "line not normal"}, {"x", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, DigitalHandsetStatusFromVoltage(record, c.volts)) << c.volts;
    }
    // Now the phone-up band is empty, and a reading equal to the threshold counts as down.
    record.digiLineVoltageLifted = VoltsToRawUnits(2.0f);
    EXPECT_EQ("phone down", DigitalHandsetStatusFromVoltage(record, "2.0"));
}

}  // namespace
