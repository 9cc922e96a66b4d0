// The caller aliases service against a real broker: start-up with and without the settings file,
// its topics, additions, paged and filtered answers, deletions, per-apartment settings and
// payloads that do not parse.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "storage/CallerAliasLayouts.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

const std::vector<std::string> kAnswerTopics = {"aliases/list/changed", "aliases/list",
                                                "aliases/list/filtered", "aliases/settings",
                                                "aliases/settings/list"};

std::string AliasJson(const std::string& k, const std::string& v, int ct, const std::string& uc,
                      const std::string& akc) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v + "\",\"ct\":" + std::to_string(ct) + ",\"uc\":\"" +
           uc + "\",\"akc\":\"" + akc + "\",\"os\":1,\"dtuc\":0}";
}

std::string ListEnvelope(const std::vector<std::string>& items) {
    std::string list;
    for (const std::string& item : items) {
        list += (list.empty() ? "" : ",") + item;
    }
    return "{\"username\":\"admin\",\"interface\":2,\"settings\":[" + list + "]}";
}

// Handset-line aliases with keys given; every other one also has an access key.
std::string Aliases(int first, int count) {
    std::vector<std::string> items;
    for (int i = first; i < first + count; ++i) {
        items.push_back(AliasJson(std::to_string(i), std::to_string(1000 + i), 1, "", ""));
    }
    return ListEnvelope(items);
}

class CallersAliasesServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        general_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
    }
    void TearDown() override {
        service_.reset();
        general_.reset();
    }
    void Create() { service_ = std::make_unique<CallersAliasesService>(connection_, *general_); }
    // Starts the connection and waits until its subscriptions stand (the settings sections it
    // publishes after subscribing have arrived).
    void Connect() {
        TestSubscriber sections(broker_.Port(), kGetTopics);
        ASSERT_TRUE(sections.Start());
        answers_ = std::make_unique<TestSubscriber>(broker_.Port(), kAnswerTopics);
        ASSERT_TRUE(answers_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(sections.WaitFor(1));
    }
    int Send(const char* topic, const std::string& payload) {
        return service_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    std::vector<TestMessage> AnswersOn(const std::string& topic) {
        std::vector<TestMessage> result;
        for (const TestMessage& m : answers_->Messages()) {
            if (m.topic == topic) {
                result.push_back(m);
            }
        }
        return result;
    }
    std::string LastChange() {
        std::vector<TestMessage> changes = AnswersOn("aliases/list/changed");
        return changes.empty() ? "" : changes.back().payload;
    }
    // The number of records on file, read by a list of its own.
    static int StoredTotal() {
        CallersAliasesList stored;
        stored.LoadWindow(0, 100);
        return stored.total;
    }
    std::string StoragePath(const char* name) { return root_.Root().Path() + "/storage0/" + name; }

    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> general_;
    std::unique_ptr<TestSubscriber> answers_;
    std::unique_ptr<CallersAliasesService> service_;
};

TEST_F(CallersAliasesServiceTest, TakesTheFourteenAliasTopics) {
    Create();
    const char* taken[] = {"aliases/list/retrieve",
                           "aliases/filter/alias",
                           "aliases/filter/accesskey",
                           "aliases/filter/unlockcode",
                           "aliases/add",
                           "aliases/update",
                           "aliases/delete",
                           "aliases/delete/all",
                           "aliases/delete_from_api",
                           "aliases/settings/list/retrieve",
                           "aliases/settings/retrieve",
                           "aliases/settings/update",
                           "aliases/settings/update/all",
                           "aliases/settings/list/update"};
    EXPECT_EQ(service_->GetTopics().size(), 14u);
    for (const char* topic : taken) {
        std::string copy = topic;  // compared by text
        EXPECT_TRUE(service_->HasTopic(copy.c_str())) << topic;
    }
    EXPECT_FALSE(service_->HasTopic("aliases/settings/list/changed"));
    EXPECT_FALSE(service_->HasTopic("aliases/list/changed"));
    EXPECT_EQ(Send("aliases/list/changed", "{}"), 0);
}

TEST_F(CallersAliasesServiceTest, StartBuildsAMissingSettingsFileFromHandsetLineAliases) {
    Create();
    Connect();
    // Keys 9, 10 and 1 are handset-line aliases; "20" has no value, "21" is not a handset line.
    std::string add =
        ListEnvelope({AliasJson("9", "1009", 1, "", ""), AliasJson("10", "1010", 2, "", ""),
                      AliasJson("1", "1001", 12, "", ""), AliasJson("20", "", 1, "", "A1B2C3"),
                      AliasJson("21", "sip:21@x", 13, "", "")});
    ASSERT_EQ(Send("aliases/add", add), 1);
    service_.reset();
    ASSERT_TRUE(std::filesystem::remove(StoragePath(kCallerAliasSettingsName)));

    {
        std::lock_guard<std::recursive_mutex> guard(general_->Lock());
        general_->Record().ukd_device.ringVolume = 7;
    }
    Create();
    ASSERT_TRUE(std::filesystem::exists(StoragePath(kCallerAliasSettingsName)));
    CallersAliasesSettingsList stored;
    stored.LoadWindow(0, 1000);
    std::vector<std::string> keys;
    for (JsonObject* item : stored.items) {
        auto* record = static_cast<CallerAliasSettings*>(item);
        keys.push_back(record->Key());
        EXPECT_EQ(record->fields.rv->value, 7) << record->Key();
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "9"}));
    EXPECT_EQ(StoredTotal(), 5);
}

