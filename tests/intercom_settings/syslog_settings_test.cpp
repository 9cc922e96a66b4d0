/*
 * Pins down how the syslog section looks as JSON, as a stored block and in the change log. A set
 * goes from text through FromJsonString into the model, past CheckModelRules and through
 * WriteModelBlock into a SyslogBlock, from which a second model is built to show that nothing got
 * lost. Where log lines matter, the LogCapture is created after the models are prepared, just
 * before the call under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SyslogSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(SyslogSettingsModel, DefaultsWriteTheSectionJson) {
    const char* const expected = "{\"server\":\"\",\"protocol\":\"udp\",\"level\":6}";
    SyslogSettingsModel fromNull(nullptr);
    SyslogSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    EXPECT_TRUE(CheckModelRules(plain));
}

TEST(SyslogSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    const char* const json =
        "{\"server\":\"logs.example.net:514\",\"protocol\":\"tcp\",\"level\":7}";
    SyslogSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json, -1));
    ASSERT_TRUE(CheckModelRules(model));

    SyslogBlock block;
    // The fill makes untouched bytes visible: reserved must still read 0xCD afterwards, so the
    // write may not clear the whole block.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_STREQ("logs.example.net:514", block.server);
    EXPECT_STREQ("tcp", block.protocol);
    EXPECT_EQ(7, block.level);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xCD, byte);
    }

    SyslogSettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
    SyslogBlock copy;
    // The copy starts with the same bytes, so the comparison of whole blocks also holds for bytes
    // that the second write leaves alone.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(SyslogSettingsModel, OnlyTheLevelIsChecked) {
    const struct {
        const char* json;
        bool valid;
    } cases[] = {
        {"{\"server\":\"\",\"protocol\":\"udp\",\"level\":0}", true},
        {"{\"server\":\"\",\"protocol\":\"udp\",\"level\":7}", true},
        {"{\"server\":\"\",\"protocol\":\"udp\",\"level\":8}", false},
        {"{\"server\":\"\",\"protocol\":\"udp\",\"level\":255}", false},
        {"{\"server\":\"x\",\"protocol\":\"sctp\",\"level\":3}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        SyslogSettingsModel model;
        // Levels 8 and 255 must parse, so that their refusal below comes from the rules and not
        // from the reader.
        ASSERT_TRUE(model.FromJsonString(c.json, -1));
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(SyslogSettingsModel, ChangeLinesNameTheLevels) {
    const struct {
        unsigned char oldLevel, newLevel;
        const char* line;
    } cases[] = {
        {6, 3, "[I] Syslog, field: level, old value:Informational, new value:Error"},
        {0, 7, "[I] Syslog, field: level, old value:Emergency, new value:Debug"},
        {9, 1, "[I] Syslog, field: level, old value:??, new value:Alert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SyslogSettingsModel old;
        SyslogSettingsModel now;
        old.level->value = c.oldLevel;
        now.level->value = c.newLevel;
        LogCapture capture;
        now.LogChanges(old);
        EXPECT_EQ(std::vector<std::string>{c.line}, capture.Lines());
    }

    SyslogSettingsModel old;
    SyslogSettingsModel now;
    now.server->SetValue("10.0.0.9:514");
    now.protocol->SetValue("tcp");
    LogCapture capture;
    // Both models have level 6, so no level line is expected.
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Syslog, field: server, old value:, new value:10.0.0.9:514",
        "[I] Syslog, field: protocol, old value:udp, new value:tcp",
    };
    EXPECT_EQ(expected, capture.Lines());
}

}  // namespace
