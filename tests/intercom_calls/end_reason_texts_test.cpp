#include "common/payloads/EndReasonTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ReasonCase {
    int reason;
    const char* text;
};

TEST(EndReasonTexts, TextsAndGaps) {
    // The numbers sit on both sides of the gaps, such as 16, 17 and 18, where a shifted table
    // shows first.
    const ReasonCase cases[] = {
        {0, "reason \"0:Not reason\""},  // no blank after the colon for 0 only
        {1, "reason \"1: Ring reject, caller\""},
        {14, "reason \"14: Call ended, receiver initiative\""},
        {16, "reason \"16: CONCIERGE button, caller\""},
        {17, "??"},
        {18, "reason \"18: SOS button, receiver\""},
        {38, "reason \"38: Api check, receiver\""},
        {39, "??"},
        {40, "??"},
        {41, "??"},
        {42, "reason \"42: VoIP picked up\""},
        {44, "reason \"44: Sip account changed, receiver\""},
        {45, "??"},
        {100, "??"},
        {101, "reason \"101: Unregistering sip\""},
        {106, "reason \"106: Register sip fail unknown[0]\""},
        {107, "??"},
        {200, "??"},
        {255, "??"},
        {-1, "??"},
    };
    for (const ReasonCase& c : cases) {
        ASSERT_NE(EndReasonTexts(c.reason), nullptr) << c.reason;
        EXPECT_STREQ(EndReasonTexts(c.reason), c.text) << c.reason;
    }
}

// A missing or extra line in the table would shift every text after it onto the wrong number.
TEST(EndReasonTexts, EveryEntryCarriesItsOwnNumber) {
    int withText = 0;
    for (int reason = 0; reason < kEndReasonCount; ++reason) {
        const char* text = EndReasonTexts(reason);
        ASSERT_NE(text, nullptr) << reason;
        std::string s(text);
        if (s == "??") {
            continue;
        }
        ++withText;
        // Reason 14 must start with: reason "14: and a blank.
        std::string prefix = "reason \"" + std::to_string(reason) + (reason == 0 ? ":" : ": ");
        EXPECT_EQ(s.compare(0, prefix.size(), prefix), 0) << s;
        // Demands at least one character between the prefix and the closing quote.
        EXPECT_GT(s.size(), prefix.size() + 1) << s;
        EXPECT_EQ(s.back(), '"') << s;
    }
    EXPECT_EQ(withText, 47);
}

}  // namespace