TEST_F(CallersAliasesServiceTest, AddThroughTheBrokerNormalisesAndAnnounces) {
    Create();
    Connect();
    ASSERT_TRUE(broker_.Publish("aliases/add",
                                ListEnvelope({AliasJson("12", "1001", 1, "1234", "  a1 b2c3 ")})));
    ASSERT_TRUE(answers_->WaitFor(1));
    EXPECT_EQ(LastChange(), "{\"origin\":\"AddAliases\"}");
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    ASSERT_EQ(stored.items.size(), 1u);
    EXPECT_STREQ(static_cast<CallerAlias*>(stored.items[0])->AccessKey(), "00000000A1B2C3");

    // Refused records are told by the list's lines; the notice comes all the same.
    ASSERT_TRUE(broker_.Publish("aliases/add", ListEnvelope({AliasJson("30", "", 0, "123", ""),
                                                             AliasJson("", "", 0, "", "A1B2C3")})));
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"AddAliases\"}");
    EXPECT_TRUE(
        log_.WaitFor("[N] Code not added (invalid data), value: 123, alias: 30. "
                     "Username:admin, From:Api"));
    EXPECT_TRUE(
        log_.WaitFor("[N] RFID not added (dublicate found), value: 00000000A1B2C3. "
                     "Username:admin, From:Api"));
    EXPECT_TRUE(log_.WaitFor("[W] CallersAliasesList::AddRange. Remove non-unique recs: 1"));
    EXPECT_EQ(StoredTotal(), 1);
}

TEST_F(CallersAliasesServiceTest, PagedListIsOneAnswerWithTheWindow) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(1, 120)), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    ASSERT_TRUE(broker_.Publish("aliases/list/retrieve", "{\"offset\":100,\"count\":50}"));
    ASSERT_TRUE(answers_->WaitFor(2));
    std::vector<TestMessage> lists = AnswersOn("aliases/list");
    ASSERT_EQ(lists.size(), 1u);
    rapidjson::Document answer;
    ASSERT_FALSE(answer.Parse(lists[0].payload.c_str()).HasParseError()) << lists[0].payload;
    EXPECT_EQ(answer["paging"]["offset"].GetInt(), 100);
    EXPECT_EQ(answer["paging"]["count"].GetInt(), 50);
    EXPECT_EQ(answer["total"].GetInt(), 120);
    ASSERT_EQ(answer["list"].Size(), 20u);
    EXPECT_STREQ(answer["list"][0]["k"].GetString(), "101");
    EXPECT_STREQ(answer["list"][19]["k"].GetString(), "120");
}

TEST_F(CallersAliasesServiceTest, FilteredAnswerCountsWhatWasFound) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(1, 30)), 1);
    ASSERT_EQ(Send("aliases/filter/alias", "{\"filterValue\":\"2\"}"), 1);
    ASSERT_TRUE(answers_->WaitFor(2));
    std::vector<TestMessage> found = AnswersOn("aliases/list/filtered");
    ASSERT_EQ(found.size(), 1u);
    rapidjson::Document answer;
    ASSERT_FALSE(answer.Parse(found[0].payload.c_str()).HasParseError());
    EXPECT_EQ(answer["total"].GetInt(), 30);
    EXPECT_EQ(answer["paging"]["offset"].GetInt(), 0);
    EXPECT_EQ(answer["paging"]["count"].GetInt(), static_cast<int>(answer["list"].Size()));
    EXPECT_GT(answer["list"].Size(), 0u);
}

TEST_F(CallersAliasesServiceTest, DeleteAllNeedsTheCurrentTotal) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(1, 5)), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    ASSERT_EQ(Send("aliases/delete/all",
                   "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"total\":4}}"),
              1);
    EXPECT_TRUE(log_.WaitFor("[E] Unable to delete all records"));
    EXPECT_EQ(StoredTotal(), 5);
    ASSERT_EQ(Send("aliases/delete/all",
                   "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"total\":5}}"),
              1);
    ASSERT_TRUE(answers_->WaitFor(2));
    // The refused request sent nothing: the next notice is the accepted one.
    std::vector<TestMessage> changes = AnswersOn("aliases/list/changed");
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].payload, "{\"origin\":\"DeleteAllAliases\"}");
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    EXPECT_EQ(stored.total, 0);
}

