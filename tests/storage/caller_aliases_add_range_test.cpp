// Caller-alias additions: which records a batch may not add beside the held ones and the earlier
// ones of the same batch, and the record count afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "storage/CallersAliasesList.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

struct Texts {
    const char* k;
    const char* v;
    const char* uc;
    const char* akc;
};

CallerAlias* Make(const Texts& t) {
    return new CallerAlias(t.k, t.v, 1, t.uc, t.akc, 1, 0);
}

// A batch as the service hands it over: a list that does not own its parsed records.
std::unique_ptr<CallersAliasesList> Batch(const std::vector<CallerAlias*>& records) {
    auto batch = std::make_unique<CallersAliasesList>(false);
    batch->items.assign(records.begin(), records.end());
    return batch;
}

std::string Describe(const CallerAlias* a) {
    return std::string(a->Key()) + "|" + a->Value() + "|" + a->UnlockCode() + "|" + a->AccessKey();
}

std::string Describe(const Texts& t) {
    return std::string(t.k) + "|" + t.v + "|" + t.uc + "|" + t.akc;
}

std::vector<std::string> Held(const CallersAliasesList& list) {
    std::vector<std::string> out;
    for (JsonObject* item : list.items) {
        out.push_back(Describe(static_cast<CallerAlias*>(item)));
    }
    return out;
}

size_t LinesContaining(const LogCapture& log, const std::string& text) {
    size_t n = 0;
    for (const std::string& line : log.Lines()) {
        n += line.find(text) != std::string::npos ? 1 : 0;
    }
    return n;
}

class CallersAliasesAddRangeTest : public ::testing::Test {
protected:
    ScratchRoot root_;
    LogCapture log_;
};

