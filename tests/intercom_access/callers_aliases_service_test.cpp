// The caller aliases service against a real broker: its topics, start-up with and without the
// settings file, additions, paged and filtered answers, deletions, per-apartment settings and
// payloads that do not parse. Changes on a full disk: callers_aliases_full_disk_test.cpp; the
// running program and old directories: callers_aliases_program_test.cpp.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/text/TopicCatalogue.h"
#include "tests/intercom_access/CallersAliasesServiceFixture.h"

namespace {

using namespace aliases_test;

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
    // The count and the names work together: with fourteen different names found below and a size
    // of fourteen, there is no room for a topic that is not listed.
    EXPECT_EQ(service_->GetTopics().size(), 14u);
    for (const char* topic : taken) {
        // The copy lies at another address than the literal, so a lookup that compared pointers
        // would fail here.
        std::string copy = topic;  // compared by text
        EXPECT_TRUE(service_->HasTopic(copy.c_str())) << topic;
    }
    // The service publishes its change notices on "aliases/list/changed". Taking that topic as
    // well would feed its own notices back to it.
    EXPECT_FALSE(service_->HasTopic("aliases/settings/list/changed"));
    EXPECT_FALSE(service_->HasTopic("aliases/list/changed"));
    // A topic that is not taken gives 0, where the requests in the other tests give 1.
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
    // The service is ended before its file is removed, so the next Create has to start without
    // one.
    service_.reset();
    // The removal gives true just when there was a file, so this also shows that the additions had
    // written the settings.
    ASSERT_TRUE(std::filesystem::remove(StoragePath(kCallerAliasSettingsName)));

    {
        std::lock_guard<std::recursive_mutex> guard(general_->Lock());
        // Set before Create, because the missing records are built during the start. Finding 7 in
        // each of them shows that they were filled from the main settings.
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
    // The keys are in text order, not in number order or order of addition: "10" comes before "9".
    // Kinds 1, 2 and 12 count as handset lines here and 13 does not.
    EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "9"}));
    // Building the settings leaves the aliases alone: the two that got no settings are still among
    // the five.
    EXPECT_EQ(StoredTotal(), 5);
}

TEST_F(CallersAliasesServiceTest, AddThroughTheBrokerNormalisesAndAnnounces) {
    Create();
    Connect();
    ASSERT_TRUE(broker_.Publish("aliases/add",
                                ListEnvelope({AliasJson("12", "1001", 1, "1234", "  a1 b2c3 ")})));
    // The request goes through the broker, so it is handled at some later moment. The notice is
    // the sign that the file can be read.
    ASSERT_TRUE(answers_->WaitFor(1));
    EXPECT_EQ(LastChange(), "{\"origin\":\"AddAliases\"}");
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    ASSERT_EQ(stored.items.size(), 1u);
    // Blanks are dropped, letters become capitals and zeros fill the left side up to 14
    // characters: "  a1 b2c3 " has six digits and gets eight zeros.
    EXPECT_STREQ(static_cast<CallerAlias*>(stored.items[0])->AccessKey(), "00000000A1B2C3");

    // Refused records are told by the list's lines; the notice comes all the same.
    ASSERT_TRUE(broker_.Publish("aliases/add", ListEnvelope({AliasJson("30", "", 0, "123", ""),
                                                             AliasJson("", "", 0, "", "A1B2C3")})));
    // The number is the total of messages since the connection, not of new ones: one for the first
    // addition and one for this.
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"AddAliases\"}");
    // Three digits are too few for a code, so this record is refused as invalid before it can be
    // compared with others.
    EXPECT_TRUE(
        log_.WaitFor("[N] Code not added (invalid data), value: 123, alias: 30. "
                     "Username:admin, From:Api"));
    // "A1B2C3" matches the stored card once it is filled up in the same way. The record has no
    // key, so the line has no alias part.
    EXPECT_TRUE(
        log_.WaitFor("[N] RFID not added (dublicate found), value: 00000000A1B2C3. "
                     "Username:admin, From:Api"));
    // The count is 1 although two records were refused: the invalid one is not counted among the
    // duplicates.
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
    // The 20 records arrive as one message, not one message per record or in portions.
    ASSERT_EQ(lists.size(), 1u);
    rapidjson::Document answer;
    ASSERT_FALSE(answer.Parse(lists[0].payload.c_str()).HasParseError()) << lists[0].payload;
    EXPECT_EQ(answer["paging"]["offset"].GetInt(), 100);
    // The paging part repeats the request, so it says 50 although 20 records follow: 120 in total
    // less the 100 skipped.
    EXPECT_EQ(answer["paging"]["count"].GetInt(), 50);
    EXPECT_EQ(answer["total"].GetInt(), 120);
    ASSERT_EQ(answer["list"].Size(), 20u);
    // The offset counts from 0, so offset 100 begins with the 101st record, whose key is "101".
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
    // The total is that of the whole directory, not of the matches.
    EXPECT_EQ(answer["total"].GetInt(), 30);
    EXPECT_EQ(answer["paging"]["offset"].GetInt(), 0);
    // Unlike the paged list, where the count repeats the request, a filtered answer puts the
    // number of records found here.
    EXPECT_EQ(answer["paging"]["count"].GetInt(), static_cast<int>(answer["list"].Size()));
    EXPECT_GT(answer["list"].Size(), 0u);
}