TEST_F(CallersAliasesServiceTest, DeleteFromApiByKeyOrAll) {
    Create();
    Connect();
    // Key "7" twice (a code and a card record) and key "8" once.
    ASSERT_EQ(
        Send("aliases/add",
             ListEnvelope({AliasJson("7", "", 0, "1111", ""), AliasJson("7", "", 0, "", "A1B2C3"),
                           AliasJson("8", "1008", 1, "", ""), AliasJson("9", "1009", 1, "", "")})),
        1);
    ASSERT_EQ(StoredTotal(), 4);
    ASSERT_EQ(Send("aliases/delete_from_api",
                   ListEnvelope({AliasJson("7", "", 0, "", ""), AliasJson("8", "", 0, "", "")})),
              1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"3\"}");
    EXPECT_EQ(StoredTotal(), 1);
    EXPECT_EQ(service_->Settings().FindByKey("8"), nullptr);
    EXPECT_NE(service_->Settings().FindByKey("9"), nullptr);

    ASSERT_EQ(Send("aliases/delete_from_api", ListEnvelope({})), 1);
    ASSERT_TRUE(answers_->WaitFor(3));
    EXPECT_EQ(LastChange(), "{\"origin\":\"DeleteAllAliases\"}");
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    EXPECT_EQ(stored.total, 0);
    EXPECT_TRUE(service_->Settings().keyMap.empty());
}

TEST_F(CallersAliasesServiceTest, SettingsOfAKeyWithoutThemAreTheMainSettings) {
    {
        std::lock_guard<std::recursive_mutex> guard(general_->Lock());
        general_->Record().ukd_device.ringVolume = 6;
    }
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/settings/retrieve", AliasJson("55", "", 0, "", "")), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    std::vector<TestMessage> answers = AnswersOn("aliases/settings");
    ASSERT_EQ(answers.size(), 1u);
    rapidjson::Document answer;
    ASSERT_FALSE(answer.Parse(answers[0].payload.c_str()).HasParseError());
    std::vector<std::string> keys;
    for (auto& member : answer.GetObject()) {
        keys.push_back(member.name.GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"k", "rt", "rv", "al", "ai", "ab", "dl", "uv", "um",
                                              "pv"}));
    EXPECT_STREQ(answer["k"].GetString(), "");
    EXPECT_EQ(answer["rv"].GetInt(), 6);
}

TEST_F(CallersAliasesServiceTest, SettingsUpdateOfOneRecordAndOfAll) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(40, 1)), 1);
    CallerAliasSettings* held = service_->Settings().FindByKey("40");
    ASSERT_NE(held, nullptr);
    CallerAliasSettings changed;
    ASSERT_TRUE(
        changed.FromJsonString(JsonText(*held).c_str(), static_cast<int>(JsonText(*held).size())));
    changed.fields.rv->value = held->fields.rv->value == 3 ? 4 : 3;
    const int wanted = changed.fields.rv->value;
    ASSERT_EQ(Send("aliases/settings/update", "{\"aliasSettings\":" + JsonText(changed) + "}"), 1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"UpdateAliasSettings\"}");
    CallersAliasesSettingsList stored;
    stored.LoadWindow(0, 1000);
    ASSERT_NE(stored.FindByKey("40"), nullptr);
    EXPECT_EQ(stored.FindByKey("40")->fields.rv->value, wanted);

    ASSERT_EQ(Send("aliases/settings/update/all", "{\"ringVolumeEnable\":"), 1);
    ASSERT_TRUE(answers_->WaitFor(3));
    EXPECT_EQ(LastChange(), "{\"origin\":\"UpdateAliasSettingsAll\"}");
}

TEST_F(CallersAliasesServiceTest, UpdateAndDeleteOfRecordsAnswerEvenWhenRefused) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(60, 2)), 1);
    auto update = [](const std::string& oldAlias, const std::string& newAlias) {
        return "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"old\":" + oldAlias +
               ",\"new\":" + newAlias + "}}";
    };
    // A three-digit code is not valid: nothing changes, the answer comes all the same.
    ASSERT_EQ(Send("aliases/update", update(AliasJson("60", "1060", 1, "", ""),
                                            AliasJson("60", "1060", 1, "123", ""))),
              1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"UpdateAlias\"}");
    // A new key moves the apartment's settings with it.
    ASSERT_EQ(Send("aliases/update", update(AliasJson("60", "1060", 1, "", ""),
                                            AliasJson(" 65 ", "1060", 1, "", ""))),
              1);
    ASSERT_TRUE(answers_->WaitFor(3));
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    ASSERT_EQ(stored.items.size(), 2u);
    EXPECT_STREQ(static_cast<CallerAlias*>(stored.items[0])->Key(), "65");
    EXPECT_EQ(service_->Settings().FindByKey("60"), nullptr);
    EXPECT_NE(service_->Settings().FindByKey("65"), nullptr);

    ASSERT_EQ(Send("aliases/delete", ListEnvelope({AliasJson("61", "1061", 1, "", "")})), 1);
    ASSERT_TRUE(answers_->WaitFor(4));
    EXPECT_EQ(LastChange(), "{\"origin\":\"DeleteAliases\"}");
    EXPECT_EQ(StoredTotal(), 1);
    EXPECT_EQ(service_->Settings().FindByKey("61"), nullptr);
}

