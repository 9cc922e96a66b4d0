// The handset line record: its broker form with the table checks, the default table fills, and the
// REST form with volts, names, nested tables and tables generated from a range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiUkdSettings.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"

namespace {

// The builder's true flag makes it write an array, so the result can be pasted as a member's value
// in both the broker and the REST bodies.
std::string Numbers(const std::vector<int32_t>& cells) {
    JsonStringBuilder items(true);
    items.AddIntItemsFrom(cells);
    return items.Finish();
}

std::vector<int32_t> Consecutive(int32_t first, int count) {
    std::vector<int32_t> cells;
    for (int i = 0; i < count; ++i) {
        cells.push_back(first + i);
    }
    return cells;
}

// A bare member list without braces or a trailing comma: Broker() puts the braces and the
// separating commas around it, so a member added here must keep the last one free of a comma.
const char kBrokerScalars[] =
    R"("mode":1,"analogLineVoltageIdle":100,"analogLineVoltageLifted":200,)"
    R"("analogLineVoltageButtonPressed":300,"digiLineVoltageLifted":400,)"
    R"("digiLineTimingsStartMs":10,"digiLineTimingsStopMs":10,"digiLineTimingsCountPulse0Us":2,)"
    R"("digiLineTimingsCountPulse1Us":2,"digiLineTimingsButtonPressPulseMs":1,)"
    R"("kkmTimingsStartMs":10,"kkmTimingsStopMs":10,"kkmTimingsCountPulse0Us":2,)"
    R"("kkmTimingsCountPulse1Us":2,"ringVolume":3)";

// The tables text is glued on right after the scalars, so it must be empty or begin with a comma.
// Turning ringType off drops the member altogether, which tests a missing key and not a bad value.
std::string Broker(int kkmtype, const std::string& tables, bool ringType = true) {
    return std::string("{") + kBrokerScalars + ",\"kkmtype\":" + std::to_string(kkmtype) +
           (ringType ? ",\"ringType\":1" : "") + tables + "}";
}

// A REST body with the scalars in range; extra members go in front.
std::string Rest(const std::string& extra, const char* mode = "analog",
                 const char* kkmtype = "km100-7.1", const char* ringVolume = "2",
                 const char* digiLifted = "10") {
    // The extra text must be empty or end with a comma. digiLifted and ringVolume go in unquoted,
    // so "14.4" arrives as a number, while mode and kkmtype arrive as strings. The three analog
    // voltages rise 1, 2, 3 because equal neighbours are refused, and kkm_timings_stop_ms sits
    // right on its upper bound of 3000.
    return std::string("{") + extra + R"("mode":")" + mode + R"(","kkmtype":")" + kkmtype +
           R"(","analog_line_voltage_idle":1,"analog_line_voltage_lifted":2,)"
           R"("analog_line_voltage_button_pressed":3,"digi_line_voltage_lifted":)" +
           digiLifted +
           R"(,"digi_line_timings_start_ms":10,"digi_line_timings_stop_ms":3000,)"
           R"("digi_line_timings_count_pulse0_us":2,"digi_line_timings_count_pulse1_us":40000,)"
           R"("digi_line_timings_button_press_pulse_ms":1,"kkm_timings_start_ms":10,)"
           R"("kkm_timings_stop_ms":3000,"kkm_timings_count_pulse0_us":2,)"
           R"("kkm_timings_count_pulse1_us":40000,"ring_volume":)" +
           ringVolume + "}";
}

// Ends with a comma so that it can be handed to Rest() as the extra members.
std::string Range(int first, int last) {
    return "\"first_location_id\":" + std::to_string(first) +
           ",\"last_location_id\":" + std::to_string(last) + ",";
}

// "kkm_1".."kkm_n" each of ten rows of ten numbers from the given starts.
std::string KkmAddressing(const std::vector<int32_t>& starts, int row3Length = 10) {
    // Row r starts at start + 20 * r, which leaves ten unused numbers after each row. A table from
    // 1 holds 1..10, 21..30 and so on up to 181..190. The gap lets row 3 grow to eleven numbers,
    // 61..71, without running into row 4 at 81, so a row length case fails or passes on its length
    // and not on a repeat.
    JsonStringBuilder tables;
    for (size_t t = 0; t < starts.size(); ++t) {
        JsonStringBuilder rows;
        for (int r = 0; r < 10; ++r) {
            std::string key = "e" + std::to_string(r);
            rows.AddRawValue(key.c_str(),
                             Numbers(Consecutive(starts[t] + 20 * r, r == 3 ? row3Length : 10)));
        }
        std::string key = "kkm_" + std::to_string(t + 1);
        tables.AddRawValue(key.c_str(), rows.Finish());
    }
    return "\"kkm_addressing\":" + tables.Finish() + ",";
}

}  // namespace