// Each way one record can stand in another's way, and near misses that must be kept.
TEST_F(CallersAliasesAddRangeTest, EachConflictKindAgainstAHeldRecord) {
    struct Case {
        Texts held;
        Texts added;
        bool duplicate;
    } cases[] = {
        {{"", "", "", "0000000000000A"}, {"7", "70", "", " a "}, true},  // same card, normalised
        {{"", "", "4444", ""}, {"8", "", "4444", ""}, true},             // same code
        {{"1", "101", "", ""}, {"1", "999", "", ""}, true},  // same key, both with a value
        {{"2", "", "", ""}, {"2", "201", "", ""}, true},     // same key, neither with card or code
        {{"2", "", "", ""}, {"2", "201", "", "C"}, false},
        {{"1", "101", "", ""}, {"1", "", "", "D"}, false},
        {{"1", "101", "5555", ""}, {"1", "", "5555", ""}, true},
        {{"9", "same", "", ""}, {"10", "same", "", ""}, false},      // the value alone: never
        {{"", "sip", "", ""}, {"", "sip", "9999", ""}, false},       // a held record of no kind
        {{"", "", "", "0000000000000E"}, {"", "", "", "F"}, false},  // other cards
        {{"3", "", "6666", "0000000000000B"}, {"3", "", "6666", "B"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Describe(c.added) + " beside " + Describe(c.held));
        CallersAliasesList list;
        list.items.push_back(Make(c.held));
        auto batch = Batch({Make(c.added)});
        log_.Clear();
        ASSERT_TRUE(list.AddRange(batch.get(), nullptr, nullptr, 1, "u"));
        EXPECT_EQ(list.items.size(), c.duplicate ? 1u : 2u);
        EXPECT_EQ(log_.Contains("[W] CallersAliasesList::AddRange. Remove non-unique recs: 1"),
                  c.duplicate);
    }
}

// A long batch drawn from small pools of keys, values, codes and cards, so that records conflict
// with held ones, with earlier ones of the batch, both, or neither; some are invalid. The records
// kept, their order and the lines are those of comparing each record with every one before it.
TEST_F(CallersAliasesAddRangeTest, MixedBatchKeepsWhatTheFullComparisonKeeps) {
    const std::vector<Texts> held = {
        {"1", "101", "", ""}, {"2", "", "", ""},   {"", "", "", "0000000000000A"},
        {"", "", "4444", ""}, {"", "sip", "", ""}, {"3", "", "4450", "0000000000000B"},
    };
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    std::deque<std::string> texts;  // never moves what it holds
    auto text = [&texts](std::string t) { return texts.emplace_back(std::move(t)).c_str(); };
    const char* cardForms[] = {"%X", "%x", " %X ", "0%X"};
    std::vector<Texts> batchTexts;
    for (int n = 0; n < 400; ++n) {
        Texts t{"", "", "", ""};
        if (next(3) != 0) {
            t.k = text(std::to_string(next(60)));
        }
        const char* values[] = {"", "x", "y"};
        t.v = values[next(3)];
        if (next(2) == 0) {
            t.uc = text(next(20) == 0 ? "123" : std::to_string(4440 + next(40)));
        }
        if (next(2) == 0) {
            char card[16];
            snprintf(card, sizeof card, cardForms[next(4)], next(40));
            t.akc = text(card);
        }
        batchTexts.push_back(t);
    }

    // What comparing each valid record with every earlier kept one gives.
    std::vector<std::unique_ptr<CallerAlias>> expectedKept;
    for (const Texts& t : held) {
        expectedKept.emplace_back(Make(t));
    }
    int expectedDuplicates = 0;
    size_t expectedLines = 0;
    for (const Texts& t : batchTexts) {
        std::unique_ptr<CallerAlias> alias(Make(t));
        alias->Trim();
        alias->NormalizeAccessKey();
        if (!alias->IsValid()) {
            continue;
        }
        bool duplicate = false;
        for (const auto& earlier : expectedKept) {
            duplicate = duplicate || alias->Equals(earlier.get());
        }
        if (duplicate) {
            ++expectedDuplicates;
            expectedLines += (alias->AccessKey()[0] != '\0') + (alias->UnlockCode()[0] != '\0');
        } else {
            expectedKept.push_back(std::move(alias));
        }
    }
    std::vector<std::string> expected;
    for (const auto& alias : expectedKept) {
        expected.push_back(Describe(alias.get()));
    }
    ASSERT_GT(expectedDuplicates, 100);
    ASSERT_GT(expected.size(), held.size() + 10);

    CallersAliasesList list;
    for (const Texts& t : held) {
        list.items.push_back(Make(t));
    }
    std::vector<CallerAlias*> records;
    for (const Texts& t : batchTexts) {
        records.push_back(Make(t));
    }
    auto batch = Batch(records);
    ASSERT_TRUE(list.AddRange(batch.get(), nullptr, nullptr, 1, "u"));
    EXPECT_EQ(Held(list), expected);
    EXPECT_TRUE(log_.WaitFor("[W] CallersAliasesList::AddRange. Remove non-unique recs: " +
                             std::to_string(expectedDuplicates)));
    EXPECT_EQ(LinesContaining(log_, "not added (dublicate found)"), expectedLines);
}

// One current-layout item: L, then k, v, uc, akc as length and bytes, ct, os, dtuc (four bytes).
std::vector<uint8_t> Item(const std::string& k, const std::string& v) {
    std::vector<uint8_t> item{0};
    for (const std::string* text : {&k, &v}) {
        item.push_back(static_cast<uint8_t>(text->size()));
        item.insert(item.end(), text->begin(), text->end());
    }
    item.insert(item.end(), {0, 0, 1, 1, 0, 0, 0, 0});
    item[0] = static_cast<uint8_t>(item.size() - 1);
    return item;
}

TEST_F(CallersAliasesAddRangeTest, TotalCountsTheRecordsAfterTheAddition) {
    std::vector<uint8_t> body;
    for (const char* k : {"1", "2", "3"}) {
        std::vector<uint8_t> item = Item(k, std::string("10") + k);
        body.insert(body.end(), item.begin(), item.end());
    }
    std::vector<uint8_t> file = record_fixture::RecordFile(0x20241028, body);
    std::ofstream(root_.Make("/storage0/CallersAliasesV1.dat"), std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    CallersAliasesList list;
    list.Load();
    ASSERT_EQ(list.total, 3);
    auto batch = Batch({
        Make({"4", "104", "", ""}),
        Make({"2", "999", "", ""}),     // a held key
        Make({"5", "105", "123", ""}),  // invalid code
        Make({"6", "106", "", "A"}),
    });
    ASSERT_TRUE(list.AddRange(batch.get(), nullptr, nullptr, 1, "u"));
    EXPECT_EQ(list.items.size(), 5u);
    EXPECT_EQ(list.total, 5);

    // Over the limit: the total stops where the records stop.
    CallersAliasesList full;
    for (int n = 0; n < CallersAliasesList::kLimit - 1; ++n) {
        full.items.push_back(new CallerAlias("", "", 0, "", "", 0, 0));
    }
    full.total = CallersAliasesList::kLimit - 1;
    auto more = Batch({Make({"7", "107", "", ""}), Make({"8", "108", "", ""})});
    ASSERT_TRUE(full.AddRange(more.get(), nullptr, nullptr, 1, "u"));
    EXPECT_EQ(full.total, CallersAliasesList::kLimit);
}

}  // namespace