TEST_F(CallersAliasesServiceTest, DeleteAllNeedsTheCurrentTotal) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(1, 5)), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    // The total in the request must equal the number of records on file. With 4 against 5 the
    // sender has an outdated view, and nothing may be deleted.
    ASSERT_EQ(Send("aliases/delete/all",
                   "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"total\":4}}"),
              1);
    EXPECT_TRUE(log_.WaitFor("[E] Unable to delete all records"));
    EXPECT_EQ(StoredTotal(), 5);
    ASSERT_EQ(Send("aliases/delete/all",
                   "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"total\":5}}"),
              1);
    // Two messages: the addition and the accepted deletion. Had the refused request been
    // announced, there would be a third and the size check below would fail.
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
    // The request has keys alone. Key "7" stands for two records and "8" for one, so three go and
    // the notice carries "3" as its origin.
    ASSERT_EQ(Send("aliases/delete_from_api",
                   ListEnvelope({AliasJson("7", "", 0, "", ""), AliasJson("8", "", 0, "", "")})),
              1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"3\"}");
    EXPECT_EQ(StoredTotal(), 1);
    // The settings go with the last record of an apartment, while those of "9", which was not
    // named, stay.
    EXPECT_EQ(service_->Settings().FindByKey("8"), nullptr);
    EXPECT_NE(service_->Settings().FindByKey("9"), nullptr);

    // An empty list is not a request for nothing: it deletes the whole directory, and the origin
    // changes from a number to "DeleteAllAliases".
    ASSERT_EQ(Send("aliases/delete_from_api", ListEnvelope({})), 1);
    ASSERT_TRUE(answers_->WaitFor(3));
    EXPECT_EQ(LastChange(), "{\"origin\":\"DeleteAllAliases\"}");
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    EXPECT_EQ(stored.total, 0);
    // The settings held in memory must be emptied along with the aliases, or an apartment added
    // later could meet old ones.
    EXPECT_TRUE(service_->Settings().keyMap.empty());
}