// Validity depends on the scalars, the grid and just those hundred tables that the type uses; the
// cases change one of these at a time.
TEST(UkdSettings, BrokerFormChecksTheTablesOfTheType) {
    // The constructor's grid of zeros fails the grid check, so every valid form carries one.
    const std::string table1 = ",\"digitHandset\":[],\"hundred1\":" + Numbers(Consecutive(1, 100));
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // Table 1 holds 1..100 and the second table 100..199, so they share the number 100. Type 2
    // reads both and refuses the record, while type 1 reads the first alone and accepts the very
    // same text. For the unknown type 9 the lone 1 in "hundred8" repeats the 1 of table 1. The
    // grid is checked in analog mode too, and an empty one passes.
    const Case cases[] = {
        {"one table", Broker(1, table1), true},
        {"a cell 0", Broker(1, ",\"hundred1\":" + Numbers({0, 1})), false},
        {"a repeat of table 2 under type 2",
         Broker(2, table1 + ",\"hundred2\":" + Numbers(Consecutive(100, 100))), false},
        {"the same repeat under type 1",
         Broker(1, table1 + ",\"hundred2\":" + Numbers(Consecutive(100, 100))), true},
        {"no table member", Broker(1, ""), false},
        {"no ring type", Broker(1, table1, false), false},
        {"the constructor's zero grid", Broker(1, ",\"hundred1\":[1]"), false},
        {"a grid repeat", Broker(1, ",\"digitHandset\":[5,5]"), false},
        {"an unknown type checks all eight", Broker(9, table1 + ",\"hundred8\":[1]"), false},
    };
    for (const Case& c : cases) {
        // A new record for each case keeps the tables of an earlier text from deciding a later
        // one.
        ApiUkdSettings record;
        record.FromMqttJson(c.text);
        EXPECT_EQ(c.valid, record.IsValid()) << c.name;
    }
    ApiUkdSettings record;
    record.FromMqttJson(Broker(1, table1));
    ApiUkdSettings copy;
    copy.FromMqttJson(record.ToMqttJson());
    EXPECT_TRUE(copy.IsValid());
    EXPECT_TRUE(copy.Equals(record));
    // The valid flag takes no part in Equals, which compares contents. The eighth table does
    // count, although type 1 does not use it.
    copy.valid = false;
    EXPECT_TRUE(copy.Equals(record));
    copy.hundred[7].push_back(0);
    EXPECT_FALSE(copy.Equals(record));
}

TEST(UkdSettings, DefaultFills) {
    std::vector<int32_t> table;
    // The table is ten rows of ten, where the row is the last digit and the column the tens. Cell
    // 10 * r + c holds first - 1 + 10 * c + r, so row 1 reads 1, 11, 21. Cell 0 would come out as
    // first - 1 and holds first + 99 instead, which is why row 0 begins with 100.
    FillKkmHundredTable(table, 1);
    ASSERT_EQ(100u, table.size());
    EXPECT_EQ((std::vector<int32_t>{100, 10, 20, 30, 40, 50, 60, 70, 80, 90}),
              std::vector<int32_t>(table.begin(), table.begin() + 10));
    EXPECT_EQ((std::vector<int32_t>{1, 11, 21, 31, 41, 51, 61, 71, 81, 91}),
              std::vector<int32_t>(table.begin() + 10, table.begin() + 20));
    EXPECT_EQ((std::vector<int32_t>{9, 19, 29, 39, 49, 59, 69, 79, 89, 99}),
              std::vector<int32_t>(table.begin() + 90, table.end()));
    FillKkmHundredTable(table, 65537);  // the start wraps, the cells do not
    EXPECT_EQ(100, table[0]);
    // Here the start fits in 16 bits and is kept, and cell 0 is 65500 + 99 = 65599, above 65535
    // and not cut down.
    FillKkmHundredTable(table, 65500);
    EXPECT_EQ(65599, table[0]);

    std::vector<int32_t> grid;
    // Unlike the hundred tables, the grid wraps its cells at 16 bits: 65530 + 5 is 65535 and the
    // next number is 0.
    FillKkmGrid(grid, 65530);
    ASSERT_EQ(255u, grid.size());
    // Row 0 is cells 0, 17, 34, ... (stored column after column).
    EXPECT_EQ(65535, grid[17 * 5]);
    EXPECT_EQ(0, grid[17 * 6]);
    // The numbers run along rows of 15 while storage runs down columns of 17, so cell 17 * c + r
    // holds first + 15 * r + c. Cell 1 is the start of row 1 and holds 16, cell 17 * 14 ends row 0
    // with 15, and cell 254 is the last of both, 255.
    FillKkmGrid(grid, 1);
    EXPECT_EQ(1, grid[0]);
    EXPECT_EQ(16, grid[1]);
    EXPECT_EQ(15, grid[17 * 14]);
    EXPECT_EQ(255, grid[254]);
}