// On a storage folder that can be filled (root only): its files stay readable when it is full.
class CallersAliasesServiceFullDiskTest : public CallersAliasesServiceTest {
protected:
    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "2m"};
};

// Apartments 1 to 20, each its handset line (with its line settings) and then its code: a change
// of one record at the start, in the middle and at the end of the file, of one not there, and one
// that cannot be stored.
TEST_F(CallersAliasesServiceFullDiskTest, ChangesOfSingleRecordsAtEveryPlaceOfTheFile) {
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
    const std::string aliasesFile = ReadFile(StoragePath(kCallerAliasesName));
    const std::string settingsFile = ReadFile(StoragePath(kCallerAliasSettingsName));
    auto restore = [&](const char* name, const std::string& bytes) {
        const std::string path = StoragePath(name);
        std::ofstream(path + ".new", std::ios::binary) << bytes;
        std::filesystem::rename(path + ".new", path);
    };
    auto update = [](const std::string& from, const std::string& to) {
        return R"({"username":"admin","interface":2,"settings":{"old":)" + from + R"(,"new":)" +
               to + "}}";
    };
    auto item = [](const std::string& k) { return AliasJson(k, "", 0, "", ""); };
    const std::string code10 = AliasJson("10", "", 0, "50010", "");
    struct Case {
        const char* name;
        const char* topic;
        std::string payload;
        // The notice once made, or (not stored) the name in the refusal line.
        const char* origin;
        bool broken;
        // Records of the file that go, and one (index and record) rewritten.
        std::vector<int> gone;
        int rewritten;
        std::string record;
        // A key whose line settings go, one that gets them; a journal line of the change.
        const char* settingsGone;
        const char* settingsAdded;
        const char* journal;
    };
    const std::string line1 = AliasJson("1", "1001", 1, "", "");
    const std::string line20 = AliasJson("20", "1020", 1, "", "");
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
        if (c.broken && !fault_.Usable()) {
            continue;  // a full disk needs root and a tmpfs mount
        }
        service_.reset();
        restore(kCallerAliasesName, aliasesFile);
        restore(kCallerAliasSettingsName, settingsFile);
        Create();
        const size_t notices = AnswersOn("aliases/list/changed").size();
        const size_t lists = AnswersOn("aliases/list").size();
        log_.Clear();
        if (c.broken) {
            ASSERT_TRUE(fault_.Break());
        }
        ASSERT_EQ(Send(c.topic, c.payload), 1);
        fault_.Mend();
        // Answered in order: a notice of this change comes before the list asked for after it.
        ASSERT_EQ(Send("aliases/list/retrieve", R"({"offset":0,"count":50})"), 1);
        ASSERT_TRUE(WaitUntil([&] { return AnswersOn("aliases/list").size() > lists; }, 20000));
        const std::vector<TestMessage> changes = AnswersOn("aliases/list/changed");
        if (c.broken) {
            EXPECT_TRUE(log_.WaitFor(std::string("[E] CallersAliasesService::") + c.origin +
                                     ". change not stored"));
            EXPECT_EQ(changes.size(), notices);
            EXPECT_EQ(ReadFile(StoragePath(kCallerAliasesName)), aliasesFile);
            EXPECT_EQ(ReadFile(StoragePath(kCallerAliasSettingsName)), settingsFile);
        } else {
            ASSERT_EQ(changes.size(), notices + 1);
            EXPECT_EQ(changes.back().payload, std::string(R"({"origin":")") + c.origin + "\"}");
        }
        std::vector<std::string> expected;
        for (int i = 0; i < 40 && !(c.origin == std::string("DeleteAllAliases") && !c.broken);
             ++i) {
            if (std::find(c.gone.begin(), c.gone.end(), i) != c.gone.end()) {
                continue;
            }
            CallerAlias record;
            const std::string& text = i == c.rewritten ? c.record : directory[i];
            ASSERT_TRUE(record.FromJsonString(text.c_str(), static_cast<int>(text.size())));
            expected.push_back(JsonText(record));
        }
        CallersAliasesList stored;
        stored.LoadWindow(0, 100);
        std::vector<std::string> held;
        for (JsonObject* record : stored.items) {
            held.push_back(JsonText(*record));
        }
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

TEST_F(CallersAliasesServiceTest, SettingsListUpdateStoresWhatMatchesAKey) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(70, 2)), 1);
    CallerAliasSettings changed;
    const std::string held = JsonText(*service_->Settings().FindByKey("71"));
    ASSERT_TRUE(changed.FromJsonString(held.c_str(), static_cast<int>(held.size())));
    changed.fields.rv->value = changed.fields.rv->value == 3 ? 4 : 3;
    const int wanted = changed.fields.rv->value;
    ASSERT_EQ(Send("aliases/settings/list/update", "[" + JsonText(changed) + "]"), 1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"UpdateAliasListSettings\"}");
    EXPECT_TRUE(log_.WaitFor(
        "[C] UpdateAliasListSettings:: Apartment settings have been successfully updated"));
    CallersAliasesSettingsList stored;
    stored.LoadWindow(0, 1000);
    ASSERT_NE(stored.FindByKey("71"), nullptr);
    EXPECT_EQ(stored.FindByKey("71")->fields.rv->value, wanted);

    ASSERT_EQ(Send("aliases/settings/list/retrieve", "{\"offset\":1,\"count\":5}"), 1);
    ASSERT_TRUE(answers_->WaitFor(3));
    std::vector<TestMessage> lists = AnswersOn("aliases/settings/list");
    ASSERT_EQ(lists.size(), 1u);
    rapidjson::Document answer;
    ASSERT_FALSE(answer.Parse(lists[0].payload.c_str()).HasParseError());
    EXPECT_EQ(answer["total"].GetInt(), 2);
    ASSERT_EQ(answer["list"].Size(), 1u);
    EXPECT_STREQ(answer["list"][0]["k"].GetString(), "71");
}

