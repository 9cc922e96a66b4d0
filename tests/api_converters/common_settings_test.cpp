// The common section: its broker form both ways, the struct the intercom's model checks, and the
// relay list check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/converters/ApiCommonSettings.h"
#include "storage/MainSettingsRecord.h"

namespace {

// Keys in read order, "useGateMode" last so that it can be left off.
const char kCommonHead[] =
    R"({"enteredNumberTimeoutSecs":5,"backlightPeriodSecs":30,"ringingDurationMaxSecs":60,)"
    R"("callDurationMaxSecs":120,"sosButtonEnable":true,"conciergeButtonEnable":false,)"
    R"("sosNumber":"SOS","conciergeNumber":"","buzzerEnabled":true,"logBufSize":100,)"
    R"("discreteInputForOutsideButton":-1,"outsideButtonNumber":"","dtmfCodeLen":1,)"
    R"("dtmfCode1":"1","dtmfCode2":"2","dtmfCode3":"3","dtmfOutCode":"#",)"
    R"("internalDtmfEnabled":false,"dtmfOutMode":2,"accelerometerSensitivity":7,)"
    R"("onvifEnabled":true,"lightSensorModeEnable":false,"backlightDayBrightness":200,)"
    R"("backlightNightBrightness":300,"backlightIncreaseBrightness":4,"keepAnalogCalling":true,)"
    R"("ignoreEarlyMedia":false,"callCancelType":3,"conferenceType":2,"outputsSet":5,)"
    R"("useDifferentCallPicture":true)";

// Closes the object that kCommonHead leaves open. The tail is either empty, which leaves
// "useGateMode" off, or starts with its own comma.
std::string Common(const std::string& tail) {
    return std::string(kCommonHead) + tail + "}";
}

}  // namespace

// One read must meet several rules: each key present, the right type, a number that fits 32 bits.
// The last block feeds the written form back in to show that both directions agree.
TEST(CommonSettings, BrokerFormNeedsEveryKey) {
    ApiCommonSettings whole;
    whole.FromMqttJson(Common(R"(,"useGateMode":true)"));
    EXPECT_TRUE(whole.IsValid());
    EXPECT_EQ(-1, whole.discreteInputForOutsideButton);
    EXPECT_NE(std::string::npos, whole.ToMqttJson().find(R"("discreteInputForOutsideButton":-1,)"));
    // The writer puts each button next to its number, while the input above has both buttons first
    // and then both numbers. The round trip at the end therefore relies on keys being found by
    // name, not by position.
    EXPECT_NE(std::string::npos,
              whole.ToMqttJson().find(R"("sosButtonEnable":true,"sosNumber":"SOS",)"
                                      R"("conciergeButtonEnable":false,"conciergeNumber":"",)"));

    // Starting from a valid record with 30 in this field shows that the failed read both clears
    // the valid state and overwrites values.
    ApiCommonSettings partial = whole;
    // The offset is looked up in kCommonHead but holds for the whole text, which begins with it.
    // The first "30" there is the value of backlightPeriodSecs.
    partial.FromMqttJson(Common("").replace(std::string(kCommonHead).find("30"), 2, "31"));
    EXPECT_FALSE(partial.IsValid());
    EXPECT_EQ(31, partial.backlightPeriodSecs);  // the 31 keys before the gap are taken

    for (const char* bad : {R"(,"useGateMode":1)", R"(,"useGateMode":true,"x":1)"}) {
        // The number 1 is not accepted for a bool, while an unknown key after the last one does no
        // harm. The expected result is true just for the text containing 'x'.
        ApiCommonSettings record;
        record.FromMqttJson(Common(bad));
        EXPECT_EQ(std::string(bad).find('x') != std::string::npos, record.IsValid()) << bad;
    }
    ApiCommonSettings big;
    std::string text = Common(R"(,"useGateMode":true)");
    // 16 is the length of "logBufSize":100 with its quotes. The new value is one more than the
    // largest int32_t, 2147483647.
    text.replace(text.find("\"logBufSize\":100"), 16, "\"logBufSize\":2147483648");
    big.FromMqttJson(text);
    EXPECT_FALSE(big.IsValid());

    ApiCommonSettings again;
    again.FromMqttJson(whole.ToMqttJson());
    EXPECT_TRUE(again.IsValid());
    EXPECT_EQ(whole.ToMqttJson(), again.ToMqttJson());
}

TEST(CommonSettings, ToStructCutsBytesAndRefusesLongTexts) {
    ApiCommonSettings record;
    record.FromMqttJson(Common(R"(,"useGateMode":true)"));
    CommonBlock block{};
    ASSERT_TRUE(record.ToStruct(block));
    // The block keeps the low byte only, so 300 becomes 44.
    EXPECT_EQ(300 & 0xFF, block.backlightNightBrightness);
    EXPECT_EQ(5, block.outputsSet);
    const int32_t input = block.discreteInputForOutsideButton;  // packed: no reference to it
    EXPECT_EQ(-1, input);
    EXPECT_STREQ("SOS", block.sosNumber);
    EXPECT_EQ(1, block.useGateMode);

    // 63 characters and the terminating zero are the most that dtmfCode1 holds; one character more
    // makes ToStruct fail below.
    record.dtmfCode1 = std::string(63, '1');
    ASSERT_TRUE(record.ToStruct(block));
    EXPECT_EQ(std::string(63, '1'), block.dtmfCode1);

    // The first text that does not fit ends the copy; the texts after it stay as they were.
    record.dtmfCode1 = std::string(64, '1');
    record.dtmfCode2 = "new";
    // The copy above left "2" here. A marker that differs from both "2" and "new" proves that the
    // failed call never reached this field.
    std::strcpy(block.dtmfCode2, "old");
    EXPECT_FALSE(record.ToStruct(block));
    EXPECT_STREQ("old", block.dtmfCode2);
}

TEST(CommonSettings, RelayLists) {
    struct Case {
        std::vector<int32_t> relays;
        bool valid;
    };
    // A list is valid when each number is 1 to 3 and none repeats; order is free and an empty list
    // passes. {1, 2, 3, 1} fails on the repeat, {1, 2, 3, 4} on the range.
    const Case cases[] = {
        {{}, true},      {{1, 2, 3}, true},  {{3, 1}, true},        {{2}, true},
        {{1, 1}, false}, {{0}, false},       {{4}, false},          {{1, 2, 3, 1}, false},
        {{-1}, false},   {{1, 2, 4}, false}, {{1, 2, 3, 4}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, CheckOutputsList(c.relays)) << ::testing::PrintToString(c.relays);
    }
}
