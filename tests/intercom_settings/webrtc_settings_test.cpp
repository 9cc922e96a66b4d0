/*
 * Checks the WebRTC settings model along its whole path: JSON text goes in, the rules are checked,
 * the values are written into a WebRtcBlock, and a second model read from that block must give the
 * same JSON. The other tests cover the default state and the change log. Log output is compared as
 * whole lines held by a LogCapture, set up just before the calls it watches.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/WebrtcSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(WebrtcSettingsModel, DefaultsWriteTheSectionJsonAndAreRefused) {
    const char* const expected =
        "{\"stunAddress\":\"\",\"stunUsername\":\"\",\"stunPassword\":\"\"}";
    WebrtcSettingsModel fromNull(nullptr);
    WebrtcSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    // No STUN server: refused without a line.
    LogCapture capture;
    EXPECT_FALSE(CheckModelRules(plain));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(WebrtcSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    const std::string longAddress(255, 's');
    const std::string json = "{\"stunAddress\":\"" + longAddress + "\",\"stunUsername\":\"" +
                             std::string(31, 'u') + "\",\"stunPassword\":\"pw\"}";
    WebrtcSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    WebRtcBlock block;
    // The fill leaves no zero bytes behind, so the text comparisons below hold only if the writer
    // adds each terminator itself.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_EQ(longAddress, block.stunAddress);
    EXPECT_EQ(std::string(31, 'u'), block.stunUsername);
    EXPECT_STREQ("pw", block.stunPassword);

    WebrtcSettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
    WebRtcBlock copy;
    // Starting from the same bytes, a rewrite from the reread model must leave the whole block as
    // it was.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(WebrtcSettingsModel, ChangeLinesHideThePassword) {
    WebrtcSettingsModel old;
    WebrtcSettingsModel now;
    old.stunAddress->SetValue("stun.old:3478");
    now.stunAddress->SetValue("stun.new:3478");
    old.stunPassword->SetValue("OldSecret");
    now.stunPassword->SetValue("NewSecret");
    now.stunUsername->SetValue("door");
    LogCapture capture;
    now.LogChanges(old);
    // The vectors compare in order, so the password line must come before the username line,
    // unlike in the JSON.
    const std::vector<std::string> expected = {
        "[I] Webrtc, field: stunAddress, old value:stun.old:3478, new value:stun.new:3478",
        "[I] Webrtc, field: stunPassword, changed",
        "[I] Webrtc, field: stunUsername, old value:, new value:door",
    };
    EXPECT_EQ(expected, capture.Lines());

    capture.Clear();
    now.LogChanges(now);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