TEST_F(CallersAliasesServiceTest, AddFromFieldsReadsTheExpiryAsUtc) {
    Create();
    EXPECT_TRUE(service_->AddAliasFromFields("31", "5678", "", 1, "31/12/2030 23:59", 13));
    service_->Aliases().LoadWindow(0, 10);
    ASSERT_EQ(service_->Aliases().items.size(), 1u);
    EXPECT_EQ(static_cast<CallerAlias*>(service_->Aliases().items[0])->fields.dtuc->value,
              1924991940u);
    EXPECT_FALSE(service_->AddAliasFromFields("32", "5679", "", 1, "2030-12-31 23:59", 13));
    EXPECT_EQ(StoredTotal(), 1);
}

// Every taken topic with payloads that are not its model: never a crash; change requests still
// answer with their origin, retrievals stay silent.
// Calls of other services (direct) and broker requests meet on one list: neither loses the
// other's records.
TEST_F(CallersAliasesServiceTest, DirectAndBrokerAdditionsMeetWithoutLoss) {
    Create();
    Connect();
    constexpr int kEach = 40;
    std::thread direct([this] {
        for (int i = 0; i < kEach; ++i) {
            CallersAliasesList batch(true);
            batch.items.push_back(new CallerAlias(("d" + std::to_string(i)).c_str(), "", 0,
                                                  std::to_string(20000 + i).c_str(), "", 0, 0));
            service_->AddAliases(&batch, 1, "web");
        }
    });
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(broker_.Publish("aliases/add",
                                    ListEnvelope({AliasJson("b" + std::to_string(i), "", 0,
                                                            std::to_string(30000 + i), "")})));
    }
    direct.join();
    ASSERT_TRUE(answers_->WaitFor(2 * kEach, 20000));
    EXPECT_EQ(StoredTotal(), 2 * kEach);
}

TEST_F(CallersAliasesServiceTest, GarbagePayloadsOnEveryTopic) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(1, 3)), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    struct TopicCase {
        const char* topic;
        const char* origin;  // null: no answer
    };
    const TopicCase topics[] = {
        {"aliases/list/retrieve", nullptr},
        {"aliases/filter/alias", nullptr},
        {"aliases/filter/accesskey", nullptr},
        {"aliases/filter/unlockcode", nullptr},
        {"aliases/settings/list/retrieve", nullptr},
        {"aliases/settings/retrieve", nullptr},
        {"aliases/add", "AddAliases"},
        {"aliases/update", "UpdateAlias"},
        {"aliases/delete", "DeleteAliases"},
        {"aliases/delete/all", "DeleteAllAliases"},
        {"aliases/settings/update", "UpdateAliasSettings"},
        {"aliases/settings/list/update", "UpdateAliasListSettings"},
        {"aliases/settings/update/all", "UpdateAliasSettingsAll"},
    };
    const std::string payloads[] = {"",
                                    "not json",
                                    "null",
                                    "[]",
                                    "[1,2]",
                                    "{",
                                    "42",
                                    "\"text\"",
                                    "{\"offset\":\"a\",\"count\":[]}",
                                    "{\"filterValue\":7}",
                                    "{\"username\":5,\"interface\":\"x\",\"settings\":{}}",
                                    "{\"username\":\"a\",\"interface\":2,\"settings\":[1,null]}",
                                    "{\"aliasSettings\":[]}",
                                    std::string("{\"k\":\"\0\"}", 9)};
    size_t expected = 1;
    for (const TopicCase& c : topics) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(c.topic) + " <- " + payload);
            EXPECT_EQ(Send(c.topic, payload), 1);
        }
    }
    for (const TopicCase& c : topics) {
        if (c.origin != nullptr) {
            expected += 1;
        }
    }
    // Nothing was lost or added by any of it.
    EXPECT_EQ(StoredTotal(), 3);
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    EXPECT_EQ(stored.total, 3);
    EXPECT_TRUE(answers_->WaitFor(expected)) << answers_->Messages().size() << " of " << expected;
    EXPECT_TRUE(AnswersOn("aliases/list").empty());
    EXPECT_TRUE(AnswersOn("aliases/settings").empty());
    // Last, as a payload that reads as an empty list deletes every record.
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(payload);
        EXPECT_EQ(Send("aliases/delete_from_api", payload), 1);
    }
}

