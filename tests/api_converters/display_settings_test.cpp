// The display record: broker form both ways with the three lines, the REST form by mode, the
// timeout ranges and the line widths.
#include <gtest/gtest.h>

#include <string>

#include "api/converters/ApiDisplaySettings.h"

namespace {

// The message goes into the JSON as it stands, so callers pass it already escaped: "\\n" in a C++
// literal reaches the parser as the escape for a newline. The default timeouts lie within the
// ranges that ValidateTimeouts accepts.
std::string Payload(int mode, const std::string& message, int lineMs = 1500, int symbol = 5) {
    return "{\"welcomeDisplay\":" + std::to_string(mode) + ",\"displayMessage\":\"" + message +
           "\",\"language\":1,\"adminPassword\":\"8526\",\"changeLineTimeout\":" +
           std::to_string(lineMs) + ",\"changeSymbolTimeout\":" + std::to_string(symbol) + "}";
}

// In modes 5 and 6 the message is split at newlines into text1 to text3, and the writer joins them
// again with a newline after each one, the last included.
TEST(ApiDisplaySettingsTest, LinesBothWays) {
    ApiDisplaySettings record;
    ASSERT_TRUE(record.FromMqttJson(Payload(5, "A\\nB\\nC\\n")));
    EXPECT_EQ("A", record.text1);
    EXPECT_EQ("B", record.text2);
    EXPECT_EQ("C", record.text3);
    EXPECT_EQ(
        "{\"welcomeDisplay\":5,\"displayMessage\":\"A\\nB\\nC\\n\",\"language\":1,"
        "\"adminPassword\":\"8526\",\"changeLineTimeout\":1500,\"changeSymbolTimeout\":5}",
        record.ToMqttJson());

    // Fewer than two separators: the missing lines are empty; a fourth line is dropped.
    ASSERT_TRUE(record.FromMqttJson(Payload(6, "only")));
    EXPECT_EQ("only", record.text1);
    EXPECT_EQ("", record.text2);
    EXPECT_EQ("", record.text3);
    ASSERT_TRUE(record.FromMqttJson(Payload(6, "a\\nb\\nc\\nd")));
    EXPECT_EQ("c", record.text3);
    // Position 0 means the output starts with this text. The fourth line is gone and the third now
    // ends in a newline the input did not have there.
    EXPECT_EQ(
        0u, record.ToMqttJson().find("{\"welcomeDisplay\":6,\"displayMessage\":\"a\\nb\\nc\\n\","));

    // Other modes keep the message whole.
    ASSERT_TRUE(record.FromMqttJson(Payload(0, "x\\ny")));
    EXPECT_EQ("x\ny", record.displayMessage);
}

TEST(ApiDisplaySettingsTest, InvalidPayloads) {
    ApiDisplaySettings record;
    ASSERT_TRUE(record.FromMqttJson(Payload(0, "")));  // one text may be empty
    // In the modes with three lines at least one must have text; separators alone do not count.
    // One filled line is enough, as the read of "A" below shows.
    EXPECT_FALSE(record.FromMqttJson(Payload(6, "\\n\\n\\n")));
    EXPECT_FALSE(record.FromMqttJson(Payload(5, "")));
    ASSERT_TRUE(record.FromMqttJson(Payload(5, "A\\n\\n\\n")));
    // Keys in order, each required; the ones before the failure are taken.
    EXPECT_FALSE(
        record.FromMqttJson("{\"welcomeDisplay\":1,\"displayMessage\":\"t\",\"language\":\"ru\"}"));
    // The record held mode 5 from the read before, so 1 can only come from the payload that failed
    // at "language".
    EXPECT_EQ(1, record.welcomeDisplay);
    EXPECT_EQ("t", record.displayMessage);
    EXPECT_FALSE(record.IsValid());
    EXPECT_FALSE(record.FromMqttJson("{\"welcomeDisplay\":1.5}"));
}

// The mode decides which keys are written: 5 gives three texts and the line timeout, 6 three texts
// alone, 1 a single text and the symbol timeout, 3 a single text alone. A password that is set
// shows only as asterisks.
TEST(ApiDisplaySettingsTest, RestFormByMode) {
    ApiDisplaySettings record;
    ASSERT_TRUE(record.FromMqttJson(Payload(5, "A\\nB\\nC\\n", 1500)));
    EXPECT_EQ(
        "{\"welcome_display\":5,\"lang\":\"ru\",\"text1\":\"A\",\"text2\":\"B\",\"text3\":\"C\","
        "\"admin_password\":\"****\",\"changeLineTimeout\":1.5}",
        record.ToRestJson());
    // Milliseconds become seconds with one decimal. 1250 lies exactly halfway and goes up to 1.3,
    // and whole seconds keep their ".0".
    for (auto [ms, text] : {std::pair<int, const char*>{1234, "1.2"},
                            {1250, "1.3"},
                            {2000, "2.0"},
                            {60000, "60.0"}}) {
        record.changeLineTimeout = ms;
        const std::string json = record.ToRestJson();
        // The closing brace in the search text makes sure no further digit follows and that the
        // timeout is the last key.
        EXPECT_NE(std::string::npos, json.find(std::string("\"changeLineTimeout\":") + text + "}"))
            << ms << " " << json;
    }

    ASSERT_TRUE(record.FromMqttJson(Payload(6, "A\\nB\\nC\\n")));
    EXPECT_EQ(
        "{\"welcome_display\":6,\"lang\":\"ru\",\"text1\":\"A\",\"text2\":\"B\",\"text3\":\"C\","
        "\"admin_password\":\"****\"}",
        record.ToRestJson());

    ASSERT_TRUE(record.FromMqttJson(Payload(1, "tick \\\"er\\\"", 1500, 7)));
    // Set by hand because Payload always gives language 1 and a password. An empty password stays
    // empty instead of being masked, and the quotes in the text must be escaped again on output.
    record.language = 0;
    record.adminPassword.clear();
    EXPECT_EQ(
        "{\"welcome_display\":1,\"lang\":\"en\",\"text\":\"tick \\\"er\\\"\","
        "\"admin_password\":\"\",\"changeSymbolTimeout\":7}",
        record.ToRestJson());

    ASSERT_TRUE(record.FromMqttJson(Payload(3, "img")));
    EXPECT_EQ(
        "{\"welcome_display\":3,\"lang\":\"ru\",\"text\":\"img\",\"admin_password\":\"****\"}",
        record.ToRestJson());
}

TEST(ApiDisplaySettingsTest, TimeoutRangesInEveryMode) {
    struct Case {
        int line;
        int symbol;
        bool ok;
    };
    // The line timeout may be 1000 to 60000 ms and the symbol timeout 1 to 100, both ends
    // included. Each failing case breaks one range only, so neither check can hide behind the
    // other.
    const Case cases[] = {{1000, 1, true},  {60000, 100, true}, {999, 5, false}, {60001, 5, false},
                          {1500, 0, false}, {1500, 101, false}, {-1, 5, false},  {1500, -1, false}};
    // Both ranges apply even in modes whose REST form shows neither timeout.
    for (int mode : {0, 1, 5, 6}) {
        for (const Case& c : cases) {
            ApiDisplaySettings record;
            record.welcomeDisplay = mode;
            record.changeLineTimeout = c.line;
            record.changeSymbolTimeout = c.symbol;
            EXPECT_EQ(c.ok, record.ValidateTimeouts()) << mode << " " << c.line << " " << c.symbol;
        }
    }
}

// Each line may be at most 320 pixels wide, measured in the large font for mode 5 and the small
// one for mode 6. One line that is too wide fails the whole record.
TEST(ApiDisplaySettingsTest, LinesMeasuredInTheModesFont) {
    ApiDisplaySettings record;
    record.welcomeDisplay = 5;
    record.text1 = "WWWWWWW@'";  // 320 in the large font
    // Two bytes a letter, measured as two glyphs: 38 + 38 - 3 = 73.
    record.text3 = "\xD0\x96\xD0\x96";
    EXPECT_TRUE(record.ValidateTexts());
    // 7 * 39 + 43 + 8 - 3 = 321, one pixel too many; the apostrophe in text1 is one pixel narrower
    // than this "I".
    record.text2 = "WWWWWWW@I";  // 321
    EXPECT_FALSE(record.ValidateTexts());

    record.welcomeDisplay = 6;  // small font: 15 "W" fit, 16 do not
    record.text1 = record.text2 = "WWWWWWWWWWWWWWW!";
    EXPECT_TRUE(record.ValidateTexts());
    record.text3 = "WWWWWWWWWWWWWWA0";
    EXPECT_FALSE(record.ValidateTexts());

    // Mode 1 does not use the three lines, so even 300 wide letters in text3 pass.
    record.welcomeDisplay = 1;
    record.text3 = std::string(300, 'W');
    EXPECT_TRUE(record.ValidateTexts());
}

}  // namespace