// Bodies that differ from an accepted one in a single respect, so that each refusal points at one
// rule.
TEST(UkdSettings, RestFormTable) {
    struct Case {
        const char* name;
        std::string body;
        bool accepted;
    };
    // A range is judged by its size and by the whole table it fills. 1..101 is one more than a
    // single table holds, and 1..256 one more than the grid's 255 cells. 49950..49960 is short,
    // but the fill runs on to 50049, past the limit of 50000. A first id without a last one is no
    // range, so even 0 is harmless beside explicit tables. Those need at least ten numbers a row,
    // every table of the type, and no overlap: the tables from 1 and 5 share 5..10. Names are
    // matched by exact case.
    const Case cases[] = {
        {"range 1..100 under km100-7.1", Rest(Range(1, 100)), true},
        {"range 1..101 under km100-7.1", Rest(Range(1, 101)), false},
        {"range 1..800 under kkm-108", Rest(Range(1, 800), "analog", "kkm-108"), true},
        {"range 1..10 digital", Rest(Range(1, 10), "digital"), true},
        {"range 1..256 digital", Rest(Range(1, 256), "digital"), false},
        {"range from 0", Rest(Range(0, 10)), false},
        {"range from 50001", Rest(Range(50001, 50001)), false},
        {"range backwards", Rest(Range(10, 5)), false},
        {"range filling past 50000", Rest(Range(49950, 49960)), false},
        {"digital range filling past 50000", Rest(Range(49900, 49910), "digital"), false},
        {"range of negative numbers", Rest(Range(-1, 5)), false},
        {"lone first id with tables", Rest("\"first_location_id\":0," + KkmAddressing({1})), true},
        {"explicit table", Rest(KkmAddressing({1})), true},
        {"row of nine", Rest(KkmAddressing({1}, 9)), false},
        {"row of eleven", Rest(KkmAddressing({1}, 11)), true},
        {"explicit table with 0", Rest(KkmAddressing({0})), false},
        {"explicit table above 50000", Rest(KkmAddressing({49990})), false},
        {"tables of the type overlap", Rest(KkmAddressing({1, 5, 1000}), "analog", "km100-7.3"),
         false},
        {"a missing table of the type", Rest(KkmAddressing({1, 1000}), "analog", "km100-7.3"),
         false},
        {"no tables at all", Rest(""), true},
        {"digi lifted 14.4", Rest("", "analog", "km100-7.1", "2", "14.4"), true},
        {"digi lifted 14.5", Rest("", "analog", "km100-7.1", "2", "14.5"), false},
        {"digi lifted 0", Rest("", "analog", "km100-7.1", "2", "0"), false},
        {"ring volume 7", Rest("", "analog", "km100-7.1", "7"), false},
        {"ring volume -1", Rest("", "analog", "km100-7.1", "-1"), false},
        {"ring volume 6", Rest("", "analog", "km100-7.1", "6"), true},
        {"mode Analog", Rest("", "Analog"), false},
        {"unknown type", Rest("", "analog", "km100"), false},
        {"ring type 4", Rest("\"ring_type\":4,"), false},
        {"ring type text", Rest("\"ring_type\":\"1\","), false},
        {"equal idle and lifted",
         Rest("").replace(Rest("").find("\"analog_line_voltage_lifted\":2"), 30,
                          "\"analog_line_voltage_lifted\":1"),
         false},
        {"timing above its bound",
         Rest("").replace(Rest("").find("\"kkm_timings_stop_ms\":3000"), 26,
                          "\"kkm_timings_stop_ms\":3001"),
         false},
    };
    // The record is new each time, so the body without tables is judged against the constructor's
    // tables and not against those of the case before.
    for (const Case& c : cases) {
        ApiUkdSettings record;
        EXPECT_EQ(c.accepted, record.FromRestJson(c.body)) << c.name;
    }
}