// The intercom program connected to a broker of its own, with a watch on the change notices.
class CallersAliasesRunningProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        changes_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"aliases/list/changed"});
        ASSERT_TRUE(changes_->Start());
    }
    // The program subscribes right after connecting: repeats the first addition until it is
    // announced.
    void AddFirst(const std::string& payload) {
        bool answered = false;
        for (int i = 0; i < 20 && !answered; ++i) {
            ASSERT_TRUE(broker_.Publish("aliases/add", payload));
            answered = changes_->WaitFor(1, 500);
        }
        ASSERT_TRUE(answered) << program_.Log();
    }

    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> changes_;
};

// The running program carries the service: an addition over the broker is announced and stored.
TEST_F(CallersAliasesRunningProgramTest, ProgramAnswersAnAddition) {
    ASSERT_NO_FATAL_FAILURE(
        AddFirst(ListEnvelope({AliasJson("12", "1001", 1, "1234", "  a1 b2c3 ")})));
    EXPECT_EQ(changes_->Messages()[0].payload, "{\"origin\":\"AddAliases\"}");
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    ASSERT_EQ(stored.items.size(), 1u);
    EXPECT_STREQ(static_cast<CallerAlias*>(stored.items[0])->AccessKey(), "00000000A1B2C3");
}

// A text longer than its field is refused, never cut: cut, a key would stand for another
// apartment (a 17-byte key ending in a two-byte character would be cut at that character to 15
// bytes), a value would call another number. Each request over the broker is answered by the
// notice; what is on file shows what was taken.
TEST_F(CallersAliasesRunningProgramTest, ATextLongerThanItsFieldIsRefusedNeverCut) {
    const std::string k15 = "123456789012345";
    const std::string cyrillic = "\xD0\x96";  // one character of two bytes
    ASSERT_NO_FATAL_FAILURE(AddFirst(ListEnvelope({AliasJson(k15, "1001", 1, "", "")})));
    auto send = [&](const char* topic, const std::string& payload) {
        const size_t before = changes_->Messages().size();
        ASSERT_TRUE(broker_.Publish(topic, payload));
        ASSERT_TRUE(changes_->WaitFor(before + 1)) << topic << " " << payload;
    };
    // Other requests repeated before the first was taken may still come: all are answered.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const size_t seen = changes_->Messages().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return changes_->Messages().size() == seen;
        },
        10000));
    auto ringType = [] {
        CallersAliasesSettingsList settings;
        settings.LoadWindow(0, 100);
        return settings.items.size() == 1
                   ? static_cast<CallerAliasSettings*>(settings.items[0])->fields.rt->value
                   : -1;
    };
    const int ringTypeBefore = ringType();
    ASSERT_NE(ringTypeBefore, 3);

    struct Case {
        const char* what;
        const char* topic;
        std::string payload;
    } cases[] = {
        {"17-byte key ending in a two-byte character", "aliases/add",
         ListEnvelope({AliasJson(k15 + cyrillic, "", 0, "5555", "")})},
        {"17-byte key", "aliases/add", ListEnvelope({AliasJson(k15 + "67", "", 0, "6666", "")})},
        {"65-byte value", "aliases/add",
         ListEnvelope({AliasJson("77", std::string(64, '7') + "8", 0, "", "")})},
        {"17-byte code", "aliases/add",
         ListEnvelope({AliasJson("78", "", 0, std::string(16, '7') + "8", "")})},
        {"33-byte access key", "aliases/add",
         ListEnvelope({AliasJson("79", "", 0, "", std::string(32, 'A') + "B")})},
        {"update to a 17-byte key", "aliases/update",
         R"({"username":"admin","interface":2,"settings":{"old":)" +
             AliasJson(k15, "1001", 1, "", "") + R"(,"new":)" +
             AliasJson("543210987654321" + cyrillic, "1001", 1, "", "") + "}}"},
        {"delete by a 17-byte key", "aliases/delete_from_api",
         ListEnvelope({AliasJson(k15 + cyrillic, "", 0, "", "")})},
        {"delete of a record with a 17-byte key", "aliases/delete",
         ListEnvelope({AliasJson(k15 + cyrillic, "1001", 1, "", "")})},
        {"apartment settings of a 17-byte key", "aliases/settings/update",
         R"({"aliasSettings":{"k":")" + k15 + cyrillic + R"(","rt":3}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        send(c.topic, c.payload);
    }
    // Nor is a cut key asked for another apartment's settings: the answer is the defaults'.
    TestSubscriber answers(broker_.Port(), {"aliases/settings"});
    ASSERT_TRUE(answers.Start());
    for (const std::string& key : {k15 + cyrillic, k15}) {
        const size_t before = answers.Messages().size();
        ASSERT_TRUE(broker_.Publish("aliases/settings/retrieve", AliasJson(key, "", 0, "", "")));
        ASSERT_TRUE(answers.WaitFor(before + 1)) << key;
    }
    EXPECT_NE(answers.Messages()[0].payload.find(R"("k":"")"), std::string::npos)
        << answers.Messages()[0].payload;
    EXPECT_NE(answers.Messages()[1].payload.find(R"("k":")" + k15 + "\""), std::string::npos)
        << answers.Messages()[1].payload;
    // A 16-byte key that ends in a whole two-byte character fits, and is taken as it is.
    const std::string k16 = "12345678901234" + cyrillic;
    send("aliases/add", ListEnvelope({AliasJson(k16, "1016", 0, "", "")}));

    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    std::vector<std::string> kept;
    for (JsonObject* item : stored.items) {
        auto* alias = static_cast<CallerAlias*>(item);
        kept.push_back(std::string(alias->Key()) + "=" + alias->Value() + "/" +
                       alias->UnlockCode() + "/" + alias->AccessKey());
    }
    EXPECT_EQ(kept, (std::vector<std::string>{k15 + "=1001//", k16 + "=1016//"})) << program_.Log();
    EXPECT_EQ(ringType(), ringTypeBefore);
    // The refused additions are told as any invalid record is.
    EXPECT_TRUE(program_.WaitLog("not added (invalid data)")) << program_.Log();
}

