/*
 * Takes SIP registration settings through their whole path in memory: JSON text into the model,
 * the model through its rules, then into a SipBlock and back out as the same JSON. Parsing,
 * checking and writing are separate calls, made in that order. Other tests set model values
 * directly to reach the rule limits, or compare two models to see which change lines are logged
 * and what is masked in them. A LogCapture is created just before the call under test, so that it
 * holds only that call's lines.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SipSettings.h"
#include "tests/support/LogCapture.h"

namespace {

const char* const kInvalidLine = "[E] SipSettings. Some values are not valid!";
// Has semicolons inside the angle brackets and inside the password, so code that splits the
// account at each semicolon would not give this text back whole.
const char* const kAccount =
    "<sip:100@pbx.example.net;transport=tcp>;auth_pass=Top;Secret;video_codecs=H264;medianat=ice";

TEST(SipSettings, DefaultsWriteTheSectionJsonAndAreValid) {
    const char* const expected =
        "{\"account0\":\"\",\"account1\":\"\",\"regTimeout\":5,\"regCycleInterval\":60,"
        "\"regAttemptsInCycle\":5}";
    // A null block and the default constructor must give the same defaults. The JSON is compared
    // as text, so member order counts too.
    SipSettings fromNull(nullptr);
    SipSettings plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    LogCapture capture;
    EXPECT_TRUE(CheckModelRules(plain));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(SipSettings, ParsedSetLandsInTheBlockAndRoundTrips) {
    // 5 + 506 + 1 characters, the same length at which the unterminated field below is cut.
    const std::string longAccount = "<sip:" + std::string(506, 'a') + ">";  // 512 characters
    SipSettings model;
    std::string json = std::string("{\"account0\":\"") + kAccount + "\",\"account1\":\"" +
                       longAccount +
                       "\",\"regTimeout\":7200,\"regCycleInterval\":65535,"
                       "\"regAttemptsInCycle\":1000}";
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    SipBlock block;
    // The fill makes untouched bytes recognisable: reserved must still hold 0xCD after the write.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_STREQ(kAccount, block.account0);
    EXPECT_EQ(longAccount, block.account1);
    // EXPECT_EQ takes its arguments by reference, so the numbers are copied out first; a reference
    // cannot bind to a member of a packed struct.
    const uint16_t timeout = block.regTimeout;
    const uint16_t interval = block.regCycleInterval;
    const uint16_t attempts = block.regAttemptsInCycle;
    EXPECT_EQ(7200, timeout);
    EXPECT_EQ(65535, interval);
    EXPECT_EQ(1000, attempts);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xCD, byte);
    }

    SipSettings reread(&block);
    EXPECT_EQ(json, JsonText(reread));
    SipBlock copy;
    // Starting from a copy, bytes the second write leaves alone compare equal, so a mismatch means
    // the write changed something.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

// With no NUL anywhere in account0, the constructor has to stop by the field's size. The empty
// account1 shows that the text did not run into it.
TEST(SipSettings, UnterminatedAccountFieldIsCutToItsText) {
    SipBlock block{};
    std::memset(block.account0, 'x', sizeof(block.account0));
    SipSettings model(&block);
    EXPECT_EQ(std::string(512, 'x'), model.account0->value);
    EXPECT_STREQ("", model.account1->value);
}

// Rows sit on each limit and one past it, with at most one value wrong per row. 86400 matters
// because in 16 bits it would become 20864, a valid interval, so the rule must see the model's
// wider number before it is written to a block.
TEST(SipSettings, RegistrationValuesOutOfRangeAreRefused) {
    const struct {
        unsigned int timeout, interval, attempts;
        bool valid;
    } cases[] = {
        {1, 2, 1, true},      {7200, 60, 5, true}, {5, 65535, 1000, true}, {0, 60, 5, false},
        {7201, 60, 5, false}, {5, 1, 5, false},    {5, 0, 5, false},       {5, 65536, 5, false},
        {5, 86400, 5, false}, {5, 60, 0, false},   {5, 60, 1001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.timeout) + "/" + std::to_string(c.interval) + "/" +
                     std::to_string(c.attempts));
        SipSettings model;
        model.regTimeout->value = c.timeout;
        model.regCycleInterval->value = c.interval;
        model.regAttemptsInCycle->value = c.attempts;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // Stays empty for a valid row, so the comparison below also fails if accepted values log
        // anything.
        std::vector<std::string> expected;
        if (!c.valid) {
            expected.push_back(kInvalidLine);
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(SipSettings, ChangeLinesNeverShowThePassword) {
    SipSettings old;
    SipSettings now;
    {
        LogCapture capture;
        now.LogChanges(old);
        EXPECT_TRUE(capture.Lines().empty());
    }
    // account0 changes in its password and in medianat, account1 in its password alone. The second
    // must still be logged, although both masked sides then read the same: the real texts are
    // compared and only the printed ones masked.
    old.account0->SetValue("<sip:100@pbx>;auth_pass=OldSecret;medianat=ice");
    now.account0->SetValue("<sip:100@pbx>;auth_pass=NewSecret;medianat=turn");
    old.account1->SetValue("<sip:200@pbx>;auth_pass=Same");
    now.account1->SetValue("<sip:200@pbx>;auth_pass=Other");
    now.regTimeout->value = 30;
    now.regCycleInterval->value = 120;
    now.regAttemptsInCycle->value = 3;
    LogCapture capture;
    now.LogChanges(old);
    // Order matters in this comparison: the numbers come before the accounts, although the
    // accounts were set first.
    const std::vector<std::string> expected = {
        "[I] Sip, field: regTimeout, old value:5, new value:30",
        "[I] Sip, field: regCycleInterval, old value:60, new value:120",
        "[I] Sip, field: regAttemptsInCycle, old value:5, new value:3",
        "[I] Sip, field: account0, old value:<sip:100@pbx>;auth_pass=****;medianat=ice, "
        "new value:<sip:100@pbx>;auth_pass=****;medianat=turn",
        "[I] Sip, field: account1, old value:<sip:200@pbx>;auth_pass=****, "
        "new value:<sip:200@pbx>;auth_pass=****",
    };
    EXPECT_EQ(expected, capture.Lines());
}

TEST(SipSettings, ChangeLinesHideEverySecretOfTheAccountLine) {
    SipSettings old;
    SipSettings now;
    old.account0->SetValue(
        "<sip:100@pbx.example.net;transport=tcp>;auth_pass=OldAuth;medianat=ice;"
        "stunserver=ice:alice:OldStun@stun.example.net;password=OldPlain");
    // The new line varies the key's case and puts spaces around the equals sign, and adds a port
    // after the STUN host. Masking has to recognise the keys anyway and stop at the "@".
    now.account0->SetValue(
        "<sip:100@pbx.example.net;transport=tcp>;AUTH_PASS = NewAuth;medianat=ice;"
        "stunserver=ice:alice:NewStun@stun.example.net:3478;Password = NewPlain");
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_EQ(1u, lines.size());
    // Looks for each secret separately first, so a failure names the one that leaked; the full
    // comparison below then checks that user, host, port and key spelling are kept.
    for (const char* secret :
         {"OldAuth", "OldStun", "OldPlain", "NewAuth", "NewStun", "NewPlain"}) {
        EXPECT_EQ(std::string::npos, lines[0].find(secret)) << secret << " in " << lines[0];
    }
    EXPECT_EQ(
        "[I] Sip, field: account0, old value:<sip:100@pbx.example.net;transport=tcp>;"
        "auth_pass=****;medianat=ice;stunserver=ice:alice:****@stun.example.net;password=****, "
        "new value:<sip:100@pbx.example.net;transport=tcp>;AUTH_PASS = ****;medianat=ice;"
        "stunserver=ice:alice:****@stun.example.net:3478;Password = ****",
        lines[0]);
}

}  // namespace
