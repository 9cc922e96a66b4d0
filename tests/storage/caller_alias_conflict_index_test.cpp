// The conflict index of an addition: it must answer what comparing the new record with every kept
// one answers, a text kept as one kind (card, code, key) never standing in for another kind, and
// a full index still ending each look-up.
#include <gtest/gtest.h>

#include <string>

#include "storage/CallerAlias.h"
#include "storage/CallerAliasConflictIndex.h"

namespace {

struct Texts {
    const char* k;
    const char* v;
    const char* uc;
    const char* akc;
};

CallerAlias Make(const Texts& t) {
    return CallerAlias(t.k, t.v, 1, t.uc, t.akc, 1, 0);
}

std::string Describe(const Texts& t) {
    return std::string(t.k) + "|" + t.v + "|" + t.uc + "|" + t.akc;
}

// The same text as another kind of field, and near misses, beside the plain conflicts.
TEST(CallerAliasConflictIndexTest, AnswersAsTheFullComparisonAcrossKinds) {
    const struct {
        Texts kept;
        Texts added;
        bool conflicts;
    } cases[] = {
        {{"", "", "", "1234"}, {"", "", "1234", ""}, false},     // a card's text as a code
        {{"", "", "1234", ""}, {"", "", "", "1234"}, false},     // a code's text as a card
        {{"1234", "101", "", ""}, {"", "", "1234", ""}, false},  // a key's text as a code
        {{"", "", "77", ""}, {"77", "", "", ""}, false},         // a code's text as a lone key
        {{"5", "501", "", ""}, {"5", "", "", ""}, true},         // a lone key, kept with a value
        {{"5", "", "", ""}, {"5", "501", "", ""}, true},     // a lone key kept, one with a value
        {{"5", "501", "", ""}, {"5", "502", "", ""}, true},  // the key, both with a value
        {{"5", "501", "", "AB"}, {"5", "", "", ""}, false},  // the key, kept with a card
        {{"6", "", "9", ""}, {"6", "", "8", ""}, false},     // the key, other codes
        {{"", "", "", "AB"}, {"", "", "", "AB"}, true},
        {{"", "", "42", ""}, {"", "", "42", ""}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Describe(c.added) + " beside " + Describe(c.kept));
        CallerAlias kept = Make(c.kept);
        CallerAlias added = Make(c.added);
        // The table itself follows the conflict test the index stands for.
        ASSERT_EQ(c.conflicts, added.Equals(&kept));
        CallerAliasConflictIndex index(1);
        index.Insert(kept);
        EXPECT_EQ(c.conflicts, index.Conflicts(added));
    }
}

// As many records as the index was made for, each with three texts (the most a record takes):
// every one is met by each of its texts, and texts nobody holds are not.
TEST(CallerAliasConflictIndexTest, FullIndexMeetsEveryRecordAndNoOther) {
    constexpr int kRecords = 4096;
    CallerAliasConflictIndex index(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        const std::string n = std::to_string(i);
        index.Insert(
            CallerAlias(("k" + n).c_str(), "v", 1, ("c" + n).c_str(), ("A" + n).c_str(), 1, 0));
    }
    for (int i = 0; i < kRecords + 100; ++i) {
        SCOPED_TRACE(i);
        const std::string n = std::to_string(i);
        const bool held = i < kRecords;
        EXPECT_EQ(held, index.Conflicts(CallerAlias("", "", 1, "", ("A" + n).c_str(), 1, 0)));
        EXPECT_EQ(held, index.Conflicts(CallerAlias("", "", 1, ("c" + n).c_str(), "", 1, 0)));
        EXPECT_EQ(held, index.Conflicts(CallerAlias(("k" + n).c_str(), "w", 1, "", "", 1, 0)));
    }
}

}  // namespace