// One layout-8 item: L, then "k", "v", "uc", "akc" as length and bytes, ct, os.
std::vector<uint8_t> Layout8Item(const std::string& k, const std::string& v, const std::string& uc,
                                 const std::string& akc, uint8_t ct) {
    std::vector<uint8_t> item{0};
    for (const std::string* text : {&k, &v, &uc, &akc}) {
        item.push_back(static_cast<uint8_t>(text->size()));
        item.insert(item.end(), text->begin(), text->end());
    }
    item.push_back(ct);
    item.push_back(1);
    item[0] = static_cast<uint8_t>(item.size() - 1);
    return item;
}

// A full directory in the old layout meets the running program: it is converted at start, the
// missing apartment settings are built from its handset-line aliases, and a later addition
// past the limit is told on the system log topic.
TEST(CallersAliasesProgramTest, OldFullDirectoryIsConvertedAndKeepsItsLimit) {
    DeviceRoot root;
    std::vector<uint8_t> body;
    for (const char* key : {"9", "10", "1"}) {
        std::vector<uint8_t> item = Layout8Item(key, std::string("100") + key, "", "", 1);
        body.insert(body.end(), item.begin(), item.end());
    }
    std::vector<uint8_t> card = Layout8Item("c", "", "", "00000000A1B2C3", 0);
    body.insert(body.end(), card.begin(), card.end());
    for (int n = 0; n < 49991; ++n) {
        std::vector<uint8_t> item =
            Layout8Item("k" + std::to_string(n), "", std::to_string(100000 + n), "", 0);
        body.insert(body.end(), item.begin(), item.end());
    }
    {
        std::vector<uint8_t> file = record_fixture::RecordFile(8, body);
        std::filesystem::create_directories(root.Root().Path() + "/storage0");
        std::ofstream(root.Root().Path() + "/storage0/CallersAliasesV1.dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    TestSubscriber syslog(broker.Port(), {"events/syslog"});
    ASSERT_TRUE(syslog.Start());
    IntercomProgram program{root, broker};
    program.Start();
    // 49995 records converted under the sanitizers take a while on a busy machine.
    ASSERT_TRUE(
        program.WaitLog("[I] CallersAliasesList. Migrate from v00000008 to v20241028", 1, 60000))
        << program.Log();
    ASSERT_TRUE(program.WaitLog("[I] OnConnect", 1, 60000)) << program.Log();

    TestSubscriber lists(broker.Port(), {"aliases/list"});
    ASSERT_TRUE(lists.Start());
    // A read is harmless to repeat until the program has subscribed.
    bool listening = false;
    for (int i = 0; i < 40 && !listening; ++i) {
        ASSERT_TRUE(broker.Publish("aliases/list/retrieve", "{\"offset\":0,\"count\":1}"));
        listening = lists.WaitFor(1, 1000);
    }
    ASSERT_TRUE(listening) << program.Log();
    TestSubscriber answers(broker.Port(), {"aliases/list/changed"});
    ASSERT_TRUE(answers.Start());

    auto told = [&syslog](const std::string& payload) {
        for (const TestMessage& m : syslog.Messages()) {
            if (m.payload == payload) {
                return true;
            }
        }
        return false;
    };
    // A card held in the old file, written another way, is refused as a duplicate.
    ASSERT_TRUE(
        broker.Publish("aliases/add", ListEnvelope({AliasJson("c2", "", 0, "", " a1 b2c3")})));
    ASSERT_TRUE(answers.WaitFor(1, 30000)) << program.Log();
    EXPECT_EQ(answers.Messages().back().payload, "{\"origin\":\"AddAliases\"}");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return told(
                "{\"p\":2,\"m\":\"[W] CallersAliasesList::AddRange. Remove non-unique recs: 1\"}");
        },
        5000));

    // Ten more to 49995 records: five are kept.
    std::vector<std::string> items;
    for (int n = 0; n < 10; ++n) {
        items.push_back(AliasJson("n" + std::to_string(n), "", 0, std::to_string(900000 + n), ""));
    }
    ASSERT_TRUE(broker.Publish("aliases/add", ListEnvelope(items)));
    ASSERT_TRUE(answers.WaitFor(2, 30000)) << program.Log();
    EXPECT_EQ(answers.Messages().back().payload, "{\"origin\":\"AddAliases\"}");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return told("{\"p\":2,\"m\":\"[W] CallersAliasesList::AddRange. Limit exceeded: 5\"}");
        },
        5000));

    CallersAliasesList stored;
    stored.LoadWindow(0, CallersAliasesList::kLimit);
    EXPECT_EQ(stored.total, CallersAliasesList::kLimit);
    CallersAliasesSettingsList settings;
    settings.LoadWindow(0, 1000);
    std::vector<std::string> keys;
    for (JsonObject* item : settings.items) {
        keys.push_back(static_cast<CallerAliasSettings*>(item)->Key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "9"}));
}

