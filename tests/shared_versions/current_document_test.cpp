// The current settings document: built from a record, written back into one, key by key at the
// places of the layout table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/shared_versions/CurrentLayout.h"
#include "tests/support/LogCapture.h"

using namespace current_layout;

namespace {

// The record a model fresh from Create writes over 0xAA, by the layout table.
Record ZeroWritten() {
    return layout_rows::ZeroWritten(kRows, kRecordSize);
}

// Offsets where two records differ, for a readable failure.
std::vector<int> Differences(const Record& a, const Record& b) {
    std::vector<int> at;
    // The bound comes from a alone, so b must be at least as long; the tests here compare records
    // of kRecordSize bytes.
    for (size_t i = 0; i < a.size() && at.size() < 20; ++i) {
        if (a[i] != b[i]) {
            at.push_back(static_cast<int>(i));
        }
    }
    return at;
}

// An ASSERT in a helper leaves only the helper: after a missing key the remaining rows are
// skipped, but the calling test runs on.
void ExpectValuesOf(const Record& record, const rapidjson::Document& doc) {
    // Lends its allocator to the expected values, so it has to outlive them.
    rapidjson::Document scratch;
    for (const Row& row : kRows) {
        const rapidjson::Value* value = rapidjson::Pointer(row.pointer).Get(doc);
        ASSERT_NE(value, nullptr) << row.pointer;
        rapidjson::Value expected = Expected(row, record, scratch.GetAllocator());
        // Comparing JSON text ignores whether a number is held as signed or unsigned, and a
        // failure prints both values.
        EXPECT_EQ(Text(*value), Text(expected)) << row.pointer;
    }
}

TEST(CurrentSettingsDocument, CreateGivesTheSectionsInOrderWithTheValuesOfAZeroRecord) {
    auto model = Created();
    rapidjson::Document doc = Document(*model);
    ASSERT_TRUE(doc.IsObject());

    // Members are collected in document order, so a swapped, missing or repeated section fails as
    // well.
    std::vector<std::string> sections;
    for (auto& member : doc.GetObject()) {
        sections.push_back(member.name.GetString());
    }
    EXPECT_EQ(sections,
              std::vector<std::string>(std::begin(kSectionOrder), std::end(kSectionOrder)));

    // Leaves reports an array of numbers or an empty array as one pointer, which is why a table
    // such as hundred8 matches a single row. The rows must stand in document order for the lists
    // to be equal.
    std::vector<std::string> leaves;
    Leaves(doc, "", leaves);
    std::vector<std::string> keys;
    for (const Row& row : kRows) {
        keys.push_back(row.pointer);
    }
    EXPECT_EQ(leaves, keys);

    // Numbers 0, texts empty, flags false, channel ids 1-3, tables of their record counts.
    ExpectValuesOf(Record(kRecordSize, 0), doc);
    // In a zero record the events text is empty and the area is 0 x 0, giving (0 + 7) / 8 = 0
    // bitmask bytes, so both arrays are empty while the fixed tables below keep their full length.
    EXPECT_EQ(Text(*rapidjson::Pointer("/photo_events/photoEvents").Get(doc)), "[]");
    EXPECT_EQ(Text(*rapidjson::Pointer("/motion_detection/areaBitmask").Get(doc)), "[]");
    EXPECT_EQ(rapidjson::Pointer("/ukd_device/hundred8").Get(doc)->Size(), 100u);
    EXPECT_EQ(rapidjson::Pointer("/ukd_device/digitHandset").Get(doc)->Size(), 255u);
}

TEST(CurrentSettingsDocument, CreatedModelWritesZerosAndLeavesUncoveredBytesAlone) {
    auto model = Created();
    bool ok = false;
    const Record out = Written(*model, &ok);
    ASSERT_TRUE(ok);
    const Record expected = ZeroWritten();
    EXPECT_EQ(Differences(out, expected), std::vector<int>{});

    // Building the string stops at the first zero byte, so this checks the terminator along with
    // the text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&out[11428])), "{\"photoEvents\":[]}");
    // These offsets are written out by hand, so they still catch a mistake made in the layout
    // table itself.
    for (int at : {1032, 1033, 1034, 1035, 15486, 15487, 19117, 19119}) {
        EXPECT_EQ(out[at], kFill) << at;
    }
    // The broker-rights entries between "motion_detection" and "ble_settings".
    EXPECT_EQ(std::count(&out[18424], &out[19104], kFill), 680);
    // All 96 bitmask bytes are cleared, although the created model's array is empty.
    EXPECT_EQ(std::count(&out[18326], &out[18422], 0), 96);
    // After a text's zero byte.
    EXPECT_EQ(out[0], 0);
    // An empty text writes only its terminator; the rest of the field keeps the old bytes.
    EXPECT_EQ(out[1], kFill);
}

TEST(CurrentSettingsDocument, ModelFromARecordReadsEveryKeyAndWritesTheSameBytes) {
    const Record record = DistinctRecord();
    SettingsModelV10250214 model(record.data());
    ExpectValuesOf(record, Document(model));

    bool ok = false;
    const Record out = Written(model, &ok);
    ASSERT_TRUE(ok);
    // The whole record can be compared, gaps included, because DistinctRecord and Written both
    // start from 0xAA.
    EXPECT_EQ(Differences(out, record), std::vector<int>{});

    // Writing does not change the model: a second write gives the same bytes.
    EXPECT_EQ(Written(model), out);
}

// Single places of the record and the value the model reads from them.
TEST(CurrentSettingsDocument, ValuesComeFromTheirPlacesAndWidths) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, uint8_t>> bytes;
        const char* pointer;
        // JSON text, so an expected string carries its quotes.
        const char* value;
    };
    // Neighbouring bytes are set so that a wrong place or width changes the result. 0x01, 0x02
    // read as 1 + 2 * 256 = 513, with 0x09 and 0x0F on either side to be ignored; 0x2C gives 44,
    // where a wider read would give 300. Area 20 x 10 needs 25 bytes, so index 24 is the last; 100
    // x 100 would need 1250 but is capped at 96, and index 95 lies at 18326 + 95 = 18421.
    const Case cases[] = {
        {"odd 16-bit place",
         {{15737, 0x01}, {15738, 0x02}, {15736, 0x09}, {15739, 0x0F}},
         "/ukd_device/analogLineVoltageIdle",
         "513"},
        {"table element", {{15766, 0x34}, {15767, 0x12}}, "/ukd_device/hundred1/0", "4660"},
        {"last table element",
         {{17874, 0xFF}, {17875, 0xFF}},
         "/ukd_device/digitHandset/254",
         "65535"},
        {"lowest byte of 32 bits",
         {{15561, 0x2C}, {15562, 0x01}},
         "/app_audio/ukdEchoCompensation",
         "44"},
        {"signed 32 bits",
         {{2084, 0xFE}, {2085, 0xFF}, {2086, 0xFF}, {2087, 0xFF}},
         "/video/brc",
         "-2"},
        {"one-byte signed", {{10832, 0xF0}}, "/wiegand_reader/typeWiegand", "240"},
        {"flag byte", {{19115, 0x05}}, "/ble_settings/translate_only_uid", "true"},
        {"text without a zero byte", {}, "/syslog/protocol", "\"udp\""},
        {"area 20 x 10", {{18324, 20}, {18325, 10}}, "/motion_detection/areaBitmask/24", "0"},
        {"area 100 x 100",
         {{18324, 100}, {18325, 100}, {18421, 7}},
         "/motion_detection/areaBitmask/95",
         "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record record(kRecordSize, 0);
        for (auto& [at, byte] : c.bytes) {
            record[at] = byte;
        }
        // Four characters with no terminator among them: the model must cut the text to three and
        // drop the X.
        if (std::string(c.pointer) == "/syslog/protocol") {
            std::memcpy(&record[12708], "udpX", 4);
        }
        SettingsModelV10250214 model(record.data());
        rapidjson::Document doc = Document(model);
        // Get returns null for an index past the array's end, so the element cases also prove a
        // minimum length.
        const rapidjson::Value* value = rapidjson::Pointer(c.pointer).Get(doc);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(Text(*value), c.value);
    }

    // An element lookup cannot show that an array is too long, so the exact sizes are checked
    // here: 25 for 200 bits, then the cap of 96.
    Record record(kRecordSize, 0);
    record[kAreaWidth] = 20;
    record[kAreaHeight] = 10;
    EXPECT_EQ(Document(*std::make_unique<SettingsModelV10250214>(
                  record.data()))["motion_detection"]["areaBitmask"]
                  .Size(),
              25u);
    record[kAreaWidth] = 100;
    record[kAreaHeight] = 100;
    EXPECT_EQ(Document(*std::make_unique<SettingsModelV10250214>(
                  record.data()))["motion_detection"]["areaBitmask"]
                  .Size(),
              96u);
}

TEST(CurrentSettingsDocument, PhotoEventsComeFromTheTextInTheirBlock) {
    // Expected results are written by hand because layout_rows::Expected calls GetInt on the
    // entries and cannot handle the string one. Text that is empty or cut short gives an empty
    // list, and one entry of the wrong type discards the valid 3 before it too.
    const struct {
        const char* block;
        const char* events;
    } cases[] = {
        {"{\"photoEvents\":[3,5]}", "[3,5]"},
        {"", "[]"},
        {"{\"photoEvents\":[3,", "[]"},
        {"{\"photoEvents\":[3,\"x\"]}", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        Record record(kRecordSize, 0);
        // Copies no terminator; the zero-filled record supplies it.
        std::memcpy(&record[11428], c.block, strlen(c.block));
        SettingsModelV10250214 model(record.data());
        EXPECT_EQ(Text(Document(model)["photo_events"]["photoEvents"]), c.events);
    }
}

}  // namespace
