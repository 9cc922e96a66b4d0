// The cloud's flat key and code lists: optional outputs mask, required text, case-blind
// equality, the texts' size limits and the 50000-item limit with its line.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "log/Log.h"
#include "storage/AccessCodeList.h"
#include "storage/AccessKeyList.h"
#include "tests/support/LogCapture.h"

namespace {

// Runs the same checks on two kinds of cloud list, keys and codes. Each test walks kKinds, makes
// fresh lists through make() and feeds them JSON built by Item(), then reads the result back as
// JSON, through the items or as captured log lines. The initializer below exists for its side
// effect: the comma expression turns the system log off during static initialization, ahead of the
// tests.
const bool kSystemLogOff = (SetSystemLogEnabled(false), true);

// One list kind: its text member, how long a text it keeps and its limit line.
struct Kind {
    const char* name;
    std::function<std::unique_ptr<JsonArray>()> make;
    const char* member;
    size_t kept;
    const char* limitLine;
};

const Kind kKinds[] = {
    {"keys", [] { return std::unique_ptr<JsonArray>(new AccessKeyList()); }, "key", 32,
     "[E] AccessKeyList::Add. Limit exceeded"},
    {"codes", [] { return std::unique_ptr<JsonArray>(new AccessCodeList()); }, "code", 16,
     "[E] AccessCodeList::Add. Limit exceeded"},
};

// A negative access leaves the member out, while 0 writes it. The text goes in unescaped, so it
// must hold no quotes or backslashes.
std::string Item(const Kind& kind, const std::string& text, int access = -1) {
    std::string item = std::string("{\"") + kind.member + "\":\"" + text + "\"";
    if (access >= 0) {
        item += ",\"access\":" + std::to_string(access);
    }
    return item + "}";
}

TEST(AccessListsTest, ItemsReadTheirTextAndAnOptionalOutputsMask) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        auto list = kind.make();
        ASSERT_TRUE(list->FromJsonString(
            ("[" + Item(kind, "0A1B") + "," + Item(kind, "77", 5) + "]").c_str(), -1));
        // The item sent without a mask comes back with access 0.
        EXPECT_EQ(JsonText(*list), "[" + Item(kind, "0A1B", 0) + "," + Item(kind, "77", 5) + "]");

        auto noText = kind.make();
        EXPECT_FALSE(noText->FromJsonString(R"([{"access":1}])", -1));
        auto wrongMask = kind.make();
        EXPECT_FALSE(wrongMask->FromJsonString(
            ("[{\"" + std::string(kind.member) + "\":\"1\",\"access\":\"1\"}]").c_str(), -1));

        // Longer texts keep what the field holds.
        auto longText = kind.make();
        // 40 characters exceed both fields: a key keeps 32 of them and a code 16, and parsing
        // still succeeds.
        const std::string overlong(40, 'F');
        ASSERT_TRUE(longText->FromJsonString(("[" + Item(kind, overlong) + "]").c_str(), -1));
        EXPECT_EQ(JsonText(*longText), "[" + Item(kind, overlong.substr(0, kind.kept), 0) + "]");
    }
}

TEST(AccessListsTest, ItemsAreEqualByTheirTextWithoutRegardToCase) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        auto list = kind.make();
        ASSERT_TRUE(list->FromJsonString(("[" + Item(kind, "ab12", 1) + "," +
                                          Item(kind, "AB12", 4) + "," + Item(kind, "ab13", 1) + "]")
                                             .c_str(),
                                         -1));
        std::vector<JsonObject*>& items = list->items;
        // Parsing keeps equal items; it does not drop duplicates.
        ASSERT_EQ(items.size(), 3u);
        EXPECT_TRUE(items[0]->Equals(items[1]));  // the outputs mask does not count
        EXPECT_TRUE(items[1]->Equals(items[0]));
        EXPECT_FALSE(items[0]->Equals(items[2]));
        EXPECT_FALSE(items[0]->Equals(nullptr));
        // Find goes by Equals, not by pointer, so searching for the second item yields the first.
        EXPECT_EQ(list->Find(items[1]), items.begin());
    }
    AccessKeyItem key("ab12");
    AccessCodeItem code("ab12");
    EXPECT_FALSE(key.Equals(&code));
}

TEST(AccessListsTest, TheItemAfterFiftyThousandIsRefusedWithTheLimitLine) {
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        std::string text = "[";
        for (int i = 0; i < 50000; ++i) {
            text += Item(kind, std::to_string(i)) + ",";
        }
        // full trades its last comma for the bracket and holds exactly 50000 items; text keeps the
        // comma and takes one more.
        std::string full = text;
        full.back() = ']';
        text += Item(kind, "last") + "]";

        LogCapture capture;
        auto list = kind.make();
        ASSERT_TRUE(list->FromJsonString(full.c_str(), -1));
        EXPECT_EQ(list->items.size(), 50000u);
        EXPECT_TRUE(capture.Lines().empty());
        // The list is full here, so the missing line shows that null is ruled out before the limit
        // is tested.
        EXPECT_FALSE(list->Add(nullptr));  // ignored, no line
        EXPECT_TRUE(capture.Lines().empty());

        auto over = kind.make();
        EXPECT_FALSE(over->FromJsonString(text.c_str(), -1));
        // The parse fails as a whole, yet the items added before the refused one stay.
        EXPECT_EQ(over->items.size(), 50000u);
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{kind.limitLine});

        JsonObject* extra = over->CreateItem();
        EXPECT_FALSE(over->Add(extra));
        // A refused item still belongs to the caller, which must free it.
        delete extra;
        // The capture accumulates: one line from the parse, one from this direct Add.
        EXPECT_EQ(capture.Lines().size(), 2u);
    }
}

}  // namespace
