// The paging, filter and backup chunk payloads: exact wire text, required and typed members, the
// list window answer around the caller's list, and the chunk's checks and bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/payloads/AliasFilterModel.h"
#include "common/payloads/BackupChunkModel.h"
#include "common/payloads/PagingModel.h"
#include "json/JsonArray.h"
#include "tests/common/PayloadChecks.h"
#include "tests/support/LogCapture.h"

namespace {

using payload::Case;

// Checks the JSON text of the paging, filter and backup chunk models in both directions. A shared
// table pairs an empty and a filled object with the exact text expected, and the first tests run
// each entry through the payload helpers. The later tests take up what the table can't show:
// defaults, refused input, and who owns the list or the bytes a model points to. The small item
// and list classes supply elements for the paged answer, which works on a list that lives outside
// it.
class AliasItem : public JsonObject {
public:
    explicit AliasItem(const char* key = "", int value = 0) {
        k = InsertValue("k", key, 32, false);
        v = InsertValue("v", value, false);
    }
    JsonStringField* k;
    JsonIntField* v;
};

class AliasItems : public JsonArray {
public:
    AliasItems() : JsonArray(true) {}
    // Parsing needs this to make the elements of a received list; because it makes AliasItem
    // objects, the tests may cast the stored elements back to that type.
    JsonObject* CreateItem() override { return new AliasItem; }
};

// A window answer that keeps its list beside it, for the table below.
struct ListHolder {
    AliasItems items;
};
// The order of the bases matters: ListHolder comes first, so items is built before its address
// goes to PagedListModel and is destroyed after it. As a plain member, items would be built after
// the PagedListModel base and destroyed before it.
class PagedAliases : private ListHolder, public PagedListModel {
public:
    // The item count is separate from the paging numbers: (20, 10, 25, 2) announces a total of 25
    // but lists two elements, k0 with 100 and k1 with 101.
    PagedAliases(int offset, int count, int total, int itemCount)
        : PagedListModel(offset, count, total, &items) {
        for (int i = 0; i < itemCount; ++i) {
            items.Add(new AliasItem(("k" + std::to_string(i)).c_str(), 100 + i));
        }
    }
};

// Kept at file scope because the chunk stores this pointer without copying, and the chunk made in
// the table below outlives the lambda that fills it.
unsigned char kChunkBytes[] = "QUJD";

const std::vector<Case>& Cases() {
    // The table holds factories, not objects, so one test's parsing can't change what the next
    // test starts from.
    static const std::vector<Case> cases = {
        {"PagingModel", [] { return std::unique_ptr<JsonObject>(new PagingModel); },
         [] { return std::unique_ptr<JsonObject>(new PagingModel(20, 10)); },
         R"({"offset":20,"count":10})"},
        {
            "PagedListModel",
            [] { return std::unique_ptr<JsonObject>(new PagedAliases(0, 0, 0, 0)); },
            [] { return std::unique_ptr<JsonObject>(new PagedAliases(20, 10, 25, 2)); },
            R"({"paging":{"offset":20,"count":10},"total":25,"list":[{"k":"k0","v":100},)"
            R"({"k":"k1","v":101}]})",
        },
        {"AliasFilterModel", [] { return std::unique_ptr<JsonObject>(new AliasFilterModel); },
         [] { return std::unique_ptr<JsonObject>(new AliasFilterModel("Flat 12")); },
         R"({"filterValue":"Flat 12"})"},
        {"BackupChunkModel",
         [] { return std::unique_ptr<JsonObject>(new BackupChunkModel); },
         [] {
             auto* chunk = new BackupChunkModel;
             // Length 4 leaves out the array's terminating zero. The bytes go into the text
             // unchanged, with no encoding step.
             chunk->data->SetValue(kChunkBytes, 4);
             chunk->numberChunk->value = 2;
             chunk->totalChunk->value = 3;
             chunk->backupManipulation->value = 1;
             return std::unique_ptr<JsonObject>(chunk);
         },
         R"({"data":"QUJD","numberChunk":2,"totalChunk":3,"backupManipulation":1})",
         {{"data", 300}}},  // bytes are never cut
    };
    return cases;
}

TEST(PagingPayloadsTest, WriteExactTextAndReadItBack) {
    for (const Case& c : Cases()) {
        payload::ExpectTextRoundTrip(c);
    }
}

TEST(PagingPayloadsTest, EveryMemberIsRequiredAndTyped) {
    for (const Case& c : Cases()) {
        payload::ExpectEveryMemberRequiredAndTyped(c);
    }
}

TEST(PagingPayloadsTest, TextsAreCutButBytesAreNot) {
    for (const Case& c : Cases()) {
        payload::ExpectTextsCut(c);
    }
}

TEST(PagingPayloadsTest, DefaultsWriteZeroAndNoBytes) {
    PagingModel paging;
    EXPECT_EQ(payload::Write(paging), R"({"offset":0,"count":0})");
    AliasFilterModel filter;
    EXPECT_EQ(payload::Write(filter), R"({"filterValue":""})");
    BackupChunkModel chunk;
    // A chunk without bytes writes null, which differs from the empty string written for bytes of
    // length zero.
    EXPECT_EQ(payload::Write(chunk),
              R"({"data":null,"numberChunk":0,"totalChunk":0,"backupManipulation":0})");
}

TEST(PagingPayloadsTest, RetrievalRequestWithoutCountFails) {
    LogCapture log;
    // The starting values 3 and 4 show that a member left out of the text is an error and is not
    // filled from what the object already holds.
    PagingModel request(3, 4);
    EXPECT_FALSE(request.FromJsonString(R"({"offset":20})", -1));
    EXPECT_TRUE(log.Contains("[E] JsonObject::TryParse. error in field 'count'"));
    EXPECT_FALSE(request.FromJsonString(R"({"count":10})", -1));
    // A number in quotes is refused, not converted.
    EXPECT_FALSE(request.FromJsonString(R"({"offset":20,"count":"10"})", -1));
}

TEST(PagedListModelTest, WritesTheWindowAroundTheCallersList) {
    AliasItems list;
    for (int i = 0; i < 5; ++i) {
        list.Add(new AliasItem(("a" + std::to_string(i)).c_str(), i));
    }
    {
        // Count 10 and total 25 are written as given; neither is adjusted to the five elements in
        // the list.
        PagedListModel answer(20, 10, 25, &list);
        EXPECT_EQ(payload::Write(answer),
                  R"({"paging":{"offset":20,"count":10},"total":25,"list":[{"k":"a0","v":0},)"
                  R"({"k":"a1","v":1},{"k":"a2","v":2},{"k":"a3","v":3},{"k":"a4","v":4}]})");
        EXPECT_EQ(answer.paging->value, answer.pagingModel);
        // The same pointer means the elements were not copied, so the list has to outlive the
        // answer.
        EXPECT_EQ(answer.list->value, &list);
    }
    // The answer is gone; the list is still the caller's and whole.
    ASSERT_EQ(list.items.size(), 5u);
    EXPECT_STREQ(static_cast<AliasItem*>(list.items[4])->k->value, "a4");
}

TEST(PagedListModelTest, ReadsAnAnswerIntoTheCallersList) {
    AliasItems list;
    // The answer starts with zeros and an empty list, so every value checked below must come from
    // the text.
    PagedListModel answer(0, 0, 0, &list);
    ASSERT_TRUE(answer.FromJsonString(
        R"({"paging":{"offset":40,"count":2},"total":41,"list":[{"k":"x","v":7}]})", -1));
    EXPECT_EQ(answer.pagingModel->offset->value, 40);
    EXPECT_EQ(answer.pagingModel->count->value, 2);
    EXPECT_EQ(answer.total->value, 41);
    // The list's size follows the elements received, not the count of 2 or the total of 41.
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(static_cast<AliasItem*>(list.items[0])->v->value, 7);
}

TEST(BackupChunkModelTest, RequestAndManipulationChecks) {
    struct Row {
        unsigned int number;
        unsigned int total;
        unsigned char manipulation;
        bool request;
        bool valid;
    };
    // The rows vary both checks independently. A request needs number and total both zero, so 1/0
    // and 0/1 fail. Of the manipulations tried, 1 and 2 are valid, while 0, 3 and 255 are not; 1/1
    // with 2 is valid without being a request.
    const Row rows[] = {
        {0, 0, 1, true, true},   {0, 0, 2, true, true},     {1, 0, 0, false, false},
        {0, 1, 3, false, false}, {2, 3, 255, false, false}, {1, 1, 2, false, true},
    };
    for (const Row& row : rows) {
        BackupChunkModel chunk;
        chunk.numberChunk->value = row.number;
        chunk.totalChunk->value = row.total;
        chunk.backupManipulation->value = row.manipulation;
        EXPECT_EQ(chunk.IsRequest(), row.request) << row.number << "/" << row.total;
        // The cast prints the manipulation as a number; an unsigned char would be streamed as a
        // character.
        EXPECT_EQ(chunk.IsManipulationValid(), row.valid) << int(row.manipulation);
    }
    // 258 is no manipulation: refused, not taken as its low byte 2.
    BackupChunkModel wrapped;
    EXPECT_FALSE(wrapped.FromJsonString(
        R"({"data":null,"numberChunk":0,"totalChunk":0,"backupManipulation":258})", -1));
    // The same object is used again, so a refused parse must not stop a later good one.
    ASSERT_TRUE(wrapped.FromJsonString(
        R"({"data":null,"numberChunk":0,"totalChunk":0,"backupManipulation":2})", -1));
    EXPECT_TRUE(wrapped.IsManipulationValid());
    EXPECT_TRUE(wrapped.IsRequest());
    EXPECT_EQ(wrapped.data->value, nullptr);
}

// The received bytes outlive the parse, so the import can append them after it.
TEST(BackupChunkModelTest, ReceivedBytesStayReadableAfterTheParse) {
    BackupChunkModel chunk;
    {
        std::string text = R"({"data":")" + std::string(5000, 'Q') +
                           R"(","numberChunk":1,"totalChunk":2,"backupManipulation":2})";
        ASSERT_TRUE(chunk.FromJsonString(text.c_str(), -1));
        // Overwriting at the same size changes the input's own storage before it is released. If
        // the chunk still pointed into the text, the comparison below would find '#' instead of
        // 'Q'.
        text.assign(text.size(), '#');
    }
    ASSERT_EQ(chunk.data->length, 5000);
    // The string is built with an explicit length, so the check doesn't depend on a terminator
    // after the bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.data->value), 5000),
              std::string(5000, 'Q'));

    // Acknowledged without the bytes, as the import sends it back.
    chunk.data->SetValue(nullptr, 0);
    // Total and manipulation keep their parsed values of 2, so the answer repeats them with the
    // new number.
    chunk.numberChunk->value = 2;
    EXPECT_EQ(payload::Write(chunk),
              R"({"data":null,"numberChunk":2,"totalChunk":2,"backupManipulation":2})");

    ASSERT_TRUE(chunk.FromJsonString(
        R"({"data":"","numberChunk":2,"totalChunk":2,"backupManipulation":2})", -1));
    // An empty string and null both carry no bytes, but the difference survives: this one is
    // written back as "", not null.
    EXPECT_EQ(chunk.data->length, 0);
    EXPECT_EQ(payload::Write(chunk),
              R"({"data":"","numberChunk":2,"totalChunk":2,"backupManipulation":2})");
}

// Bytes set for sending are the caller's: written as they are, never copied or freed.
TEST(BackupChunkModelTest, SentBytesStayTheCallers) {
    // Five bytes without a terminator, of which three are set below: writing "abc" shows that the
    // given length ends the data.
    unsigned char bytes[] = {'a', 'b', 'c', 'd', 'e'};
    BackupChunkModel chunk;
    chunk.data->SetValue(bytes, 3);
    chunk.numberChunk->value = 1;
    chunk.totalChunk->value = 1;
    chunk.backupManipulation->value = 1;
    EXPECT_EQ(chunk.data->value, bytes);
    EXPECT_EQ(payload::Write(chunk),
              R"({"data":"abc","numberChunk":1,"totalChunk":1,"backupManipulation":1})");
}

}  // namespace
