/*
 * Checks how CommonSettingsModel moves between section JSON, the fixed CommonBlock record and log
 * lines. JSON is parsed into a model, CheckModelRules judges the values, WriteModelBlock fills a
 * block, and a model built from that block must print the JSON it came from. LogChanges is called
 * on the new model with the old one as argument, and a LogCapture opened just before the call
 * collects what it writes. Each test builds its own models; they share only the two JSON
 * constants.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"
#include "tests/support/LogCapture.h"

namespace {

// Compared as whole text, so member order and number format count, and a new model field needs its
// entry at the place where the model writes it. Not every default is zero or false: logBufSize is
// 256, dtmfCodeLen and conferenceType are 1, and two flags are true.
const char* const kDefaultJson =
    "{\"enteredNumberTimeoutSecs\":0,\"backlightPeriodSecs\":0,\"lightSensorModeEnable\":false,"
    "\"backlightDayBrightness\":0,\"backlightNightBrightness\":0,"
    "\"backlightIncreaseBrightness\":0,\"ringingDurationMaxSecs\":0,\"callDurationMaxSecs\":0,"
    "\"sosButtonEnable\":false,\"sosNumber\":\"\",\"conciergeButtonEnable\":false,"
    "\"conciergeNumber\":\"\",\"buzzerEnabled\":false,\"logBufSize\":256,"
    "\"discreteInputForOutsideButton\":0,\"outsideButtonNumber\":\"\",\"dtmfCodeLen\":1,"
    "\"dtmfCode1\":\"\",\"dtmfCode2\":\"\",\"dtmfCode3\":\"\",\"internalDtmfEnabled\":true,"
    "\"dtmfOutCode\":\"\",\"accelerometerSensitivity\":0,\"onvifEnabled\":false,"
    "\"keepAnalogCalling\":false,\"ignoreEarlyMedia\":false,\"dtmfOutMode\":0,"
    "\"callCancelType\":0,\"conferenceType\":1,\"outputsSet\":0,"
    "\"useDifferentCallPicture\":true,\"useGateMode\":false}";

// Every field away from its default, every text a different length.
const char* const kSetJson =
    "{\"enteredNumberTimeoutSecs\":7,\"backlightPeriodSecs\":30,\"lightSensorModeEnable\":true,"
    "\"backlightDayBrightness\":200,\"backlightNightBrightness\":20,"
    "\"backlightIncreaseBrightness\":5,\"ringingDurationMaxSecs\":45,"
    "\"callDurationMaxSecs\":300,\"sosButtonEnable\":true,\"sosNumber\":\"112\","
    "\"conciergeButtonEnable\":true,\"conciergeNumber\":\"1000\",\"buzzerEnabled\":true,"
    "\"logBufSize\":4096,\"discreteInputForOutsideButton\":-1,"
    "\"outsideButtonNumber\":\"sip:gate@example.net\",\"dtmfCodeLen\":4,"
    "\"dtmfCode1\":\"1234\",\"dtmfCode2\":\"\",\"dtmfCode3\":\"9876\","
    "\"internalDtmfEnabled\":false,\"dtmfOutCode\":\"#55\",\"accelerometerSensitivity\":255,"
    "\"onvifEnabled\":true,\"keepAnalogCalling\":true,\"ignoreEarlyMedia\":true,"
    "\"dtmfOutMode\":2,\"callCancelType\":11,\"conferenceType\":3,\"outputsSet\":5,"
    "\"useDifferentCallPicture\":false,\"useGateMode\":true}";

// A null block pointer has to give the same model as the constructor without arguments, so a
// caller with no stored record still starts from the defaults.
TEST(CommonSettingsModel, DefaultsWriteTheSectionJson) {
    CommonSettingsModel fromNull(nullptr);
    CommonSettingsModel plain;
    EXPECT_EQ(kDefaultJson, JsonText(fromNull));
    EXPECT_EQ(kDefaultJson, JsonText(plain));
}

// Takes one set through parsing, the rule check, the block and back. The steps use ASSERT, since
// the field comparisons mean nothing once one of them has failed.
TEST(CommonSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    CommonSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(kSetJson, -1));
    ASSERT_TRUE(CheckModelRules(model));

    CommonBlock block;
    // The block starts as 0xAB bytes and not as zeros, so a field that WriteModelBlock skips keeps
    // a value that no comparison expects, and a write past the last field shows in the reserved
    // tail.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_EQ(7, block.enteredNumberTimeoutSecs);
    EXPECT_EQ(30, block.backlightPeriodSecs);
    EXPECT_EQ(1, block.lightSensorModeEnable);
    // 200 here and 255 for accelerometerSensitivity are above 127, so either would come out
    // negative from a signed byte.
    EXPECT_EQ(200, block.backlightDayBrightness);
    EXPECT_EQ(20, block.backlightNightBrightness);
    EXPECT_EQ(5, block.backlightIncreaseBrightness);
    EXPECT_EQ(45, block.ringingDurationMaxSecs);
    // 300 needs more than one byte: cut to eight bits it would read 44.
    EXPECT_EQ(300, block.callDurationMaxSecs);
    EXPECT_EQ(1, block.sosButtonEnable);
    // With 0xAB around the text, this holds only if a terminator was stored straight after the
    // last digit.
    EXPECT_STREQ("112", block.sosNumber);
    EXPECT_EQ(1, block.conciergeButtonEnable);
    EXPECT_STREQ("1000", block.conciergeNumber);
    EXPECT_EQ(1, block.buzzerEnabled);
    // Unary plus makes a temporary of the promoted type. The macro takes its arguments by
    // reference, and this way it refers to the temporary and not to the field inside the record.
    EXPECT_EQ(4096, +block.logBufSize);
    // -1 means that no input is selected, so the sign has to survive the record; an unsigned byte
    // would give 255 here.
    EXPECT_EQ(-1, +block.discreteInputForOutsideButton);
    EXPECT_STREQ("sip:gate@example.net", block.outsideButtonNumber);
    EXPECT_EQ(4u, +block.dtmfCodeLen);
    EXPECT_STREQ("1234", block.dtmfCode1);
    EXPECT_STREQ("", block.dtmfCode2);
    EXPECT_STREQ("9876", block.dtmfCode3);
    EXPECT_EQ(0, block.internalDtmfEnabled);
    EXPECT_STREQ("#55", block.dtmfOutCode);
    EXPECT_EQ(255, +block.accelerometerSensitivity);
    EXPECT_EQ(1, block.onvifEnabled);
    EXPECT_EQ(1, block.keepAnalogCalling);
    EXPECT_EQ(1, block.ignoreEarlyMedia);
    EXPECT_EQ(2, block.dtmfOutMode);
    EXPECT_EQ(11, block.callCancelType);
    EXPECT_EQ(3, block.conferenceType);
    EXPECT_EQ(5, block.outputsSet);
    EXPECT_EQ(0, block.useDifferentCallPicture);
    EXPECT_EQ(1, block.useGateMode);
    // The reserved tail is not the model's to touch.
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xAB, byte);
    }

    // Block -> model -> block changes nothing and gives the same JSON back.
    CommonSettingsModel reread(&block);
    EXPECT_EQ(kSetJson, JsonText(reread));
    CommonBlock copy;
    // The copy starts with the same bytes as the block, reserved tail included. Equal memory
    // afterwards means that the second write changed no byte, not even behind the text
    // terminators.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

// The whole field is filled with '5' and holds no terminator. The reader must stop at the end of
// the field and keep 63 characters instead of running on into what follows.
TEST(CommonSettingsModel, UnterminatedBlockTextIsCut) {
    CommonBlock block{};
    std::memset(block.sosNumber, '5', sizeof(block.sosNumber));
    block.dtmfCodeLen = 1;
    CommonSettingsModel model(&block);
    EXPECT_EQ(std::string(63, '5'), model.sosNumber->value);
}

// One row of the rule table: a change made to an otherwise acceptable model, the verdict
// CheckModelRules must give, and the single log line it may write.
struct ValidateCase {
    const char* name;
    std::function<void(CommonSettingsModel&)> change;
    bool valid;
    const char* errorLine;  // null: no line at all
};

TEST(CommonSettingsModel, ValidateRules) {
    // Several limits are tested on both sides of the edge: ringing 1800 passes and 1801 fails, log
    // sizes 10 and 4096 pass while 9 and 4097 fail. Among these rows, error lines come only from a
    // bad log size. outputsSet is a bit mask: 7 is 1 + 2 + 4 for relays 1 to 3, and 8 is the bit
    // of relay 4, which is refused.
    const ValidateCase cases[] = {
        {"factory values", [](CommonSettingsModel&) {}, true, nullptr},
        // The model's own defaults have no call limits: a section is always taken whole.
        {"no ringing limit", [](CommonSettingsModel& m) { m.ringingDurationMaxSecs->value = 0; },
         false, nullptr},
        {"ringing 30 minutes",
         [](CommonSettingsModel& m) { m.ringingDurationMaxSecs->value = 1800; }, true, nullptr},
        {"ringing past 30 minutes",
         [](CommonSettingsModel& m) { m.ringingDurationMaxSecs->value = 1801; }, false, nullptr},
        {"call 1 s", [](CommonSettingsModel& m) { m.callDurationMaxSecs->value = 1; }, true,
         nullptr},
        {"call 0 s", [](CommonSettingsModel& m) { m.callDurationMaxSecs->value = 0; }, false,
         nullptr},
        {"call past 30 minutes",
         [](CommonSettingsModel& m) { m.callDurationMaxSecs->value = 1801; }, false, nullptr},
        // What the board keeps in a byte.
        {"keypad timeout 255",
         [](CommonSettingsModel& m) { m.enteredNumberTimeoutSecs->value = 255; }, true, nullptr},
        {"keypad timeout 256",
         [](CommonSettingsModel& m) { m.enteredNumberTimeoutSecs->value = 256; }, false, nullptr},
        {"keypad timeout -1",
         [](CommonSettingsModel& m) { m.enteredNumberTimeoutSecs->value = -1; }, false, nullptr},
        {"backlight 256", [](CommonSettingsModel& m) { m.backlightPeriodSecs->value = 256; }, false,
         nullptr},
        {"backlight -1", [](CommonSettingsModel& m) { m.backlightPeriodSecs->value = -1; }, false,
         nullptr},
        {"sensitivity 0", [](CommonSettingsModel& m) { m.accelerometerSensitivity->value = 0; },
         true, nullptr},
        {"sensitivity 256", [](CommonSettingsModel& m) { m.accelerometerSensitivity->value = 256; },
         false, nullptr},
        {"log size 9", [](CommonSettingsModel& m) { m.logBufSize->value = 9; }, false,
         "[E] Invalid syslog buffer size 9"},
        {"log size 4097", [](CommonSettingsModel& m) { m.logBufSize->value = 4097; }, false,
         "[E] Invalid syslog buffer size 4097"},
        {"log size 10", [](CommonSettingsModel& m) { m.logBufSize->value = 10; }, true, nullptr},
        {"log size 4096", [](CommonSettingsModel& m) { m.logBufSize->value = 4096; }, true,
         nullptr},
        {"code length 0 checked before log size",
         [](CommonSettingsModel& m) {
             // Both values are out of range. A log size check that ran first would write its error
             // line, so the empty log shows that checking ends at the code length.
             m.dtmfCodeLen->value = 0;
             m.logBufSize->value = 1;
         },
         false, nullptr},
        {"code length 9", [](CommonSettingsModel& m) { m.dtmfCodeLen->value = 9; }, false, nullptr},
        {"codes of the set length or empty",
         [](CommonSettingsModel& m) {
             // dtmfCode2 stays empty, which is accepted next to codes of the set length. 8 is the
             // longest length taken, as the row above has 9 refused.
             m.dtmfCodeLen->value = 8;
             m.dtmfCode1->SetValue("12345678");
             m.dtmfCode3->SetValue("87654321");
         },
         true, nullptr},
        {"third code one short",
         [](CommonSettingsModel& m) {
             // The first code fits, so the verdict rests on the third: 3 characters against a
             // length of 4.
             m.dtmfCodeLen->value = 4;
             m.dtmfCode1->SetValue("1234");
             m.dtmfCode3->SetValue("123");
         },
         false, nullptr},
        {"second code one long",
         [](CommonSettingsModel& m) {
             m.dtmfCodeLen->value = 2;
             m.dtmfCode2->SetValue("123");
         },
         false, nullptr},
        {"dtmf out mode 3", [](CommonSettingsModel& m) { m.dtmfOutMode->value = 3; }, false,
         nullptr},
        {"call cancel type 11", [](CommonSettingsModel& m) { m.callCancelType->value = 11; }, true,
         nullptr},
        {"call cancel type 12", [](CommonSettingsModel& m) { m.callCancelType->value = 12; }, false,
         nullptr},
        {"conference type 4", [](CommonSettingsModel& m) { m.conferenceType->value = 4; }, false,
         nullptr},
        {"relays 1 to 3", [](CommonSettingsModel& m) { m.outputsSet->value = 7; }, true, nullptr},
        {"relay 4", [](CommonSettingsModel& m) { m.outputsSet->value = 8; }, false, nullptr},
        // The inputs the panel has, or none.
        {"outside input C",
         [](CommonSettingsModel& m) { m.discreteInputForOutsideButton->value = 2; }, true, nullptr},
        {"outside input none",
         [](CommonSettingsModel& m) { m.discreteInputForOutsideButton->value = -1; }, true,
         nullptr},
        {"outside input 3",
         [](CommonSettingsModel& m) { m.discreteInputForOutsideButton->value = 3; }, false,
         nullptr},
        {"outside input -2",
         [](CommonSettingsModel& m) { m.discreteInputForOutsideButton->value = -2; }, false,
         nullptr},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommonSettingsModel model;
        // The factory's call limits (the model's defaults have none).
        model.ringingDurationMaxSecs->value = 120;
        model.callDurationMaxSecs->value = 120;
        // This has to come after the limits: the rows that set the ringing or call time to 0 rely
        // on replacing the 120.
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // Comparing the whole list works in both directions: a null errorLine demands an empty
        // log, and a given one demands exactly that line with nothing beside it.
        std::vector<std::string> expected;
        if (c.errorLine != nullptr) {
            expected.push_back(c.errorLine);
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(CommonSettingsModel, EqualModelsLogNothing) {
    CommonSettingsModel a;
    CommonSettingsModel b;
    ASSERT_TRUE(a.FromJsonString(kSetJson, -1));
    ASSERT_TRUE(b.FromJsonString(kSetJson, -1));
    LogCapture capture;
    b.LogChanges(a);
    EXPECT_TRUE(capture.Lines().empty());
}

// The lines follow an order of their own, not that of the JSON: dtmfOutMode comes right after
// dtmfOutCode here but after ignoreEarlyMedia there. dtmfCode2 is empty in both models and so has
// no line.
TEST(CommonSettingsModel, ChangeLinesInOrderWithDoorCodesMasked) {
    CommonSettingsModel old;
    CommonSettingsModel now;
    ASSERT_TRUE(now.FromJsonString(kSetJson, -1));
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Common, field: enteredNumberTimeoutSecs, old value:0, new value:7",
        "[I] Common, field: backlightPeriodSecs, old value:0, new value:30",
        "[I] Common, field: lightSensorModeEnable, old value:false, new value:true",
        "[I] Common, field: backlightDayBrightness, old value:0, new value:200",
        "[I] Common, field: backlightNightBrightness, old value:0, new value:20",
        "[I] Common, field: backlightIncreaseBrightness, old value:0, new value:5",
        "[I] Common, field: ringingDurationMaxSecs, old value:0, new value:45",
        "[I] Common, field: callDurationMaxSecs, old value:0, new value:300",
        "[I] Common, field: sosButtonEnable, old value:false, new value:true",
        "[I] Common, field: sosNumber, old value:, new value:112",
        "[I] Common, field: conciergeButtonEnable, old value:false, new value:true",
        "[I] Common, field: conciergeNumber, old value:, new value:1000",
        "[I] Common, field: buzzerEnabled, old value:false, new value:true",
        "[I] Common, field: logBufSize, old value:256, new value:4096",
        "[I] Common, field: discreteInputForOutsideButton, old value:Input A, new value:Not "
        "selected",
        "[I] Common, field: outsideButtonNumber, old value:, new value:sip:gate@example.net",
        "[I] Common, field: dtmfCodeLen, old value:1, new value:4",
        "[I] Common, field: dtmfCode1, changed",
        "[I] Common, field: dtmfCode3, changed",
        "[I] Common, field: internalDtmfEnabled, old value:true, new value:false",
        "[I] Common, field: dtmfOutCode, changed",
        "[I] Common, field: dtmfOutMode, old value:RFC2833, new value:Inband",
        "[I] Common, field: accelerometerSensitivity, old value:0, new value:255",
        "[I] Common, field: onvifEnabled, old value:false, new value:true",
        "[I] Common, field: keepAnalogCalling, old value:false, new value:true",
        "[I] Common, field: ignoreEarlyMedia, old value:false, new value:true",
        "[I] Common, field: callCancelType, old value:End call, new value:10s after unlock "
        "command",
        "[I] Common, field: conferenceType, old value:Conference, new value:Conference equal "
        "termination",
        "[I] Common, field: outputsSet, old value:No relays are ON, new value:Relay 1, Relay 3",
        "[I] Common, field: useDifferentCallPicture, old value:true, new value:false",
        "[I] Common, field: useGateMode, old value:false, new value:true",
    };
    EXPECT_EQ(expected, capture.Lines());
    // The list above already fixes each line. This loop states the rule by itself, so that a later
    // edit of the expected lines cannot let a code value into the log unnoticed.
    for (const std::string& line : capture.Lines()) {
        for (const char* code : {"1234", "9876", "#55"}) {
            EXPECT_EQ(std::string::npos, line.find(code)) << line;
        }
    }
}

TEST(CommonSettingsModel, NamedValuesOutsideTheirTablesLogQuestionMarks) {
    CommonSettingsModel old;
    CommonSettingsModel now;
    old.discreteInputForOutsideButton->value = 3;
    old.conferenceType->value = 9;
    now.conferenceType->value = 2;
    // 64 is the bit after the six named relays, whose bits add up to 63.
    now.outputsSet->value = 64;
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Common, field: discreteInputForOutsideButton, old value:??, new value:Input A",
        "[I] Common, field: conferenceType, old value:??, new value:Conference, priority direct "
        "call",
        "[I] Common, field: outputsSet, old value:No relays are ON, new value:??",
    };
    EXPECT_EQ(expected, capture.Lines());
}

TEST(SectionChanges, RelaySetText) {
    const struct {
        int mask;
        const char* text;
    } cases[] = {{0, "No relays are ON"},
                 {1, "Relay 1"},
                 {5, "Relay 1, Relay 3"},
                 {63, "Relay 1, Relay 2, Relay 3, Relay 4, Relay 5, Relay 6"},
                 {64, "??"},
                 {255, "??"}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, RelaySetText(c.mask)) << c.mask;
    }
}

}  // namespace
