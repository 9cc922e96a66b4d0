// The list models: JsonArray with its item factory and overridable steps, IntArray and
// JsonStringArray.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/IntArray.h"
#include "json/JsonStringArray.h"
#include "tests/json/SampleModels.h"
#include "tests/support/LogCapture.h"

namespace {

// Checks the list models by parsing into them, changing them and comparing the items and text that
// result. Tables drive the parsing tests: a row gives a text, the expected return value, items and
// log lines, and it runs on a list of its own. Ownership runs through the JsonArray tests: an
// accepted item belongs to the list unless ownsItems is off, while a refused or removed one stays
// with the test. Text and Ids turn a list into its JSON text and its ids; Text allots one byte
// more than GetSize for the closing NUL.
template <class List>
std::string Text(List& list) {
    std::string text(static_cast<size_t>(list.GetSize()) + 1, 'x');
    int written = list.ToJsonString(&text[0], static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

// The cast is unchecked, so the list may hold nothing but Entry or classes derived from it, such
// as KeyedEntry.
std::vector<unsigned int> Ids(JsonArray& list) {
    std::vector<unsigned int> ids;
    for (JsonObject* item : list.items) {
        ids.push_back(static_cast<Entry*>(item)->idField->value);
    }
    return ids;
}

TEST(JsonArrayList, AddRefusalsLeaveTheItemToTheCaller) {
    EntryList list(2);
    // A refused null takes no place: the limit of 2 still leaves room for both entries added next.
    EXPECT_FALSE(list.Add(nullptr));
    EXPECT_TRUE(list.Add(new Entry(1)));
    EXPECT_TRUE(list.Add(new Entry(2)));
    Entry refused(3);
    EXPECT_FALSE(list.Add(&refused));  // on the stack: the list must not keep or delete it
    EXPECT_EQ((std::vector<unsigned int>{1, 2}), Ids(list));
}

TEST(JsonArrayList, ParseAppendsAndStopsAtTheFirstRefusal) {
    struct Case {
        const char* label;
        const char* text;
        // Counts the items already held too: with a limit of 2 and entry 9 in the list, one parsed
        // element fits and the second is refused.
        size_t limit;
        bool ok;
        std::vector<unsigned int> ids;
        std::vector<std::string> lines;
    };
    // A failed load is not rolled back. When the third element lacks its id, 1 and 2 stay behind
    // the held 9, and the fourth element is not reached.
    const std::vector<Case> cases = {
        {"appends after held items", R"([{"id":1},{"id":2,"label":"b"}])", 10, true, {9, 1, 2}, {}},
        {"third element lacks its key",
         R"([{"id":1},{"id":2},{"label":"c"},{"id":4}])",
         10,
         false,
         {9, 1, 2},
         {"[E] JsonObject::TryParse. error in field 'id'"}},
        {"element not an object",
         R"([{"id":1},5])",
         10,
         false,
         {9, 1},
         {"[E] JsonObject::TryParse. document should be an object"}},
        {"limit refuses", R"([{"id":1},{"id":2}])", 2, false, {9, 1}, {}},
        {"root not an array", R"({"id":1})", 10, false, {9}, {}},
        {"empty array", "[]", 10, true, {9}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EntryList list(c.limit);
        list.Add(new Entry(9));
        // Capturing starts after the setup, so the lines compared below come from the parse.
        LogCapture log;
        EXPECT_EQ(c.ok, list.FromJsonString(c.text, -1));
        EXPECT_EQ(c.ids, Ids(list));
        EXPECT_EQ(c.lines, log.Lines());
    }
}

// Loads one page of a stored list: every element is counted, only those inside the window are
// read, the others are deleted unread.
class WindowedList : public EntryList {
public:
    WindowedList(int offset, int count) : offset(offset), count(count) {}
    // Counting comes before the window test, so index is the element's position in the text. An
    // element outside the window is not passed to the base, so it has to be deleted here;
    // returning true lets the load go on. With offset 2 and count 3, positions 2, 3 and 4 reach
    // the base.
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override {
        int index = seen++;
        if (index < offset || index >= offset + count) {
            delete item;
            return true;
        }
        return EntryList::ProcessParsedItem(element, item, read);
    }
    int offset;
    int count;
    // Not reset between loads: a second parse into the same list would go on counting from the
    // first, which is why a new list is made for each case.
    int seen = 0;
};

TEST(JsonArrayList, WindowingThroughProcessParsedItem) {
    // Elements outside the window are never read: a broken one there does not fail the load.
    const char* text = R"([{"id":0},{"bad":1},{"id":2},{"id":3},{"id":4},{"id":5}])";
    struct Case {
        int offset;
        int count;
        std::vector<unsigned int> ids;
    };
    // The window may run past the end: offset 4 with count 10 gives just 4 and 5, and offset 6
    // starts behind the last element and gives nothing, still as a successful load.
    for (const Case& c : {Case{2, 3, {2, 3, 4}}, Case{4, 10, {4, 5}}, Case{6, 2, {}}}) {
        SCOPED_TRACE(c.offset);
        WindowedList list(c.offset, c.count);
        EXPECT_TRUE(list.FromJsonString(text, -1));
        // The walk does not stop once the window is full, so seen ends as the total number of
        // stored elements.
        EXPECT_EQ(6, list.seen);
        EXPECT_EQ(c.ids, Ids(list));
    }
}

TEST(JsonArrayList, RemoveFindCloneAndEquals) {
    EntryList list;
    for (unsigned int id : {1u, 2u, 3u}) {
        list.Add(new KeyedEntry(id, "x"));
    }
    // Remove takes the item out without deleting it, so the pointer has to be kept beforehand to
    // read and delete the item later.
    JsonObject* second = list.items[1];
    EXPECT_TRUE(list.Remove(second));
    EXPECT_FALSE(list.Remove(second));
    EXPECT_EQ((std::vector<unsigned int>{1, 3}), Ids(list));
    EXPECT_EQ(2u, static_cast<Entry*>(second)->idField->value);  // still alive: ours now
    delete second;

    // The held item is the receiver of Equals: KeyedEntry matches on the key alone.
    Entry probe(3, "other label");
    // Ids 1 and 3 are left, which puts id 3 at position 1.
    EXPECT_EQ(list.items.begin() + 1, list.Find(&probe));
    Entry absent(7);
    EXPECT_EQ(list.items.end(), list.Find(&absent));
    EXPECT_EQ(list.items.end(), list.Find(nullptr));

    EntryList* source = new EntryList;
    source->Add(new Entry(5, "a"));
    source->Add(new Entry(6, "b"));
    list.CloneFrom(source);  // the held KeyedEntry items are deleted (ASan checks the leak)
    // Neither null nor the list itself may change anything. A self-clone that cleared its items
    // first would lose them, and the comparison below would fail.
    list.CloneFrom(nullptr);
    list.CloneFrom(&list);
    EXPECT_TRUE(list.Equals(source));
    // Equal content under different pointers: the items were copied, so the source can be deleted
    // before the list is written.
    EXPECT_NE(source->items[0], list.items[0]);
    delete source;
    EXPECT_EQ(R"([{"id":5,"label":"a"},{"id":6,"label":"b"}])", Text(list));
    EXPECT_EQ(static_cast<int>(Text(list).size()), list.GetSize());

    EntryList other;
    other.Add(new Entry(6, "b"));
    other.Add(new Entry(5, "a"));
    // The same two entries in the other order are not equal, as items are compared by position.
    EXPECT_FALSE(list.Equals(&other));
    EXPECT_FALSE(list.Equals(nullptr));
    JsonObject* removed = other.items[0];
    other.Remove(removed);
    delete removed;
    // What is left in other is entry 5, equal to the first item of list, so the difference in
    // count has to decide.
    EXPECT_FALSE(list.Equals(&other));
    EntryList empty1;
    EntryList empty2;
    EXPECT_TRUE(empty1.Equals(&empty2));
}

TEST(JsonArrayList, NonOwningListLeavesItemsAlone) {
    Entry a(1);
    Entry b(2);
    {
        EntryList list;
        // Must be off before the list is destroyed, or its destructor would delete objects that
        // live on the stack.
        list.ownsItems = false;
        list.Add(&a);
        list.Add(&b);
        EXPECT_EQ(R"([{"id":1,"label":""},{"id":2,"label":""}])", Text(list));
    }
    EXPECT_EQ(1u, a.idField->value);  // the stack items survived the list
}

TEST(JsonArrayField, SetValueCopiesTheSourceItems) {
    Sample model;
    EntryList* source = new EntryList;
    source->Add(new Entry(4, "d"));
    // The items are copied into the list behind model.list, so deleting the source straight away
    // does no harm.
    model.entries->SetValue(source);
    delete source;
    EXPECT_EQ((std::vector<unsigned int>{4}), Ids(*model.list));
    EXPECT_NE(std::string::npos,
              [&] {
                  char buffer[256];
                  model.ToJsonString(buffer, sizeof buffer);
                  return std::string(buffer);
              }()
                  .find(R"("entries":[{"id":4,"label":"d"}])"));
}

TEST(IntArrayList, ReadTable) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<int> items;
        std::vector<std::string> lines;
    };
    const std::string notInt = "[E] JsonArray::FromJson. is not int item";
    const std::string notArray = "[E] IntArray::FromJson. document should be an Array";
    // An array root replaces the held 7 and 8, and a bad element keeps the ones before it, so
    // [1,2.5] leaves 1. A root of another kind leaves 7 and 8 untouched. Numbers beyond int are
    // refused and not wrapped: 2147483648 is one too large, and 4294967295 does not become -1.
    const std::vector<Case> cases = {
        {"[1,-2,3]", true, {1, -2, 3}, {}},
        {"[-2147483648,2147483647]", true, {-2147483648, 2147483647}, {}},
        {"[]", true, {}, {}},
        {"[1,2.5]", false, {1}, {notInt}},
        {"[4294967295]", false, {}, {notInt}},
        {"[2147483648]", false, {}, {notInt}},
        {"[1,\"2\"]", false, {1}, {notInt}},
        {"[null]", false, {}, {notInt}},
        {"[[1]]", false, {}, {notInt}},
        {"{\"a\":1}", false, {7, 8}, {notArray}},
        {"5", false, {7, 8}, {notArray}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IntArray ints;
        ints.items = {7, 8};
        LogCapture log;
        EXPECT_EQ(c.ok, ints.FromJsonString(c.text, -1));
        EXPECT_EQ(c.items, ints.items);
        EXPECT_EQ(c.lines, log.Lines());
    }
}

TEST(IntArrayList, RemoveCloneEquals) {
    IntArray ints;
    ints.items = {1, 2, 3};
    // Indexes outside 0 to 2 are ignored; 3 is the first one past the end.
    for (int index : {3, -1, 100}) {
        ints.Remove(index);
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), ints.items);
    // The argument is a position, not a value: the 2 at index 1 goes.
    ints.Remove(1);
    EXPECT_EQ((std::vector<int>{1, 3}), ints.items);
    EXPECT_EQ("[1,3]", Text(ints));

    IntArray* source = new IntArray;
    source->items = {-5, 6};
    ints.CloneFrom(source);
    ints.CloneFrom(nullptr);
    ints.CloneFrom(&ints);
    delete source;
    EXPECT_EQ((std::vector<int>{-5, 6}), ints.items);

    IntArray reversed;
    reversed.items = {6, -5};
    EXPECT_FALSE(ints.Equals(&reversed));
    EXPECT_FALSE(ints.Equals(nullptr));
    IntArray e1;
    IntArray e2;
    EXPECT_TRUE(e1.Equals(&e2));

    // A subclass limit through Add stops the copy at the first refusal.
    class Capped : public IntArray {
    public:
        // CloneFrom adds through this virtual method: 1 and 2 fit, and 3 is refused because two
        // items are already held.
        bool Add(int value) override { return items.size() < 2 && IntArray::Add(value); }
    };
    Capped capped;
    IntArray three;
    three.items = {1, 2, 3};
    capped.CloneFrom(&three);
    EXPECT_EQ((std::vector<int>{1, 2}), capped.items);
}

TEST(JsonStringArrayList, BoundsLimitAndRemove) {
    // The 8 bytes for a text include its NUL, so "abcdefghij" is cut to the seven characters
    // "abcdefg".
    JsonStringArray texts(8);
    LogCapture log;
    EXPECT_TRUE(texts.FromJsonString(R"(["abcdefghij","x\"y"])", -1));
    ASSERT_EQ(2u, texts.items.size());
    EXPECT_STREQ("abcdefg", texts.items[0]);
    EXPECT_EQ(R"(["abcdefg","x\"y"])", Text(texts));
    EXPECT_TRUE(texts.FromJsonString(R"(["z"])", -1));  // appended after the held texts
    EXPECT_EQ(3u, texts.items.size());
    EXPECT_FALSE(texts.Add(nullptr));
    EXPECT_TRUE(log.Lines().empty());

    // The "q" before the number is kept, making four texts; the number ends the load without a log
    // line and "r" is not read.
    EXPECT_FALSE(texts.FromJsonString(R"(["q",1,"r"])", -1));
    EXPECT_EQ(4u, texts.items.size());
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(texts.FromJsonString(R"({"a":"b"})", -1));
    EXPECT_EQ(
        std::vector<std::string>{"[E] JsonStringArray::FromJson. document should be an Array"},
        log.Lines());
    log.Clear();

    // Four texts are held, so -1 and 4 are the nearest indexes outside the valid 0 to 3.
    for (int index : {-1, 4}) {
        texts.Remove(index);
    }
    EXPECT_EQ((std::vector<std::string>{"[E] JsonArray::Remove. index error",
                                        "[E] JsonArray::Remove. index error"}),
              log.Lines());
    texts.Remove(0);
    EXPECT_EQ(R"(["x\"y","z","q"])", Text(texts));
    log.Clear();

