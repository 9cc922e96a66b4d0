// The settings-change envelope (object and list forms) around a section of the caller's choice,
// its origin, its ownership of the section, and the names of the change-origin codes.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/payloads/SettingsChangeModel.h"
#include "common/text/ChangeOriginNames.h"
#include "json/JsonArray.h"
#include "tests/common/PayloadChecks.h"

namespace {

// A section that counts its deletions.
class PortSection : public JsonObject {
public:
    // The defaults 5060 and false are what the tests below look for when a section must be
    // untouched. The counter is optional, and when given it must outlive the section, because the
    // destructor writes to it.
    explicit PortSection(int* deleted = nullptr) : deleted_(deleted) {
        port = InsertValue("port", 5060, false);
        enabled = InsertValue("enabled", false, false);
    }
    ~PortSection() override {
        if (deleted_ != nullptr) {
            ++*deleted_;
        }
    }
    // Set from InsertValue in the constructor; this class does not delete the fields itself.
    JsonIntField* port;
    JsonBoolField* enabled;

private:
    // Borrowed from the test, null when deletions are not counted.
    int* deleted_;
};

class RouteItem : public JsonObject {
public:
    explicit RouteItem(const char* target = "") {
        // The parameter hides the member of the same name, so the member has to be reached through
        // this.
        this->target = InsertValue("target", target, 64, false);
    }
    JsonStringField* target;
};

// A list of RouteItem objects that counts its own deletion, as PortSection does.
class RouteItems : public JsonArray {
public:
    explicit RouteItems(int* deleted = nullptr) : JsonArray(true), deleted_(deleted) {}
    ~RouteItems() override {
        if (deleted_ != nullptr) {
            ++*deleted_;
        }
    }
    // Reading a list gets its elements from here, which is what makes the cast of items[1] to
    // RouteItem valid in the list test.
    JsonObject* CreateItem() override { return new RouteItem; }

private:
    int* deleted_;
};

// Serves both as the expected output and as input, so its key order and lack of blanks matter. Its
// interface value 2 is CHANGE_ORIGIN_API.
constexpr char kApiChange[] =
    R"({"username":"admin","interface":2,"settings":{"port":5070,"enabled":true}})";

TEST(SettingsChangeModelTest, WritesTheSenderEnvelope) {
    // Not deleted here: the envelope owns the section, and the pointer is good for as long as the
    // envelope lives.
    auto* section = new PortSection;
    section->port->value = 5070;
    section->enabled->value = true;
    SettingsChangeModel envelope("admin", CHANGE_ORIGIN_API, section);
    EXPECT_EQ(payload::Write(envelope), kApiChange);
}

TEST(SettingsChangeModelTest, ReadsIntoTheGivenSection) {
    auto* section = new PortSection;
    SettingsChangeModel envelope(section);
    // Before anything is read the envelope writes an empty user, origin 0 and the section's own
    // defaults.
    EXPECT_EQ(payload::Write(envelope),
              R"({"username":"","interface":0,"settings":{"port":5060,"enabled":false}})");
    ASSERT_TRUE(envelope.FromJsonString(kApiChange, -1));
    // Reading must fill the caller's section in place. If it put a new object there, the section
    // pointer kept by the caller would no longer show the received values.
    EXPECT_EQ(envelope.settings->value, section);
    EXPECT_EQ(section->port->value, 5070);
    EXPECT_TRUE(section->enabled->value);
    // No origin code in these tests is -1, so a call that returned true without storing the origin
    // would show.
    int origin = -1;
    char user[31];
    ASSERT_TRUE(envelope.GetOrigin(&origin, user, sizeof user));
    EXPECT_EQ(origin, 2);
    EXPECT_STREQ(user, "admin");
}

TEST(SettingsChangeModelTest, EveryMemberIsRequiredAndTyped) {
    payload::Case c{
        "SettingsChangeModel",
        [] { return std::unique_ptr<JsonObject>(new SettingsChangeModel(new PortSection)); },
        nullptr, kApiChange};
    payload::ExpectEveryMemberRequiredAndTyped(c);
}

// A refused envelope leaves the section as it was when the failure comes before it.
TEST(SettingsChangeModelTest, RefusedEnvelopeLeavesTheSection) {
    // Where a section is present its port is 1, different from the default 5060, so an early write
    // would show. The next to last text lacks just the final brace: its section is complete, yet
    // nothing may be stored from it, so the syntax has to be checked before values are taken over.
    const char* texts[] = {
        R"({"username":"admin","interface":2})",
        R"({"username":"admin","interface":"2","settings":{"port":1,"enabled":true}})",
        R"({"username":7,"interface":2,"settings":{"port":1,"enabled":true}})",
        R"({"interface":2,"settings":{"port":1,"enabled":true}})",
        R"({"username":"admin","interface":2,"settings":null})",
        R"({"username":"admin","interface":2,"settings":[{"port":1}]})",
        R"([{"username":"admin","interface":2,"settings":{"port":1,"enabled":true}}])",
        R"({"username":"admin","interface":2,"settings":{"port":1,"enabled":true})",
        "",
    };
    for (const char* text : texts) {
        // A new section for each text keeps one row's damage from showing up in the next.
        auto* section = new PortSection;
        SettingsChangeModel envelope(section);
        EXPECT_FALSE(envelope.FromJsonString(text, -1)) << text;
        EXPECT_EQ(section->port->value, 5060) << text;
        EXPECT_FALSE(section->enabled->value) << text;
    }
}

// A longer name is cut, not refused: 30 or 100 characters are accepted and leave 29. The same
// limit is checked on the reading path and on the sending constructor, so both ends agree on the
// stored name.
TEST(SettingsChangeModelTest, UserNameKeeps29Characters) {
    struct Row {
        size_t sent;
        size_t kept;
    };
    for (const Row& row : {Row{29, 29}, Row{30, 29}, Row{100, 29}, Row{0, 0}}) {
        const std::string name(row.sent, 'u');
        const std::string text =
            R"({"username":")" + name + R"(","interface":1,"settings":{"port":1,"enabled":true}})";
        SettingsChangeModel envelope(new PortSection);
        ASSERT_TRUE(envelope.FromJsonString(text.c_str(), -1)) << row.sent;
        EXPECT_EQ(std::string(envelope.username->value), name.substr(0, row.kept));

        SettingsChangeModel sent(name.c_str(), CHANGE_ORIGIN_WEB, new PortSection);
        EXPECT_EQ(std::string(sent.username->value), name.substr(0, row.kept));
    }
}

// The size counts the terminating zero. With a name of 29 characters, size 30 holds it whole, size
// 29 leaves 28 characters and size 1 leaves an empty string; a cut name still counts as success.
TEST(SettingsChangeModelTest, GetOriginCutsToTheBufferAndRefusesBadArguments) {
    const std::string name(29, 'n');
    SettingsChangeModel envelope(name.c_str(), CHANGE_ORIGIN_ADMIN_MENU_BOARD, new PortSection);

    struct Row {
        size_t size;
        std::string user;
    };
    for (const Row& row :
         {Row{31, name}, Row{30, name}, Row{29, name.substr(0, 28)}, Row{5, "nnnn"}, Row{1, ""}}) {
        int origin = 0;
        char user[40];
        // The filler makes an overrun visible: the byte at index size must still be '#'. The array
        // has 40 bytes, more than the largest size of 31, so that index is inside it.
        memset(user, '#', sizeof user);
        ASSERT_TRUE(envelope.GetOrigin(&origin, user, row.size)) << row.size;
        EXPECT_EQ(origin, 13);
        EXPECT_EQ(std::string(user), row.user) << row.size;
        EXPECT_EQ(user[row.size], '#') << "wrote past the buffer of " << row.size;
    }

    // Start values that a refused call must leave alone: the arguments are checked before either
    // output is written.
    int origin = 99;
    char user[8] = "keep";
    EXPECT_FALSE(envelope.GetOrigin(nullptr, user, sizeof user));
    EXPECT_FALSE(envelope.GetOrigin(&origin, nullptr, sizeof user));
    EXPECT_FALSE(envelope.GetOrigin(&origin, user, 0));
    EXPECT_EQ(origin, 99);
    EXPECT_STREQ(user, "keep");
}

TEST(SettingsChangeModelTest, DeletingTheEnvelopeDeletesItsSection) {
    // Declared outside the block, because the destructors add to the counters as the block ends.
    int sections = 0;
    int lists = 0;
    {
        // Both constructors, the receiving and the sending one, take ownership, hence two deleted
        // sections at the end. A section handed to an envelope must therefore be allocated with
        // new and not be shared or deleted elsewhere.
        SettingsChangeModel received(new PortSection(&sections));
        SettingsChangeModel sent("admin", 2, new PortSection(&sections));
        SettingsListChangeModel listChange(new RouteItems(&lists));
        EXPECT_EQ(sections, 0);
        EXPECT_EQ(lists, 0);
    }
    EXPECT_EQ(sections, 2);
    EXPECT_EQ(lists, 1);
}

// The same envelope rules with an array in place of the object: defaults first, then reading into
// the caller's list, writing back and the origin.
TEST(SettingsListChangeModelTest, CarriesAListAsSettings) {
    auto* list = new RouteItems;
    SettingsListChangeModel envelope(list);
    EXPECT_EQ(payload::Write(envelope), R"({"username":"","interface":0,"settings":[]})");

    const char text[] = R"({"username":"admin","interface":2,"settings":[{"target":"10.0.0.0/8"},)"
                        R"({"target":"192.168.1.0/24"}]})";
    ASSERT_TRUE(envelope.FromJsonString(text, -1));
    ASSERT_EQ(list->items.size(), 2u);
    EXPECT_STREQ(static_cast<RouteItem*>(list->items[1])->target->value, "192.168.1.0/24");
    // Writing what was read must give the same text byte for byte, including the order of the
    // elements.
    EXPECT_EQ(payload::Write(envelope), text);
    int origin = 0;
    char user[31];
    ASSERT_TRUE(envelope.GetOrigin(&origin, user, sizeof user));
    EXPECT_EQ(origin, 2);
    EXPECT_STREQ(user, "admin");

    payload::Case c{
        "SettingsListChangeModel",
        [] { return std::unique_ptr<JsonObject>(new SettingsListChangeModel(new RouteItems)); },
        nullptr, text};
    payload::ExpectEveryMemberRequiredAndTyped(c);
}

TEST(ChangeOriginNamesTest, NamesEveryCode) {
    struct Row {
        int code;
        const char* name;
    };
    const Row rows[] = {
        {1, "Web"},
        {2, "Api"},
        {5, "Peripheral board"},
        {6, "Iot"},
        {7, "Onvif"},
        {9, "Api backup"},
        {10, "Web backup"},
        {13, "Admin menu board"},
        {14, "Auto key collection"},
        {0, "??"},
        {3, "??"},
        {4, "??"},
        {8, "??"},
        {11, "??"},
        {12, "??"},
        {15, "??"},
        {-1, "??"},
        {INT_MIN, "??"},
        {INT_MAX, "??"},
    };
    for (const Row& row : rows) {
        EXPECT_STREQ(ChangeOriginNames::Get(row.code), row.name) << row.code;
    }
    // This origin has a constant but no name of its own, so it reads like an unknown code.
    EXPECT_STREQ(ChangeOriginNames::Get(CHANGE_ORIGIN_BOARD_EVENTS), "??");
    EXPECT_STREQ(ChangeOriginNames::Get(CHANGE_ORIGIN_AUTO_KEY_COLLECTION), "Auto key collection");
}

}  // namespace
