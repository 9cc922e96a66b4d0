// The motion detection record: broker form, the area as rows of 0 and 1 both ways, the REST
// body's checks with their detail texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiMotionDetectionSettings.h"

namespace {

// Builds REST bodies from nested helpers, Row inside Area inside Body, and checks how the record
// turns rows of cells into a packed bit mask and back. The first row's length picks the grid: 21
// cells need 12 rows, 12 cells need 21. The broker form carries the mask itself and skips the REST
// bounds. The last test exercises the two row functions alone, where one appends to a shared grid
// and the other cuts rows out of it.
std::string Row(int cells, int value = 1) {
    std::string out = "[";
    for (int i = 0; i < cells; ++i) {
        out += (i ? "," : "") + std::to_string(value);
    }
    return out + "]";
}

// A "motion_area" with rows of the given cells, the first row all active when firstActive.
std::string Area(int rows, int cells, bool firstActive = true, int value = 0) {
    std::string out = "{";
    for (int r = 1; r <= rows; ++r) {
        // The condition covers both parts before the "?", so only row 1 can be forced to 1.
        // Area(12, 21) gives one active row and eleven of 0, while Area(21, 12, true, 1) is all
        // ones.
        out += (r > 1 ? "," : "") + std::string("\"row_") + std::to_string(r) +
               "\":" + Row(cells, r == 1 && firstActive ? 1 : value);
    }
    return out + "}";
}

std::string Body(const std::string& area, int day = 25, int night = 90, int sday = 0,
                 int snight = 10) {
    // The default 90 is the largest size accepted, and 0 and 10 are the two ends of the
    // sensitivity range. An empty area leaves the key out, which differs from sending an empty
    // one.
    std::string out = "{\"minimal_size_of_object_daytime\":" + std::to_string(day) +
                      ",\"minimal_size_of_object_nighttime\":" + std::to_string(night) +
                      ",\"daytime_sensitivity\":" + std::to_string(sday) +
                      ",\"nighttime_sensitivity\":" + std::to_string(snight);
    return out + (area.empty() ? "" : ",\"motion_area\":" + area) + "}";
}

std::vector<int32_t> FirstRowMask() {
    // 21 active cells are 8 + 8 + 5 bits: 255, 255, 31. The grid's 252 cells need 31.5 bytes,
    // rounded up to 32.
    std::vector<int32_t> mask(32, 0);
    mask[0] = mask[1] = 255;
    mask[2] = 31;
    return mask;
}

TEST(ApiMotionDetectionSettingsTest, RestBodyErrors) {
    struct Case {
        std::string body;
        const char* error;
    };
    std::string row3Short = Area(12, 21);
    // 8 is the length of "row_3": with its quotes and colon, so the replacement starts at the
    // opening bracket. The row loses one cell.
    row3Short.replace(row3Short.find("\"row_3\":") + 8, Row(21, 0).size(), Row(20, 0));
    std::string row3Two = Area(12, 21);
    // One further on, past the bracket, is the first cell.
    row3Two.replace(row3Two.find("\"row_3\":") + 9, 1, "2");
    std::string row15Missing = Area(21, 12);
    // The new name has the same length, and the row is still there, but under a key that is not
    // looked up.
    row15Missing.replace(row15Missing.find("\"row_15\""), 8, "\"row_xx\"");
    std::string row2Text = Area(12, 21);
    row2Text.replace(row2Text.find("\"row_2\":") + 8, Row(21, 0).size(), "\"0\"");
    // The order of checks shows in the texts: numbers first, then the type of the area, then the
    // width from row 1, then each row. A row of 20 or 0 cells matches neither grid. Area(11, 21)
    // has the right width and fails only when row 12 is looked for.
    const Case cases[] = {
        {"[1]", "parse error"},
        {"{", "parse error"},
        {"{\"minimal_size_of_object_daytime\":1}", "preset"},
        {Body("", 91), "not valid data"},
        {Body("", 20, 20, 11), "not valid data"},
        {Body("", -1), "not valid data"},
        {Body("", 20, 20, 5, -1), "not valid data"},
        {Body("[]"), "error in 'motion_area'"},
        {Body("\"x\""), "error in 'motion_area'"},
        {Body(Area(12, 20)), "error size of table"},
        {Body("{\"row_1\":[]}"), "error size of table"},
        {Body(row15Missing), "parse error in 'row_15' not expected object"},
        {Body(row3Short), "error in 'row_3' wrong symbol or elements count"},
        {Body(row3Two), "error in 'row_3' wrong symbol or elements count"},
        {Body(row2Text), "parse error in 'row_2' not expected object"},
        {Body("{\"row_1\":\"x\"}"), "parse error in 'row_1' not expected object"},
        {Body(Area(11, 21)), "parse error in 'row_12' not expected object"},
    };
    for (const Case& c : cases) {
        ApiMotionDetectionSettings record;
        // A marker to show whether the text was written. A body with missing keys returns false
        // and leaves it untouched, so callers cannot rely on the text alone.
        std::string error = "preset";
        EXPECT_FALSE(record.FromRestJson(c.body, error)) << c.body;
        EXPECT_EQ(c.error, error) << c.body;
    }
}

TEST(ApiMotionDetectionSettingsTest, RestAreaStoredAsMask) {
    ApiMotionDetectionSettings record;
    std::string error;
    // A thirteenth row is ignored.
    ASSERT_TRUE(record.FromRestJson(Body(Area(13, 21)), error)) << error;
    EXPECT_EQ(21, record.areaWidth);
    EXPECT_EQ(12, record.areaHeight);
    EXPECT_EQ(FirstRowMask(), record.areaBitmask);
    EXPECT_EQ(25, record.minObjSizeDay);
    EXPECT_EQ(90, record.minObjSizeNight);
    EXPECT_EQ(0, record.sensitivityDay);
    EXPECT_EQ(10, record.sensitivityNight);
    EXPECT_EQ(
        "{\"minObjSizeDay\":25,\"minObjSizeNight\":90,\"sensitivityDay\":0,"
        "\"sensitivityNight\":10,\"areaWidth\":21,\"areaHeight\":12,\"areaBitmask\":[255,255,31,"
        "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]}",
        record.ToMqttJson());

    // No area: kept.
    ASSERT_TRUE(record.FromRestJson(Body("", 0, 0, 1, 1), error));
    // The four numbers were replaced, but without "motion_area" the earlier mask stays.
    EXPECT_EQ(FirstRowMask(), record.areaBitmask);

    // 21 rows of 12, all active: cells 252 to 255 stay 0.
    ASSERT_TRUE(record.FromRestJson(Body(Area(21, 12, true, 1)), error));
    EXPECT_EQ(12, record.areaWidth);
    EXPECT_EQ(21, record.areaHeight);
    ASSERT_EQ(32u, record.areaBitmask.size());
    // 252 cells fill 31 numbers with 248 bits. The 4 left over set the low bits of the last one,
    // which gives 15.
    EXPECT_EQ(255, record.areaBitmask[30]);
    EXPECT_EQ(15, record.areaBitmask[31]);
}

TEST(ApiMotionDetectionSettingsTest, RestFormOfTheArea) {
    ApiMotionDetectionSettings record;
    std::string rest = record.ToRestJson();
    // A record that was never read writes sizes of 20, sensitivities of 5 and a fully active area.
    EXPECT_EQ(
        "{\"minimal_size_of_object_daytime\":20,\"minimal_size_of_object_nighttime\":20,"
        "\"daytime_sensitivity\":5,\"nighttime_sensitivity\":5,\"motion_area\":" +
            Area(12, 21, true, 1) + "}",
        rest);
    // Checked after the write, so the record itself must hold the same grid as the text.
    EXPECT_EQ(21, record.areaWidth);
    EXPECT_EQ(12, record.areaHeight);

    record.areaBitmask = FirstRowMask();
    EXPECT_NE(std::string::npos, record.ToRestJson().find(Area(12, 21)));

    // A mask shorter than the grid: the cells it does not cover are 0.
    record.areaBitmask = {255, 255, 255};
    rest = record.ToRestJson();
    EXPECT_NE(std::string::npos,
              rest.find("\"row_2\":[1,1,1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"));
    EXPECT_NE(std::string::npos, rest.find("\"row_12\":" + Row(21, 0)));

    // A 1 x 1 grid other than the default stays 1 x 1.
    record.areaWidth = record.areaHeight = 1;
    // The mask of a single 0 must be written as it is, not replaced by the fully active area.
    record.areaBitmask = {0};
    EXPECT_NE(std::string::npos, record.ToRestJson().find("\"motion_area\":{\"row_1\":[0]}"));
}

TEST(ApiMotionDetectionSettingsTest, BrokerForm) {
    ApiMotionDetectionSettings record;
    const std::string payload =
        "{\"minObjSizeDay\":100,\"minObjSizeNight\":2,\"sensitivityDay\":3,"
        "\"sensitivityNight\":4,\"areaWidth\":21,\"areaHeight\":12,\"areaBitmask\":[1,2,3]}";
    ASSERT_TRUE(record.FromMqttJson(payload));
    EXPECT_EQ(100, record.minObjSizeDay);  // REST bounds do not apply here
    // Three numbers are far fewer than the grid needs, but the list is neither filled up nor
    // refused.
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), record.areaBitmask);
    EXPECT_EQ(payload, record.ToMqttJson());
    EXPECT_FALSE(record.FromMqttJson("{\"minObjSizeDay\":1,\"minObjSizeNight\":2}"));
    EXPECT_FALSE(record.IsValid());
    // The failed read had already overwritten this field, which was 100. After a false return the
    // record is a mix of old and new values.
    EXPECT_EQ(1, record.minObjSizeDay);
    EXPECT_FALSE(record.FromMqttJson(
        "{\"minObjSizeDay\":1,\"minObjSizeNight\":2,\"sensitivityDay\":3,\"sensitivityNight\":4,"
        "\"areaWidth\":21,\"areaHeight\":12,\"areaBitmask\":[1,\"2\"]}"));
}