TEST_F(CallersAliasesServiceTest, SettingsOfAKeyWithoutThemAreTheMainSettings) {
    {
        // The guard lives in this inner block, so the lock is released before the service is
        // created.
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
    // Names and order of the fields are both fixed by this comparison, so a field added, renamed
    // or moved shows up here.
    EXPECT_EQ(keys, (std::vector<std::string>{"k", "rt", "rv", "al", "ai", "ab", "dl", "uv", "um",
                                              "pv"}));
    // The empty key tells the receiver that apartment 55 has no settings of its own and that these
    // are the main ones, hence the ring volume of 6.
    EXPECT_STREQ(answer["k"].GetString(), "");
    EXPECT_EQ(answer["rv"].GetInt(), 6);
}

TEST_F(CallersAliasesServiceTest, SettingsUpdateOfOneRecordAndOfAll) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(40, 1)), 1);
    // This points at the record inside the service's own list, so the test reads it but does not
    // change it.
    CallerAliasSettings* held = service_->Settings().FindByKey("40");
    ASSERT_NE(held, nullptr);
    CallerAliasSettings changed;
    // The copy is made through the JSON text. Changing the held record directly would alter the
    // service's state before the request and prove nothing.
    ASSERT_TRUE(
        changed.FromJsonString(JsonText(*held).c_str(), static_cast<int>(JsonText(*held).size())));
    // Picks a value that differs from the present one: 3 becomes 4, anything else becomes 3. An
    // update that did nothing would then be noticed.
    changed.fields.rv->value = held->fields.rv->value == 3 ? 4 : 3;
    const int wanted = changed.fields.rv->value;
    ASSERT_EQ(Send("aliases/settings/update", "{\"aliasSettings\":" + JsonText(changed) + "}"), 1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"UpdateAliasSettings\"}");
    // Read from the file by a separate list, so the new value must have been stored and not just
    // taken into memory.
    CallersAliasesSettingsList stored;
    stored.LoadWindow(0, 1000);
    ASSERT_NE(stored.FindByKey("40"), nullptr);
    EXPECT_EQ(stored.FindByKey("40")->fields.rv->value, wanted);

    // The payload breaks off after the colon and is not valid JSON. A change request is answered
    // with its origin all the same.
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
    // The addition gave the first message, so the refused update gives the second.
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
    // The blanks around " 65 " are cut off, and the record keeps the place of the old one at the
    // head of the list.
    EXPECT_STREQ(static_cast<CallerAlias*>(stored.items[0])->Key(), "65");
    // Settings are found by key. If they did not follow the new key, apartment 65 would fall back
    // to the main settings and those of 60 would be left without an owner.
    EXPECT_EQ(service_->Settings().FindByKey("60"), nullptr);
    EXPECT_NE(service_->Settings().FindByKey("65"), nullptr);

    ASSERT_EQ(Send("aliases/delete", ListEnvelope({AliasJson("61", "1061", 1, "", "")})), 1);
    ASSERT_TRUE(answers_->WaitFor(4));
    EXPECT_EQ(LastChange(), "{\"origin\":\"DeleteAliases\"}");
    EXPECT_EQ(StoredTotal(), 1);
    // Key "61" had a single record, so its settings must not outlive it.
    EXPECT_EQ(service_->Settings().FindByKey("61"), nullptr);
}

