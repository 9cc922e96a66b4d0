/*
 * Checks the analog audio settings model on its own: its default JSON, the way from JSON through
 * the raw block and back, the limits of its rules, and its change log. The model is filled by
 * FromJsonString or by setting members directly, judged by CheckModelRules and copied out by
 * CloneTo. Log lines are gathered by a LogCapture, which must exist before the call whose lines
 * are wanted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/AnalogAudioSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "tests/support/LogCapture.h"

namespace {

// A null block pointer must give the same defaults as the plain constructor, with the members in
// this exact order.
TEST(AnalogAudioSettingsModel, DefaultsWriteTheSectionJson) {
    const char* const expected =
        "{\"sipMic\":4,\"sipVolume\":15,\"ukdMic\":4,\"ukdVolume\":15,\"webrtcMic\":4,"
        "\"sipIncomingVolume\":4,\"sipProxyVolume\":4,\"ignoreCustomUkdAudioSettings\":false,"
        "\"ukdEchoCompensation\":0}";
    AnalogAudioSettingsModel fromNull(nullptr);
    AnalogAudioSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
}

// Every level different so a swapped block offset shows.
const char* const kSetJson =
    "{\"sipMic\":1,\"sipVolume\":2,\"ukdMic\":3,\"ukdVolume\":5,\"webrtcMic\":6,"
    "\"sipIncomingVolume\":7,\"sipProxyVolume\":8,\"ignoreCustomUkdAudioSettings\":true,"
    "\"ukdEchoCompensation\":127}";

TEST(AnalogAudioSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    AnalogAudioSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(kSetJson, -1));
    ASSERT_TRUE(CheckModelRules(model));

    AppAudioBlock block;
    // The fill shows which bytes CloneTo writes; those in reserved must still be 0xAB afterwards.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    // The unary plus promotes the level to int, so a char-sized field is printed as a number when
    // the check fails.
    EXPECT_EQ(2, +block.sipVolume);
    EXPECT_EQ(1, +block.sipMic);
    EXPECT_EQ(5, +block.ukdVolume);
    EXPECT_EQ(3, +block.ukdMic);
    EXPECT_EQ(6, +block.webrtcMic);
    EXPECT_EQ(7, +block.sipIncomingVolume);
    EXPECT_EQ(8, +block.sipProxyVolume);
    EXPECT_EQ(1, block.ignoreCustomUkdAudioSettings);
    EXPECT_EQ(127, block.ukdEchoCompensation);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xAB, byte);
    }

    AnalogAudioSettingsModel reread(&block);
    EXPECT_EQ(kSetJson, JsonText(reread));
    // Cloning the same values over an identical copy must leave every byte as it was, reserved
    // ones included.
    AppAudioBlock copy;
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(reread.CloneTo(&copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

// Levels run from 0 to 15 and echo compensation goes up to 127. Each rejected case moves one
// member just past a limit, 16, -1 or 128, and leaves the others at their valid defaults, so the
// result depends on that member alone.
TEST(AnalogAudioSettingsModel, ValidateRules) {
    using Change = std::function<void(AnalogAudioSettingsModel&)>;
    const struct {
        const char* name;
        Change change;
        bool valid;
    } cases[] = {
        {"defaults", [](AnalogAudioSettingsModel&) {}, true},
        {"all levels 0 and 15",
         [](AnalogAudioSettingsModel& m) {
             // Both ends of the range are mixed across the members in one accepted case.
             m.sipMic->value = 0;
             m.sipVolume->value = 15;
             m.ukdMic->value = 0;
             m.ukdVolume->value = 15;
             m.webrtcMic->value = 15;
             m.sipIncomingVolume->value = 0;
             m.sipProxyVolume->value = 15;
         },
         true},
        {"sipMic 16", [](AnalogAudioSettingsModel& m) { m.sipMic->value = 16; }, false},
        {"sipVolume -1", [](AnalogAudioSettingsModel& m) { m.sipVolume->value = -1; }, false},
        {"ukdMic 16", [](AnalogAudioSettingsModel& m) { m.ukdMic->value = 16; }, false},
        {"ukdVolume -1", [](AnalogAudioSettingsModel& m) { m.ukdVolume->value = -1; }, false},
        {"webrtcMic 16", [](AnalogAudioSettingsModel& m) { m.webrtcMic->value = 16; }, false},
        {"sipIncomingVolume 16",
         [](AnalogAudioSettingsModel& m) { m.sipIncomingVolume->value = 16; }, false},
        {"sipProxyVolume -1", [](AnalogAudioSettingsModel& m) { m.sipProxyVolume->value = -1; },
         false},
        {"echo compensation 128",
         [](AnalogAudioSettingsModel& m) { m.ukdEchoCompensation->value = 128; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnalogAudioSettingsModel model;
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // The verdict is the return value only; neither a pass nor a refusal may write to the log.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

// One model logs under three titles: the ukd members and the ignore flag as "Analog audio", the
// sip members as "Sip audio" and webrtcMic as "Webrtc audio". Within a title the lines are
// alphabetical, so sipIncomingVolume comes before sipMic.
TEST(AnalogAudioSettingsModel, ChangeLinesUnderTheirThreeTitles) {
    AnalogAudioSettingsModel old;
    AnalogAudioSettingsModel now;
    {
        // Two default models are equal and give no lines. The inner scope destroys this capture
        // before the second one is made.
        LogCapture capture;
        now.LogChanges(old);
        EXPECT_TRUE(capture.Lines().empty());
    }
    ASSERT_TRUE(now.FromJsonString(kSetJson, -1));
    LogCapture capture;
    now.LogChanges(old);
    // All nine members differ from their defaults, so each gives one line with its own pair of
    // values.
    const std::vector<std::string> expected = {
        "[I] Analog audio, field: ignoreCustomUkdAudioSettings, old value:false, new value:true",
        "[I] Analog audio, field: ukdEchoCompensation, old value:0, new value:127",
        "[I] Analog audio, field: ukdMic, old value:4, new value:3",
        "[I] Analog audio, field: ukdVolume, old value:15, new value:5",
        "[I] Sip audio, field: sipIncomingVolume, old value:4, new value:7",
        "[I] Sip audio, field: sipMic, old value:4, new value:1",
        "[I] Sip audio, field: sipProxyVolume, old value:4, new value:8",
        "[I] Sip audio, field: sipVolume, old value:15, new value:2",
        "[I] Webrtc audio, field: webrtcMic, old value:4, new value:6",
    };
    EXPECT_EQ(expected, capture.Lines());
}

}  // namespace
