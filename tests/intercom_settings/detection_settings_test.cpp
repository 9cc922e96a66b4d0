/*
 * Tests the face detection and motion detection models along one path: JSON is parsed,
 * CheckModelRules accepts or refuses the values, the model is written to a fixed block, and a
 * model built from that block prints its JSON again. Parsing refuses a face section that lacks a
 * required member, while ranges and sums are left to the rule check. LogChanges, called on the new
 * model with the old one as argument, must list changed fields in a fixed order without showing
 * the token. The motion tests build much of their input with MaskJson and MotionJson.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "json/IntArray.h"
#include "json/JsonText.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/MotionDetectionSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Copies the four bytes out instead of casting the pointer, which keeps the read valid for any
// alignment and block type. At least four bytes must remain from offset on, and the value is read
// in the machine's own byte order.
int32_t Int32At(const void* block, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(block) + offset, sizeof value);
    return value;
}

const char kFaceDefaults[] =
    "{\"address\":\"\",\"reservedAddress\":\"\",\"request\":\"\",\"token\":\"\",\"threshold\":0,"
    "\"outMargin\":0,\"minDimension\":0,\"maxDimension\":0,\"facePresenceTime\":0,"
    "\"recAreaTop\":0,\"recAreaBottom\":0,\"recAreaLeft\":0,\"recAreaRight\":0,"
    "\"livenessFrameNum\":0,\"frameInterval\":0,\"detectionMode\":0,\"rectImageFormat\":0}";

// The same JSON is built once per key with that key left out. Parsing must still succeed for the
// four optional members and fail for the other 13, so a member cannot become required or optional
// unnoticed.
TEST(FaceDetectionSettingsModel, DefaultsAndTheMembersASetMayLeaveOut) {
    FaceDetectionSettingsModel fromNull(nullptr);
    FaceDetectionSettingsModel plain;
    EXPECT_EQ(kFaceDefaults, JsonText(fromNull));
    EXPECT_EQ(kFaceDefaults, JsonText(plain));
    EXPECT_TRUE(CheckModelRules(plain));

    // Every member but one, in the model's order.
    const std::vector<std::string> keys = {"address",       "reservedAddress",  "request",
                                           "token",         "threshold",        "outMargin",
                                           "minDimension",  "maxDimension",     "facePresenceTime",
                                           "recAreaTop",    "recAreaBottom",    "recAreaLeft",
                                           "recAreaRight",  "livenessFrameNum", "frameInterval",
                                           "detectionMode", "rectImageFormat"};
    const std::vector<std::string> optional = {"reservedAddress", "request", "threshold",
                                               "outMargin"};
    for (const std::string& missing : keys) {
        SCOPED_TRACE(missing);
        std::string json = "{";
        for (const std::string& key : keys) {
            if (key == missing) {
                continue;
            }
            // Length 1 means that only the opening brace is there, so no comma goes before the
            // member. Going by the position in keys instead would go wrong when the first key is
            // the one left out.
            json += (json.size() > 1 ? ",\"" : "\"") + key + "\":";
            json +=
                key == "address" || key == "reservedAddress" || key == "request" || key == "token"
                    ? "\"v\""
                    : "1";
        }
        json += "}";
        FaceDetectionSettingsModel model;
        const bool isOptional =
            std::find(optional.begin(), optional.end(), missing) != optional.end();
        LogCapture capture;
        EXPECT_EQ(isOptional, model.FromJsonString(json.c_str(), -1));
    }
}

// Each row starts from the default model, whose numbers are 0, and changes only the fields its
// rule looks at. Top plus bottom, and left plus right, may reach 95 and no more. The upper limits
// are inclusive: minDimension 450 passes and 451 fails.
TEST(FaceDetectionSettingsModel, Checks) {
    struct Case {
        const char* what;
        bool valid;
        void (*set)(FaceDetectionSettingsModel&);
    };
    const Case cases[] = {
        {"top 50 bottom 46", false,
         [](FaceDetectionSettingsModel& m) {
             // 50 + 46 = 96 is refused, while 50 + 45 = 95 in the next row is taken, so the limit
             // lies on the sum.
             m.recAreaTop->value = 50;
             m.recAreaBottom->value = 46;
         }},
        {"top 50 bottom 45", true,
         [](FaceDetectionSettingsModel& m) {
             m.recAreaTop->value = 50;
             m.recAreaBottom->value = 45;
         }},
        {"left 95 right 1", false,
         [](FaceDetectionSettingsModel& m) {
             m.recAreaLeft->value = 95;
             m.recAreaRight->value = 1;
         }},
        {"left 95", true, [](FaceDetectionSettingsModel& m) { m.recAreaLeft->value = 95; }},
        {"right 96", false, [](FaceDetectionSettingsModel& m) { m.recAreaRight->value = 96; }},
        {"top -1 bottom 96", false,
         [](FaceDetectionSettingsModel& m) {
             // The sum is 95 and would pass, so this row is refused only if each side is also
             // checked on its own.
             m.recAreaTop->value = -1;
             m.recAreaBottom->value = 96;
         }},
        {"bottom -1", false, [](FaceDetectionSettingsModel& m) { m.recAreaBottom->value = -1; }},
        // The narrower of the two ranges the REST API and the section give.
        {"threshold 95", true, [](FaceDetectionSettingsModel& m) { m.threshold->value = 95; }},
        {"threshold 96", false, [](FaceDetectionSettingsModel& m) { m.threshold->value = 96; }},
        {"threshold -1", false, [](FaceDetectionSettingsModel& m) { m.threshold->value = -1; }},
        {"outMargin 101", false, [](FaceDetectionSettingsModel& m) { m.outMargin->value = 101; }},
        {"detectionMode 3", true,
         [](FaceDetectionSettingsModel& m) { m.detectionMode->value = 3; }},
        {"detectionMode 4", false,
         [](FaceDetectionSettingsModel& m) { m.detectionMode->value = 4; }},
        {"rectImageFormat 2", false,
         [](FaceDetectionSettingsModel& m) { m.rectImageFormat->value = 2; }},
        {"minDimension 450", true,
         [](FaceDetectionSettingsModel& m) { m.minDimension->value = 450; }},
        {"minDimension 451", false,
         [](FaceDetectionSettingsModel& m) { m.minDimension->value = 451; }},
        {"maxDimension 640", true,
         [](FaceDetectionSettingsModel& m) { m.maxDimension->value = 640; }},
        {"maxDimension 641", false,
         [](FaceDetectionSettingsModel& m) { m.maxDimension->value = 641; }},
        {"facePresenceTime 11", false,
         [](FaceDetectionSettingsModel& m) { m.facePresenceTime->value = 11; }},
        {"frameInterval -1", false,
         [](FaceDetectionSettingsModel& m) { m.frameInterval->value = -1; }},
        {"frameInterval big", true,
         [](FaceDetectionSettingsModel& m) { m.frameInterval->value = 2147483647; }},
        {"livenessFrameNum 4", false,
         [](FaceDetectionSettingsModel& m) { m.livenessFrameNum->value = 4; }},
        {"livenessFrameNum -1", false,
         [](FaceDetectionSettingsModel& m) { m.livenessFrameNum->value = -1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FaceDetectionSettingsModel model;
        c.set(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        EXPECT_TRUE(capture.Lines().empty());
    }
}

// Reads the block through raw offsets and not through its members, which ties the test to the
// layout. Members swapped or resized in the struct would still survive a plain round trip but fail
// here.
TEST(FaceDetectionSettingsModel, BlockRoundTripAtTheRecordOffsets) {
    const std::string json =
        "{\"address\":\"http://faces:8080\",\"reservedAddress\":\"http://spare\","
        "\"request\":\"/v1/detect\",\"token\":\"t0k3n\",\"threshold\":42,\"outMargin\":50,"
        "\"minDimension\":60,\"maxDimension\":500,\"facePresenceTime\":7,\"recAreaTop\":11,"
        "\"recAreaBottom\":12,\"recAreaLeft\":13,\"recAreaRight\":14,\"livenessFrameNum\":3,"
        "\"frameInterval\":500,\"detectionMode\":2,\"rectImageFormat\":1}";
    FaceDetectionSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));
    FaceDetectionBlock block;
    std::memset(&block, 0xCD, sizeof block);
    ASSERT_TRUE(WriteModelBlock(model, &block));
    const char* bytes = reinterpret_cast<const char*>(&block);
    EXPECT_STREQ("http://faces:8080", bytes);
    EXPECT_STREQ("http://spare", bytes + 256);
    EXPECT_STREQ("/v1/detect", bytes + 512);
    EXPECT_STREQ("t0k3n", bytes + 1024);
    // The numbers follow the four texts, four bytes apart, in an order that differs from the JSON:
    // maxDimension (1288) comes before minDimension (1292), and facePresenceTime (1312) comes
    // after the four recArea values. Sorting the struct to match the JSON would break the record.
    const std::vector<std::pair<size_t, int32_t>> numbers = {
        {1280, 42}, {1284, 50}, {1288, 500}, {1292, 60},  {1296, 11}, {1300, 12}, {1304, 13},
        {1308, 14}, {1312, 7},  {1316, 3},   {1320, 500}, {1324, 2},  {1328, 1}};
    for (const auto& [offset, value] : numbers) {
        EXPECT_EQ(value, Int32At(&block, offset)) << offset;
    }
    FaceDetectionSettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
}

// Address, token, reservedAddress and request come first, then the rest in alphabetical order. The
// token line says only that it changed, as neither its old nor its new text may reach the log.
TEST(FaceDetectionSettingsModel, ChangeLinesInOrderWithTheTokenHidden) {
    FaceDetectionSettingsModel old;
    FaceDetectionSettingsModel now;
    now.address->SetValue("a");
    now.token->SetValue("secret-token");
    now.reservedAddress->SetValue("r");
    now.request->SetValue("q");
    now.detectionMode->value = 3;
    now.facePresenceTime->value = 1;
    now.frameInterval->value = 2;
    now.livenessFrameNum->value = 3;
    now.maxDimension->value = 4;
    now.minDimension->value = 5;
    now.outMargin->value = 6;
    now.recAreaBottom->value = 7;
    now.recAreaLeft->value = 8;
    now.recAreaRight->value = 9;
    now.recAreaTop->value = 10;
    now.rectImageFormat->value = 2;
    now.threshold->value = 11;
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Face detection, field: address, old value:, new value:a",
        "[I] Face detection, field: token, changed",
        "[I] Face detection, field: reservedAddress, old value:, new value:r",
        "[I] Face detection, field: request, old value:, new value:q",
        "[I] Face detection, field: detectionMode, old value:Disabled, new value:By motion",
        "[I] Face detection, field: facePresenceTime, old value:0, new value:1",
        "[I] Face detection, field: frameInterval, old value:0, new value:2",
        "[I] Face detection, field: livenessFrameNum, old value:0, new value:3",
        "[I] Face detection, field: maxDimension, old value:0, new value:4",
        "[I] Face detection, field: minDimension, old value:0, new value:5",
        "[I] Face detection, field: outMargin, old value:0, new value:6",
        "[I] Face detection, field: recAreaBottom, old value:0, new value:7",
        "[I] Face detection, field: recAreaLeft, old value:0, new value:8",
        "[I] Face detection, field: recAreaRight, old value:0, new value:9",
        "[I] Face detection, field: recAreaTop, old value:0, new value:10",
        "[I] Face detection, field: rectImageFormat, old value:BITMAP24, new value:??",
        "[I] Face detection, field: threshold, old value:0, new value:11",
    };
    EXPECT_EQ(expected, capture.Lines());
    capture.Clear();
    old.LogChanges(old);
    EXPECT_TRUE(capture.Lines().empty());
}

// Builds a JSON array of consecutive numbers, so an entry's position can be told from its value:
// count 3 gives [1,2,3], and count 0 gives [].
std::string MaskJson(size_t count, int first = 1) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) {
        text += (i ? "," : "") + std::to_string(first + static_cast<int>(i));
    }
    return text + "]";
}

// Grid and mask length are independent, so a caller can ask for a mask too short or too long for
// its grid. The members stand in the order the model writes them, which the comparison with
// JsonText in the block test relies on.
std::string MotionJson(int width, int height, size_t maskEntries) {
    return "{\"minObjSizeDay\":20,\"minObjSizeNight\":20,\"sensitivityDay\":5,"
           "\"sensitivityNight\":5,\"areaWidth\":" +
           std::to_string(width) + ",\"areaHeight\":" + std::to_string(height) +
           ",\"areaBitmask\":" + MaskJson(maskEntries) + "}";
}

TEST(MotionDetectionSettingsModel, Defaults) {
    const char* const expected =
        "{\"minObjSizeDay\":20,\"minObjSizeNight\":20,\"sensitivityDay\":5,"
        "\"sensitivityNight\":5,\"areaWidth\":1,\"areaHeight\":1,\"areaBitmask\":[1]}";
    MotionDetectionSettingsModel fromNull(nullptr);
    MotionDetectionSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    EXPECT_TRUE(CheckModelRules(plain));
}

// The mask needs width * height bits rounded up to whole bytes: 32 x 24 is 768 bits or 96 bytes, 3
// x 3 is 9 bits or 2 bytes. Extra entries are allowed, so 100 passes where 96 are needed. 33 x 1
// with 5 entries and 1 x 25 with 4 have enough bytes and fail on the side limits of 32 and 24.
TEST(MotionDetectionSettingsModel, MaskMustCoverTheGrid) {
    struct Case {
        int width, height;
        size_t entries;
        bool valid;
    } const cases[] = {
        {32, 24, 95, false}, {32, 24, 96, true}, {32, 24, 100, true}, {3, 3, 1, false},
        {3, 3, 2, true},     {1, 1, 0, false},   {0, 1, 1, false},    {33, 1, 5, false},
        {1, 0, 1, false},    {1, 25, 4, false},  {1, 24, 3, true},
    };
    for (const Case& c : cases) {
        const std::string json = MotionJson(c.width, c.height, c.entries);
        SCOPED_TRACE(json);
        MotionDetectionSettingsModel model;
        // Parsing takes even a mask that is too short or a side of 0; refusing them is left to
        // CheckModelRules.
        ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
        EXPECT_EQ(c.valid, CheckModelRules(model));
    }
    struct Limit {
        const char* key;
        int passes, fails;
    } const limits[] = {{"minObjSizeDay", 90, 91},
                        {"minObjSizeNight", 90, 91},
                        {"sensitivityDay", 10, 11},
                        {"sensitivityNight", 10, 11}};
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.key);
        for (int value : {l.passes, l.fails}) {
            MotionDetectionSettingsModel model;
            // Only the one member changes.
            std::string full = MotionJson(1, 1, 1);
            const std::string from = "\"" + std::string(l.key) + "\":";
            // Points just behind the key's colon. The old value runs to the next comma, which
            // exists because none of the four keys is the last member: for minObjSizeDay the text
            // 20 becomes 90 and then 91, and the rest stays as it was.
            const size_t at = full.find(from) + from.size();
            full.replace(at, full.find(',', at) - at, std::to_string(value));
            ASSERT_TRUE(model.FromJsonString(full.c_str(), -1)) << full;
            EXPECT_EQ(value == l.passes, CheckModelRules(model)) << full;
        }
    }
}

TEST(MotionDetectionSettingsModel, BlockKeepsNinetySixMaskBytes) {
    MotionDetectionSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(MotionJson(32, 24, 100).c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));
    MotionDetectionBlock block;
    std::memset(&block, 0xCD, sizeof block);
    ASSERT_TRUE(model.CloneTo(&block));
    EXPECT_EQ(32, block.areaWidth);
    EXPECT_EQ(24, block.areaHeight);
    EXPECT_EQ(1, block.areaBitmask[0]);
    // Entries count from 1, so byte 95 holds 96. The model had 100 entries; the last four have no
    // place in the block and are gone when it is read back.
    EXPECT_EQ(96, block.areaBitmask[95]);
    EXPECT_EQ(0xCD, block.reserved[0]);
    EXPECT_EQ(0xCD, block.reserved[1]);
    EXPECT_EQ(MotionJson(32, 24, 96),
              JsonText(*std::make_unique<MotionDetectionSettingsModel>(&block)));

    // A 3 x 3 grid needs two bytes: the rest of the mask is zeroed and not read back. Entries
    // keep their low byte.
    ASSERT_TRUE(model.FromJsonString(
        "{\"minObjSizeDay\":0,\"minObjSizeNight\":90,\"sensitivityDay\":0,\"sensitivityNight\":10,"
        "\"areaWidth\":3,\"areaHeight\":3,\"areaBitmask\":[257,-1]}",
        -1));
    // The block still holds the first mask, so bytes 2 to 95 are 3 to 96 before this call. Finding
    // zeros there shows that CloneTo clears the unused part and leaves no stale cells.
    ASSERT_TRUE(model.CloneTo(&block));
    // 257 is 0x101 and keeps 0x01; -1 has all bits set and keeps 255.
    EXPECT_EQ(1, block.areaBitmask[0]);
    EXPECT_EQ(255, block.areaBitmask[1]);
    for (size_t i = 2; i < 96; ++i) {
        ASSERT_EQ(0, block.areaBitmask[i]) << i;
    }
    MotionDetectionSettingsModel small(&block);
    EXPECT_EQ(
        "{\"minObjSizeDay\":0,\"minObjSizeNight\":90,\"sensitivityDay\":0,\"sensitivityNight\":10,"
        "\"areaWidth\":3,\"areaHeight\":3,\"areaBitmask\":[1,255]}",
        JsonText(small));

    // A grid the record cannot hold is read no further than the block's mask.
    block.areaWidth = 255;
    block.areaHeight = 255;
    // 255 x 255 cells would ask for 8129 bytes. The constructor has to cap the count at the 96 the
    // block holds, since no rule check has seen these sides before it reads.
    MotionDetectionSettingsModel damaged(&block);
    EXPECT_EQ(96u, damaged.areaBitmask->value->items.size());
}

TEST(MotionDetectionSettingsModel, ChangeLinesWithTheMaskAsJson) {
    MotionDetectionSettingsModel old;
    MotionDetectionSettingsModel now;
    ASSERT_TRUE(now.FromJsonString(
        "{\"minObjSizeDay\":21,\"minObjSizeNight\":22,\"sensitivityDay\":6,\"sensitivityNight\":7,"
        "\"areaWidth\":3,\"areaHeight\":3,\"areaBitmask\":[255,1]}",
        -1));
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Motion detection, field: areaHeight, old value:1, new value:3",
        "[I] Motion detection, field: areaWidth, old value:1, new value:3",
        "[I] Motion detection, field: minObjSizeDay, old value:20, new value:21",
        "[I] Motion detection, field: minObjSizeNight, old value:20, new value:22",
        "[I] Motion detection, field: sensitivityDay, old value:5, new value:6",
        "[I] Motion detection, field: sensitivityNight, old value:5, new value:7",
        "[I] Motion detection, field: areaBitmask, old value:[1]",
        "[I] Motion detection, field: areaBitmask, new value:[255,1]",
    };
    EXPECT_EQ(expected, capture.Lines());

    // The longest mask fits its line whole.
    MotionDetectionSettingsModel full;
    ASSERT_TRUE(full.FromJsonString(MotionJson(32, 24, 96).c_str(), -1));
    // Three digits is the longest a mask byte prints, so 96 entries of 255 give the longest text
    // this line can need.
    for (int& entry : full.areaBitmask->value->items) {
        entry = 255;
    }
    capture.Clear();
    full.LogChanges(old);
    // 96 numbers of 3 digits and 95 commas make 383 characters. The string starts as all commas;
    // writing 255 at positions 0, 4, 8 and so on leaves the commas at 3, 7, 11 between them.
    std::string all(96 * 4 - 1, ',');
    for (size_t i = 0; i < 96; ++i) {
        all.replace(i * 4, 3, "255");
    }
    EXPECT_EQ("[I] Motion detection, field: areaBitmask, new value:[" + all + "]",
              capture.Lines().back());
    capture.Clear();
    old.LogChanges(old);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