    JsonStringArray full(4);
    for (int i = 0; i < JsonStringArray::kMaxCount; ++i) {
        ASSERT_TRUE(full.Add("t"));
    }
    EXPECT_TRUE(log.Lines().empty());
    // The list is full at kMaxCount, so one more text is refused with a log line and the count
    // stays at 1000.
    EXPECT_FALSE(full.Add("t"));
    EXPECT_EQ(std::vector<std::string>{"[E] JsonStringArray::Add. Limit exceeded"}, log.Lines());
    EXPECT_EQ(1000u, full.items.size());
}

TEST(JsonStringArrayList, CloneAndEquals) {
    JsonStringArray* source = new JsonStringArray(16);
    source->Add("alpha");
    source->Add("beta");
    JsonStringArray narrow(4);
    narrow.Add("old");
    // Cloning replaces "old", where parsing would append, and cuts to the target's own room: 4
    // bytes hold three characters and the NUL, so "alpha" becomes "alp".
    narrow.CloneFrom(source);
    EXPECT_EQ(R"(["alp","bet"])", Text(narrow));
    JsonStringArray copy(16);
    copy.CloneFrom(source);
    // Deleted before the comparisons, so copy must hold texts of its own.
    delete source;
    JsonStringArray same(16);
    same.Add("alpha");
    same.Add("beta");
    EXPECT_TRUE(copy.Equals(&same));
    EXPECT_FALSE(copy.Equals(&narrow));
    EXPECT_FALSE(copy.Equals(nullptr));
    same.Remove(1);
    EXPECT_FALSE(copy.Equals(&same));
}

}  // namespace
