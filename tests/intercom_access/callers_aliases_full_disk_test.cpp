// The caller aliases service on a storage folder that fills up: each change of a single record,
// wherever it stands in the file, keeps the directory and its line settings readable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/intercom_access/CallersAliasesServiceFixture.h"
#include "tests/storage/StorageFaults.h"

namespace {

using namespace aliases_test;

// On a storage folder that can be filled (root only): its files stay readable when it is full.
class CallersAliasesServiceFullDiskTest : public CallersAliasesServiceTest {
protected:
    // As a member of the derived class this is built after root_ in the base, whose path it needs,
    // and destroyed before it.
    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "2m"};
};

// Apartments 1 to 20, each its handset line (with its line settings) and then its code: a change
// of one record at the start, in the middle and at the end of the file, of one not there, and one
// that cannot be stored.
TEST_F(CallersAliasesServiceFullDiskTest, ChangesOfSingleRecordsAtEveryPlaceOfTheFile) {
    // The position of a record follows from its apartment: the line of apartment i is at 2 * (i -
    // 1) and its code right after it. Apartment 10 thus holds 18 and 19, and apartment 20 holds 38
    // and 39, the numbers used in the cases below.
    std::vector<std::string> directory;
    for (int i = 1; i <= 20; ++i) {
        directory.push_back(AliasJson(std::to_string(i), std::to_string(1000 + i), 1, "", ""));
        directory.push_back(AliasJson(std::to_string(i), "", 0, std::to_string(50000 + i), ""));
    }
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", ListEnvelope(directory)), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    ASSERT_EQ(StoredTotal(), 40);
    // Both files are kept as bytes once the addition is announced. Each case starts from these
    // bytes, and a change that could not be stored must leave exactly them behind.
    const std::string aliasesFile = ReadFile(StoragePath(kCallerAliasesName));
    const std::string settingsFile = ReadFile(StoragePath(kCallerAliasSettingsName));
    // The bytes go to a side file that is renamed over the real one. The unnamed stream is
    // destroyed at the end of its statement, so the data is flushed and closed before the rename.
    auto restore = [&](const char* name, const std::string& bytes) {
        const std::string path = StoragePath(name);
        std::ofstream(path + ".new", std::ios::binary) << bytes;
        std::filesystem::rename(path + ".new", path);
    };
    // Both arguments are JSON objects already written out, so they are pasted in without quotes.
    // Interface 2 is what the journal lines below show as "From:Api".
    auto update = [](const std::string& from, const std::string& to) {
        return R"({"username":"admin","interface":2,"settings":{"old":)" + from + R"(,"new":)" +
               to + "}}";
    };
    // Carries a key and nothing else: a deletion by id takes each record of that key, so apartment
    // 1 loses both 0 and 1.
    auto item = [](const std::string& k) { return AliasJson(k, "", 0, "", ""); };
    const std::string code10 = AliasJson("10", "", 0, "50010", "");
    struct Case {
        const char* name;
        const char* topic;
        std::string payload;
        // The notice once made, or (not stored) the name in the refusal line.
        const char* origin;
        // The disk is filled just before the request. The expectations then turn round: a refusal
        // line, no notice and unchanged files.
        bool broken;
        // Records of the file that go, and one (index and record) rewritten.
        std::vector<int> gone;
        // An index into the directory, or -1 for none, which no position counted from 0 can equal.
        int rewritten;
        std::string record;
        // A key whose line settings go, one that gets them; a journal line of the change.
        const char* settingsGone;
        // An empty text in this field, as in the one before and the one after, means that the case
        // checks nothing there.
        const char* settingsAdded;
        const char* journal;
    };
    const std::string line1 = AliasJson("1", "1001", 1, "", "");
    const std::string line20 = AliasJson("20", "1020", 1, "", "");
    // A change that finds nothing or is refused for its content is still announced, so those cases
    // keep a notice origin with nothing gone or rewritten. Deletion by id announces the number of
    // records removed ("2", "4", "0"), but its refusal line carries a name. The card "a1b2" is
    // expected on file in capitals, filled with zeros on the left to 14 characters.
    const Case cases[] = {
        {"update first",
         "aliases/update",
         update(line1, AliasJson("1", "1001", 1, "", "a1b2")),
         "UpdateAlias",
         false,
         {},
         0,
         AliasJson("1", "1001", 1, "", "0000000000A1B2"),
         "",
         "",
         "[N] RFID updated, old value: , new value: 0000000000A1B2, old alias: 1 new alias: 1. "
         "Username:admin, From:Api"},
        {"update middle",
         "aliases/update",
         update(code10, AliasJson("10", "", 0, "60010", "")),
         "UpdateAlias",
         false,
         {},
         19,
         AliasJson("10", "", 0, "60010", ""),
         "",
         "",
         "[N] Code updated, old value: 50010, new value: 60010, old alias: 10 new alias: 10. "
         "Username:admin, From:Api"},
        {"update moves a line and its settings",
         "aliases/update",
         update(line20, AliasJson("21", "1021", 1, "", "")),
         "UpdateAlias",
         false,
         {},
         38,
         AliasJson("21", "1021", 1, "", ""),
         "20",
         "21",
         ""},
        {"update last",
         "aliases/update",
         update(AliasJson("20", "", 0, "50020", ""), AliasJson("20", "", 0, "50020", "")),
         "UpdateAlias",
         false,
         {},
         39,
         AliasJson("20", "", 0, "50020", ""),
         "",
         "",
         ""},
        {"update not found",
         "aliases/update",
         update(AliasJson("99", "1099", 1, "", ""), line1),
         "UpdateAlias",
         false,
         {},
         -1,
         "",
         "",
         "",
         "[I] UpdateAlias. alias not found '99'"},
        {"update to a code held",
         "aliases/update",
         update(code10, AliasJson("10", "", 0, "50011", "")),
         "UpdateAlias",
         false,
         {},
         -1,
         "",
         "",
         "",
         R"([E] CallersAliasesList::Update. already exists {"k":"10","v":"","ct":0,"uc":"50011","akc":"","os":1,"dtuc":0})"},
        {"delete first",
         "aliases/delete",
         ListEnvelope({line1}),
         "DeleteAliases",
         false,
         {0},
         -1,
         "",
         "1",
         "",
         ""},
        {"delete middle",
         "aliases/delete",
         ListEnvelope({code10}),
         "DeleteAliases",
         false,
         {19},
         -1,
         "",
         "",
         "",
         "[N] Code deleted, value: 50010, alias: 10. Username:admin, From:Api"},
        {"delete last by its code",
         "aliases/delete",
         ListEnvelope({AliasJson("", "", 0, "50020", "")}),
         "DeleteAliases",
         false,
         {39},
         -1,
         "",
         "",
         "",
         "[N] Code deleted, value: 50020. Username:admin, From:Api"},
        {"delete not found",
         "aliases/delete",
         ListEnvelope({AliasJson("", "", 0, "99999", "")}),
         "DeleteAliases",
         false,
         {},
         -1,
         "",
         "",
         "",
         ""},
        {"delete by id first",
         "aliases/delete_from_api",
         ListEnvelope({item("1")}),
         "2",
         false,
         {0, 1},
         -1,
         "",
         "1",
         "",
         ""},
        {"delete by id middle and last",
         "aliases/delete_from_api",
         ListEnvelope({item("10"), item("20")}),
         "4",
         false,
         {18, 19, 38, 39},
         -1,
         "",
         "20",
         "",
         ""},
        {"delete by id not found",
         "aliases/delete_from_api",
         ListEnvelope({item("99")}),
         "0",
         false,
         {},
         -1,
         "",
         "",
         "",
         ""},
        {"delete all",
         "aliases/delete/all",
         R"({"username":"admin","interface":2,"settings":{"total":40}})",
         "DeleteAllAliases",
         false,
         {},
         -1,
         "",
         "1",
         "",
         "[N] RFIDs deleted all. Username:admin, From:Api"},
        {"update not stored",
         "aliases/update",
         update(code10, AliasJson("10", "", 0, "60010", "")),
         "UpdateAlias",
         true,
         {},
         -1,
         "",
         "",
         "",
         ""},
        {"delete not stored",
         "aliases/delete",
         ListEnvelope({code10}),
         "DeleteAliases",
         true,
         {},
         -1,
         "",
         "",
         "",
         ""},
        {"delete by id not stored",
         "aliases/delete_from_api",
         ListEnvelope({item("20")}),
         "DeleteAliasesByKey",
         true,
         {},
         -1,
         "",
         "",
         "",
         ""},
        {"delete all not stored",
         "aliases/delete/all",
         R"({"username":"admin","interface":2,"settings":{"total":40}})",
         "DeleteAllAliases",
         true,
         {},
         -1,
         "",
         "",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Skips just this case, not the test: the cases before and after it that need no full disk
        // still run.
        if (c.broken && !fault_.Usable()) {
            continue;  // a full disk needs root and a tmpfs mount
        }
        // The service of the previous case is gone before its files are replaced, so the one made
        // by Create starts on the restored bytes and no case depends on the one before.
        service_.reset();
        restore(kCallerAliasesName, aliasesFile);
        restore(kCallerAliasSettingsName, settingsFile);
        Create();
        // Messages of earlier cases stay in the collected answers, so this case is judged by how
        // far the counts grow from here.
        const size_t notices = AnswersOn("aliases/list/changed").size();
        const size_t lists = AnswersOn("aliases/list").size();
        // Without this, a line logged in an earlier case could satisfy a wait in this one, as
        // several cases share the same origin.
        log_.Clear();
        // The disk is filled after the restore and the start of the service, which need room to
        // write, so the change itself is what meets the full disk.
        if (c.broken) {
            ASSERT_TRUE(fault_.Break());
        }
        ASSERT_EQ(Send(c.topic, c.payload), 1);
        // Room is given back before the list is asked for. The test counts on the change having
        // been tried by the time Send returns.
        fault_.Mend();
        // Answered in order: a notice of this change comes before the list asked for after it.
        ASSERT_EQ(Send("aliases/list/retrieve", R"({"offset":0,"count":50})"), 1);
        // The arrival of this list closes the case: a notice that has not come by now will not
        // come, so its absence can be checked without a fixed pause.
        ASSERT_TRUE(WaitUntil([&] { return AnswersOn("aliases/list").size() > lists; }, 60000));
        const std::vector<TestMessage> changes = AnswersOn("aliases/list/changed");
        if (c.broken) {
            EXPECT_TRUE(log_.WaitFor(std::string("[E] CallersAliasesService::") + c.origin +
                                     ". change not stored"));
            EXPECT_EQ(changes.size(), notices);
            // Equal bytes, not just equal records, show that the failed write left no partial
            // content in either file.
            EXPECT_EQ(ReadFile(StoragePath(kCallerAliasesName)), aliasesFile);
            EXPECT_EQ(ReadFile(StoragePath(kCallerAliasSettingsName)), settingsFile);
        } else {
            // Exactly one notice is due for a request, also when it matched no record.
            ASSERT_EQ(changes.size(), notices + 1);
            EXPECT_EQ(changes.back().payload, std::string(R"({"origin":")") + c.origin + "\"}");
        }
        std::vector<std::string> expected;
        // For a stored deletion of all records the condition is false at the start and nothing is
        // expected. The same request on a full disk runs through all 40.
        for (int i = 0; i < 40 && !(c.origin == std::string("DeleteAllAliases") && !c.broken);
             ++i) {
            if (std::find(c.gone.begin(), c.gone.end(), i) != c.gone.end()) {
                continue;
            }
            // Parsing the text and writing it out again gives the expected record the same form as
            // those read from file, so the comparison does not hang on how the JSON was first
            // written.
            CallerAlias record;
            const std::string& text = i == c.rewritten ? c.record : directory[i];
            ASSERT_TRUE(record.FromJsonString(text.c_str(), static_cast<int>(text.size())));
            expected.push_back(JsonText(record));
        }
        // A list of its own reads the file afresh, so the check does not rely on what the service
        // holds in memory. The window of 100 is wider than the 40 records.
        CallersAliasesList stored;
        stored.LoadWindow(0, 100);
        std::vector<std::string> held;
        for (JsonObject* record : stored.items) {
            held.push_back(JsonText(*record));
        }
        // The order counts too: a rewritten record must stay in its place, as apartment 21 does at
        // 38, and those after a removed one must close up in sequence.
        EXPECT_EQ(held, expected);
        if (c.settingsGone[0] != '\0') {
            EXPECT_EQ(service_->Settings().FindByKey(c.settingsGone), nullptr);
        }
        if (c.settingsAdded[0] != '\0') {
            EXPECT_NE(service_->Settings().FindByKey(c.settingsAdded), nullptr);
        }
        if (c.journal[0] != '\0') {
            EXPECT_TRUE(log_.WaitFor(c.journal)) << c.journal;
        }
    }
}

}  // namespace