TEST(UkdSettings, RangeFillsAndRestRoundTrip) {
    ApiUkdSettings record;
    // The sevens are planted in a table that type km100-7.1 does not use, to show that a range
    // resets it to zeros.
    record.hundred[1].assign(100, 7);
    ASSERT_TRUE(record.FromRestJson(Rest(Range(1, 100))));
    std::vector<int32_t> expected;
    FillKkmHundredTable(expected, 1);
    EXPECT_EQ(expected, record.hundred[0]);
    EXPECT_EQ(std::vector<int32_t>(100, 0), record.hundred[1]);
    EXPECT_EQ(std::vector<int32_t>(255, 0), record.digitHandset);
    EXPECT_EQ(0, record.ringType);  // a new record starts at 0

    ApiUkdSettings eight;
    // The last id limits what is accepted, not what is filled: 1..10 still fills all eight tables,
    // with 1..100 in the first and 701..800 in the eighth.
    ASSERT_TRUE(eight.FromRestJson(Rest(Range(1, 10), "analog", "kkm-108")));
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(1 + 100 * t, eight.hundred[t][10]) << t;  // row 1 starts with the first number
    }

    ApiUkdSettings digital;
    // In digital mode the same two ids fill the grid, in the layout FillKkmGrid gives from the
    // first id.
    ASSERT_TRUE(digital.FromRestJson(Rest(Range(1, 10), "digital")));
    std::vector<int32_t> grid;
    FillKkmGrid(grid, 1);
    EXPECT_EQ(grid, digital.digitHandset);

    ApiUkdSettings lifted;
    ASSERT_TRUE(lifted.FromRestJson(Rest("", "analog", "km100-7.1", "2", "14.4")));
    // 4087 units for 14.4 V is about 283.8 a volt, so 1 V stored as 283 shows that the fraction is
    // dropped and not rounded.
    EXPECT_EQ(4087u, lifted.digiLineVoltageLifted);
    EXPECT_EQ(283u, lifted.analogLineVoltageIdle);

    // GET of a km100-7.3 record shows three tables with volts of two decimals.
    ApiUkdSettings three;
    ASSERT_TRUE(three.FromRestJson(Rest(Range(1, 300), "analog", "km100-7.3")));
    RequestParams form(three.ToRestJson(false));
    RequestParams tables;
    ASSERT_TRUE(form.GetParams("kkm_addressing", tables));
    // The number of tables shown follows the type: three here, although the record holds eight.
    EXPECT_EQ(3u, tables.values.size());
    // RequestParams keeps the raw JSON text of a member, so a string is compared with its quotes
    // and a number without.
    EXPECT_EQ("\"km100-7.3\"", form.values["kkmtype"]);
    const std::string text = three.ToRestJson(false);
    // 283 units are slightly less than 1 V, about 0.997, and show as 1.00 after rounding to two
    // decimals. Reading 1.00 gives 283 again, which is what lets the round trip below compare
    // equal.
    EXPECT_NE(std::string::npos, text.find(R"("analog_line_voltage_idle":1.00,)")) << text;
    EXPECT_NE(std::string::npos, text.find(R"("digi_line_voltage_lifted":10.00,)")) << text;
    EXPECT_EQ("2", form.values["ring_volume"]);
    EXPECT_EQ("3000", form.values["kkm_timings_stop_ms"]);
    EXPECT_EQ("[201,211,221,231,241,251,261,271,281,291]",
              RequestParams::FromMember(tables, "kkm_3").values["e1"]);
    // The grid is always shown and checked when read back, so it must hold numbers to round-trip.
    FillKkmGrid(three.digitHandset, 1000);
    ApiUkdSettings back;
    ASSERT_TRUE(back.FromRestJson(three.ToRestJson(false)));
    EXPECT_TRUE(back.Equals(three));
    // The short form carries only the addressing of the record's mode. form was taken before the
    // grid was filled, but the hundred tables have not changed since, so its text still fits.
    EXPECT_EQ(R"({"kkm_addressing":)" + form.values["kkm_addressing"] + "}",
              three.ToRestJson(true));
    EXPECT_EQ(1u, RequestParams(digital.ToRestJson(true)).values.count("digit_addressing"));
}

TEST(UkdSettings, RestFormOfOddRecordsReadsNothingPastTheEnd) {
    ApiUkdSettings record;
    // Neither code has a name, so both show as empty strings, and the unknown type falls back to
    // showing all eight tables.
    record.mode = 7;
    record.kkmtype = 12;
    // Fifteen cells fill row e0 and half of e1; the rows after that must come out empty and not
    // read beyond the vector.
    record.hundred[0].assign(15, 4);
    record.digitHandset.assign(20, 9);
    RequestParams form(record.ToRestJson(false));
    EXPECT_EQ("\"\"", form.values["mode"]);
    EXPECT_EQ("\"\"", form.values["kkmtype"]);
    RequestParams tables;
    ASSERT_TRUE(form.GetParams("kkm_addressing", tables));
    EXPECT_EQ(8u, tables.values.size());
    RequestParams first = RequestParams::FromMember(tables, "kkm_1");
    EXPECT_EQ("[4,4,4,4,4]", first.values["e1"]);
    EXPECT_EQ("[]", first.values["e2"]);
    RequestParams grid = RequestParams::FromMember(form, "digit_addressing");
    // Each grid member is a run of 17 stored cells, counted from "1". Twenty cells fill "1" and
    // leave cells 17 to 19 for "2".
    EXPECT_EQ("[9,9,9]", grid.values["2"]);
    EXPECT_EQ("[]", grid.values["15"]);
    // With an unknown mode the short form has no addressing to choose, so it stays an empty
    // object.
    EXPECT_EQ("{}", record.ToRestJson(true));
}