TEST_F(CallersAliasesServiceTest, SettingsListUpdateStoresWhatMatchesAKey) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(70, 2)), 1);
    CallerAliasSettings changed;
    // The text of the held record is the starting point, so the update differs from it in the ring
    // volume alone.
    const std::string held = JsonText(*service_->Settings().FindByKey("71"));
    ASSERT_TRUE(changed.FromJsonString(held.c_str(), static_cast<int>(held.size())));
    changed.fields.rv->value = changed.fields.rv->value == 3 ? 4 : 3;
    const int wanted = changed.fields.rv->value;
    // The body is a bare array of records, whereas the update of a single one wraps it in
    // "aliasSettings".
    ASSERT_EQ(Send("aliases/settings/list/update", "[" + JsonText(changed) + "]"), 1);
    ASSERT_TRUE(answers_->WaitFor(2));
    EXPECT_EQ(LastChange(), "{\"origin\":\"UpdateAliasListSettings\"}");
    EXPECT_TRUE(log_.WaitFor(
        "[C] UpdateAliasListSettings:: Apartment settings have been successfully updated"));
    CallersAliasesSettingsList stored;
    stored.LoadWindow(0, 1000);
    ASSERT_NE(stored.FindByKey("71"), nullptr);
    EXPECT_EQ(stored.FindByKey("71")->fields.rv->value, wanted);

    // Of the two settings records the offset skips "70", so one is listed although five were asked
    // for, and the total still says 2.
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
    // The call is made directly and its result is returned, so this test needs no connection to
    // the broker.
    EXPECT_TRUE(service_->AddAliasFromFields("31", "5678", "", 1, "31/12/2030 23:59", 13));
    service_->Aliases().LoadWindow(0, 10);
    ASSERT_EQ(service_->Aliases().items.size(), 1u);
    // One minute before the start of 2031 in UTC: 1924992000 - 60 = 1924991940. Read as local
    // time, the value would shift with the time zone of the machine.
    EXPECT_EQ(static_cast<CallerAlias*>(service_->Aliases().items[0])->fields.dtuc->value,
              1924991940u);
    // A date written year first is refused, and the record is dropped with it: the total stays at
    // 1 instead of the alias being stored without an expiry.
    EXPECT_FALSE(service_->AddAliasFromFields("32", "5679", "", 1, "2030-12-31 23:59", 13));
    EXPECT_EQ(StoredTotal(), 1);
}
// Calls of other services (direct) and broker requests meet on one list: neither loses the
// other's records.
TEST_F(CallersAliasesServiceTest, DirectAndBrokerAdditionsMeetWithoutLoss) {
    Create();
    Connect();
    constexpr int kEach = 40;
    std::thread direct([this] {
        for (int i = 0; i < kEach; ++i) {
            CallersAliasesList batch(true);
            // Keys and codes of the two senders do not overlap ("d" with 20000 and up, "b" with
            // 30000 and up), so no record can be refused as a duplicate and a missing one is a
            // lost one.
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
    // The thread uses the service and kEach additions must be finished, so it is joined before
    // anything is counted.
    direct.join();
    // Direct calls are announced just like broker requests, which makes 40 + 40 = 80 notices. The
    // last one marks the moment when the file can be counted.
    ASSERT_TRUE(answers_->WaitFor(2 * kEach, 60000));
    EXPECT_EQ(StoredTotal(), 2 * kEach);
}

// Every taken topic with payloads that are not its model: never a crash; change requests still
// answer with their origin, retrievals stay silent.
TEST_F(CallersAliasesServiceTest, GarbagePayloadsOnEveryTopic) {
    Create();
    Connect();
    ASSERT_EQ(Send("aliases/add", Aliases(1, 3)), 1);
    ASSERT_TRUE(answers_->WaitFor(1));
    struct TopicCase {
        const char* topic;
        const char* origin;  // null: no answer
    };
    // Thirteen of the fourteen topics. Deletion by id is tried at the end on its own, since the
    // counts below need the three records still there.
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
    // Text that is no JSON, JSON of the wrong kind, and objects whose fields have the wrong types.
    // The last one is given its length of 9, because a plain literal would end at the zero byte
    // inside it.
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
    // Starts at 1 for the notice of the addition above.
    size_t expected = 1;
    for (const TopicCase& c : topics) {
        for (const std::string& payload : payloads) {
            SCOPED_TRACE(std::string(c.topic) + " <- " + payload);
            // The topic alone decides the result: 1 also for a payload that cannot be read.
            EXPECT_EQ(Send(c.topic, payload), 1);
        }
    }
    for (const TopicCase& c : topics) {
        if (c.origin != nullptr) {
            // One for each topic with an origin: seven of them bring the number waited for to 8.
            expected += 1;
        }
    }
    // Nothing was lost or added by any of it.
    EXPECT_EQ(StoredTotal(), 3);
    // A fresh read of the file must agree, so a damaged or half-emptied directory would show here.
    CallersAliasesList stored;
    stored.LoadWindow(0, 100);
    EXPECT_EQ(stored.total, 3);
    EXPECT_TRUE(answers_->WaitFor(expected)) << answers_->Messages().size() << " of " << expected;
    // A retrieval that cannot be read gets no answer at all, not an empty list or the main
    // settings.
    EXPECT_TRUE(AnswersOn("aliases/list").empty());
    EXPECT_TRUE(AnswersOn("aliases/settings").empty());
    // Last, as a payload that reads as an empty list deletes every record.
    for (const std::string& payload : payloads) {
        SCOPED_TRACE(payload);
        // What is checked is that the request is taken. How many records are left is not, as it
        // depends on which payloads read as an empty list.
        EXPECT_EQ(Send("aliases/delete_from_api", payload), 1);
    }
}

}  // namespace