// A layout-8 directory whose second alias is legal there but too long for the current layout:
// the running program converts every other alias, names the one it could not convert and keeps
// the old file whole beside the new one.
TEST(CallersAliasesProgramTest, AnAliasThatDoesNotConvertCostsOnlyItself) {
    DeviceRoot root;
    // Texts of 16 + 64 + 16 + 28 bytes: L 130 in layout 8, 134 with the four bytes added.
    const std::string longKey = "L234567890123456";
    const std::vector<uint8_t> longItem =
        Layout8Item(longKey, std::string(64, '5'), std::string(16, '6'), std::string(28, 'A'), 0);
    ASSERT_EQ(longItem[0], 130);
    std::vector<uint8_t> body;
    for (const std::vector<uint8_t>& item :
         {Layout8Item("1", "1001", "", "", 1), longItem, Layout8Item("3", "1003", "", "", 1),
          Layout8Item("4", "", "4444", "", 0)}) {
        body.insert(body.end(), item.begin(), item.end());
    }
    const std::vector<uint8_t> file = record_fixture::RecordFile(8, body);
    const std::string path = root.Root().Path() + "/storage0/CallersAliasesV1.dat";
    std::filesystem::create_directories(root.Root().Path() + "/storage0");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    IntercomProgram program{root, broker};
    program.Start();
    ASSERT_TRUE(program.WaitLog("[I] OnConnect", 1, 60000)) << program.Log();
    EXPECT_TRUE(program.WaitLog("[E] CallersAliasesList. alias '" + longKey + "' not converted"))
        << program.Log();

    TestSubscriber lists(broker.Port(), {"aliases/list"});
    ASSERT_TRUE(lists.Start());
    bool listening = false;
    for (int i = 0; i < 40 && !listening; ++i) {
        ASSERT_TRUE(broker.Publish("aliases/list/retrieve", "{\"offset\":0,\"count\":10}"));
        listening = lists.WaitFor(1, 1000);
    }
    ASSERT_TRUE(listening) << program.Log();
    rapidjson::Document answer;
    const std::string payload = lists.Messages()[0].payload;
    ASSERT_FALSE(answer.Parse(payload.c_str()).HasParseError()) << payload;
    EXPECT_EQ(answer["total"].GetInt(), 3) << payload;
    std::vector<std::string> keys;
    for (const auto& item : answer["list"].GetArray()) {
        keys.push_back(item["k"].GetString());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "3", "4"})) << payload;

    // The old file, the unconverted alias with it, is kept whole.
    std::ifstream aside(path + ".bad", std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(aside),
                                   std::istreambuf_iterator<char>()),
              file);
    CallersAliasesList stored;
    stored.LoadWindow(0, 10);
    EXPECT_EQ(stored.total, 3);
}

}  // namespace
