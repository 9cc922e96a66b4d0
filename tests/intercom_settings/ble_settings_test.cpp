/*
 * Follows the BLE settings from JSON through the model into the packed block and back, with the
 * nested distance object carried along. The tests fix which JSON members may be left out, the
 * limits of the trigger level and the exact log lines for a change. The distance pair follows its
 * own logging rule: a change in one of its fields reports both.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/BleSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "tests/support/LogCapture.h"

namespace {

// Members stand in the order in which the model writes them, because the round trip compares whole
// strings. Only button_enable keeps its default, and -90 is the lowest level the rules allow.
const char* const kSetJson =
    "{\"enable\":true,\"button_enable\":false,\"app_enable\":true,"
    "\"distance\":{\"enable\":true,\"triggered_rssi\":-90},\"translate_only_uid\":true,"
    "\"reverse_data_order_uid\":true}";

TEST(BleSettingsModel, DefaultsWriteTheSectionJson) {
    BleSettingsModel model;
    EXPECT_EQ(
        "{\"enable\":false,\"button_enable\":false,\"app_enable\":false,"
        "\"distance\":{\"enable\":false,\"triggered_rssi\":-48},\"translate_only_uid\":false,"
        "\"reverse_data_order_uid\":false}",
        JsonText(model));
}

TEST(BleSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    BleSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(kSetJson, -1));
    ASSERT_TRUE(CheckModelRules(model));

    BleBlock block;
    // With every byte preset to 0xAB, a flag that reads 0 or 1 must have been written by CloneTo,
    // including the false button_enable, while both reserved areas must come out untouched.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    EXPECT_EQ(1, block.enable);
    EXPECT_EQ(0, block.button_enable);
    EXPECT_EQ(1, block.app_enable);
    EXPECT_EQ(1, block.distance.enable);
    EXPECT_EQ(-90, +block.distance.triggered_rssi);
    EXPECT_EQ(1, block.translate_only_uid);
    EXPECT_EQ(1, block.reverse_data_order_uid);
    for (uint8_t byte : block.reserved1) {
        EXPECT_EQ(0xAB, byte);
    }
    for (uint8_t byte : block.reserved2) {
        EXPECT_EQ(0xAB, byte);
    }

    BleSettingsModel reread(&block);
    EXPECT_EQ(kSetJson, JsonText(reread));
    BleBlock copy;
    // The copy starts from the first block so that its reserved bytes match. CloneTo leaves those
    // alone, and without this step the memcmp over the whole struct would compare uninitialised
    // bytes.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(reread.CloneTo(&copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(BleSettingsModel, OptionalMembersKeepTheDefaultsOfTheSet) {
    // Only the two uid flags may be absent. Leaving out enable, the distance object or
    // triggered_rssi inside it makes the parse fail.
    const struct {
        const char* text;
        bool parses;
    } cases[] = {
        {"{\"enable\":true,\"button_enable\":true,\"app_enable\":true,"
         "\"distance\":{\"enable\":true,\"triggered_rssi\":-40}}",
         true},
        {"{\"button_enable\":true,\"app_enable\":true,"
         "\"distance\":{\"enable\":true,\"triggered_rssi\":-40}}",
         false},
        {"{\"enable\":true,\"button_enable\":true,\"app_enable\":true}", false},
        {"{\"enable\":true,\"button_enable\":true,\"app_enable\":true,"
         "\"distance\":{\"enable\":true}}",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BleSettingsModel model;
        LogCapture capture;
        ASSERT_EQ(c.parses, model.FromJsonString(c.text, -1));
        // After a failed parse there are no values to rely on, so the block is checked for the
        // accepted text only.
        if (!c.parses) {
            continue;
        }
        BleBlock block;
        // Filling with 1 makes the default visible: the absent uid flags read 0 only if CloneTo
        // really writes false. A zeroed block would pass even if they were skipped.
        std::memset(&block, 1, sizeof(block));
        ASSERT_TRUE(model.CloneTo(&block));
        EXPECT_EQ(0, block.translate_only_uid);
        EXPECT_EQ(0, block.reverse_data_order_uid);
        EXPECT_EQ(-40, +block.distance.triggered_rssi);
    }
}

TEST(BleSettingsModel, TriggerLevelLimits) {
    // The level may run from -90 to -36, both included. Zero is refused too, so it cannot serve as
    // an unset value.
    const struct {
        int rssi;
        bool valid;
    } cases[] = {{-91, false}, {-90, true}, {-48, true}, {-36, true}, {-35, false}, {0, false}};
    for (const auto& c : cases) {
        BleSettingsModel model;
        model.distanceModel->triggered_rssi->value = c.rssi;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model)) << c.rssi;
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(BleSettingsModel, ChangeLinesShowTheDistancePairTogether) {
    BleSettingsModel old;
    {
        // Two equal models log nothing, not even the distance pair.
        BleSettingsModel same;
        LogCapture capture;
        same.LogChanges(old);
        EXPECT_TRUE(capture.Lines().empty());
    }
    BleSettingsModel rssiOnly;
    // Only the level changes, yet the pair is logged together, which is why enable appears with
    // false as both old and new value.
    rssiOnly.distanceModel->triggered_rssi->value = -60;
    LogCapture capture;
    rssiOnly.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Ble, distance, field: enable, old value:false, new value:false",
                  "[I] Ble, distance, field: triggered_rssi, old value:-48, new value:-60"}),
              capture.Lines());

    BleSettingsModel all;
    ASSERT_TRUE(all.FromJsonString(kSetJson, -1));
    // The same capture is still running and holds the two lines from above; they would otherwise
    // count towards the next comparison.
    capture.Clear();
    // Outside the distance pair only changed fields are logged, so button_enable, false on both
    // sides, has no line. The distance lines come last.
    all.LogChanges(old);
    EXPECT_EQ((std::vector<std::string>{
                  "[I] Ble, field: app_enable, old value:false, new value:true",
                  "[I] Ble, field: enable, old value:false, new value:true",
                  "[I] Ble, field: translate_only_uid, old value:false, new value:true",
                  "[I] Ble, field: reverse_data_order_uid, old value:false, new value:true",
                  "[I] Ble, distance, field: enable, old value:false, new value:true",
                  "[I] Ble, distance, field: triggered_rssi, old value:-48, new value:-90"}),
              capture.Lines());
}

}  // namespace
