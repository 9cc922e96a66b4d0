/*
 * Checks the password and logout settings as a model. Values travel from JSON through
 * CheckModelRules and CloneTo into a SecurityBlock and back out as the same JSON. The rule table
 * pins the limits, the order of the checks and the exact error lines, and the last test pins the
 * change lines. The defaults can be written as JSON but do not pass the rules, so a fresh model
 * needs a password length before it is accepted.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SecuritySettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(SecuritySettingsModel, DefaultsWriteTheSectionJsonAndAreRefused) {
    const char* const expected = "{\"pwdComplexity\":false,\"pwdMinLength\":0,\"autoLogout\":0}";
    SecuritySettingsModel fromNull(nullptr);
    SecuritySettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    LogCapture capture;
    EXPECT_FALSE(CheckModelRules(plain));
    // The refusal comes from the default length of 0, and the line quotes the refused value.
    EXPECT_EQ(std::vector<std::string>{"[E] Minimum password length (0) must be between 4 and 64"},
              capture.Lines());
}

TEST(SecuritySettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    const char* const json = "{\"pwdComplexity\":true,\"pwdMinLength\":12,\"autoLogout\":10080}";
    SecuritySettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json, -1));
    ASSERT_TRUE(CheckModelRules(model));

    SecurityBlock block;
    // Reserved bytes must keep this pattern, which shows that CloneTo writes the three settings
    // and leaves the rest of the block alone.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    // Local copies are compared because EXPECT_EQ would otherwise bind references to fields inside
    // the block.
    const int32_t minLength = block.pwdMinLength;
    const uint32_t autoLogout = block.autoLogout;
    EXPECT_EQ(1, block.pwdComplexity);
    EXPECT_EQ(12, minLength);
    EXPECT_EQ(10080u, autoLogout);
    for (uint8_t byte : block.reserved) {
        EXPECT_EQ(0xCD, byte);
    }

    SecuritySettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
}

TEST(SecuritySettingsModel, RulesAreCheckedInOrderWithTheirLines) {
    // The length may be 4 to 64 and the logout time 0 to 10080, ends included. With 3 and 20000
    // both are wrong, but only the length line appears, because the length is checked first and
    // ends the check. The length prints as signed (-5) and the time as unsigned (4294967295, not
    // -1). The space at the end of the logout line is part of the expected text.
    const struct {
        int minLength;
        unsigned int autoLogout;
        const char* line;  // null: accepted
    } cases[] = {
        {4, 0, nullptr},
        {64, 10080, nullptr},
        {3, 0, "[E] Minimum password length (3) must be between 4 and 64"},
        {65, 0, "[E] Minimum password length (65) must be between 4 and 64"},
        {-5, 0, "[E] Minimum password length (-5) must be between 4 and 64"},
        {3, 20000, "[E] Minimum password length (3) must be between 4 and 64"},
        {8, 10081, "[E] Auto logout time (10081) must be less than or equal to 10080 "},
        {8, 4294967295u, "[E] Auto logout time (4294967295) must be less than or equal to 10080 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.minLength) + "/" + std::to_string(c.autoLogout));
        SecuritySettingsModel model;
        model.pwdMinLength->value = c.minLength;
        model.autoLogout->value = c.autoLogout;
        LogCapture capture;
        EXPECT_EQ(c.line == nullptr, CheckModelRules(model));
        std::vector<std::string> expected;
        if (c.line != nullptr) {
            expected.push_back(c.line);
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(SecuritySettingsModel, ChangeLines) {
    SecuritySettingsModel old;
    SecuritySettingsModel now;
    old.pwdMinLength->value = 8;
    now.pwdMinLength->value = 10;
    now.autoLogout->value = 30;
    now.pwdComplexity->value = true;
    LogCapture capture;
    now.LogChanges(old);
    // The lines follow a fixed order, autoLogout first, which is the reverse of the field order in
    // the JSON.
    const std::vector<std::string> expected = {
        "[I] Security, field: autoLogout, old value:0, new value:30",
        "[I] Security, field: pwdMinLength, old value:8, new value:10",
        "[I] Security, field: pwdComplexity, old value:false, new value:true",
    };
    EXPECT_EQ(expected, capture.Lines());
}

}  // namespace
