/*
 * Checks the incoming-call section on its way from JSON text into the model, through the rule
 * check, into the fixed-size record block and back out of it. The block is filled with a marker
 * byte first, so the tests also see which bytes a write leaves alone. The other cases cover the
 * length and character rules of ownNumber and the log lines written for a change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/IncomingSettings.h"
#include "tests/support/LogCapture.h"

namespace {

// A null block must give the same defaults as no block at all.
TEST(IncomingSettings, DefaultsWriteTheSectionJson) {
    IncomingSettings fromNull(nullptr);
    IncomingSettings plain;
    EXPECT_EQ("{\"proxyToUkd\":false,\"ownNumber\":\"\"}", JsonText(fromNull));
    EXPECT_EQ("{\"proxyToUkd\":false,\"ownNumber\":\"\"}", JsonText(plain));
}

TEST(IncomingSettings, ParsedSetLandsInTheBlockAndRoundTrips) {
    IncomingSettings model;
    ASSERT_TRUE(model.FromJsonString("{\"proxyToUkd\":true,\"ownNumber\":\"Door7\"}", -1));
    ASSERT_TRUE(CheckModelRules(model));

    IncomingCallBlock block;
    // 0xCD is neither 0 nor 1, so a flag that was not written would show up. The same marker must
    // still stand in the reserved bytes after the write.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    EXPECT_EQ(1, block.proxyToUkd);
    EXPECT_STREQ("Door7", block.ownNumber);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xCD, byte);
    }

    IncomingSettings reread(&block);
    EXPECT_EQ("{\"proxyToUkd\":true,\"ownNumber\":\"Door7\"}", JsonText(reread));
    IncomingCallBlock copy;
    // Starting from an exact copy lets memcmp cover the whole block, including reserved bytes and
    // whatever follows the terminator of ownNumber.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(IncomingSettings, OverlongNumbersAreCutToTheBlockField) {
    // A parsed text and an unterminated record field both stop at 63 characters.
    IncomingSettings parsed;
    // 80 digits go in and 17 are dropped: parsing succeeds with the shortened number instead of
    // refusing the text.
    std::string json = "{\"proxyToUkd\":false,\"ownNumber\":\"" + std::string(80, '9') + "\"}";
    ASSERT_TRUE(parsed.FromJsonString(json.c_str(), -1));
    EXPECT_EQ(std::string(63, '9'), parsed.ownNumber->value);
    IncomingCallBlock block{};
    EXPECT_TRUE(WriteModelBlock(parsed, &block));
    EXPECT_EQ(std::string(63, '9'), block.ownNumber);

    // Every byte of the field is set, so there is no terminator and the reading constructor has to
    // stop by itself.
    std::memset(block.ownNumber, 'A', sizeof(block.ownNumber));
    IncomingSettings fromBlock(&block);
    EXPECT_EQ(std::string(63, 'A'), fromBlock.ownNumber->value);
}

// Letters means ASCII letters: the last case ends in a two-byte UTF-8 letter and is refused. An
// empty number is valid.
TEST(IncomingSettings, OwnNumberMustBeLettersAndDigits) {
    const struct {
        std::string number;
        bool valid;
    } cases[] = {
        {"", true},
        {"0123456789abcxyzABCXYZ", true},
        {std::string(63, 'z'), true},
        {"+4930123", false},
        {"12 34", false},
        {"12-34", false},
        {"12\xC3\xA4", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        IncomingSettings model;
        model.ownNumber->SetValue(c.number.c_str());
        // Created anew for each case, so the comparison below sees that case's lines alone and
        // also proves that a valid number logs nothing.
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        std::vector<std::string> expected;
        if (!c.valid) {
            expected.push_back("[E] IncomingSettings. Own number is invalid !");
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(IncomingSettings, ChangeLines) {
    IncomingSettings old;
    IncomingSettings now;
    {
        LogCapture capture;
        now.LogChanges(old);
        EXPECT_TRUE(capture.Lines().empty());
    }
    old.ownNumber->SetValue("100");
    now.proxyToUkd->value = true;
    now.ownNumber->SetValue("200");
    LogCapture capture;
    // Called on the new model with the earlier one as argument; swapping them would swap the old
    // and new values in the lines.
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Incoming, field: proxyToUkd, old value:false, new value:true",
        "[I] Incoming, field: ownNumber, old value:100, new value:200",
    };
    EXPECT_EQ(expected, capture.Lines());
}

}  // namespace