// The parser appends a row only if it has exactly the given number of cells and each is 0 or 1.
// The three refused calls add nothing, so the grid ends with just the first row.
TEST(ApiMotionDetectionSettingsTest, RowHelpers) {
    std::vector<uint8_t> grid;
    EXPECT_TRUE(MotionAreaRowParser(3, {1, 0, 1}, grid));
    EXPECT_FALSE(MotionAreaRowParser(3, {1, 0}, grid));
    EXPECT_FALSE(MotionAreaRowParser(3, {1, 0, -1}, grid));
    EXPECT_FALSE(MotionAreaRowParser(2, {1, 2}, grid));
    EXPECT_EQ((std::vector<uint8_t>{1, 0, 1}), grid);
    EXPECT_EQ((std::vector<int32_t>{1, 0}), MotionAreaRowSlice(1, 2, grid));
    // Rows count from 1, so row 2 of width 2 covers cells 2 and 3. Cell 2 is 1, and cell 3 lies
    // past the end and reads as 0. Row 5 lies wholly past it.
    EXPECT_EQ((std::vector<int32_t>{1, 0}), MotionAreaRowSlice(2, 2, grid));
    EXPECT_EQ((std::vector<int32_t>{0, 0}), MotionAreaRowSlice(5, 2, grid));
}

}  // namespace
