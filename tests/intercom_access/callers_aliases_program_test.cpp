// The caller aliases service inside the running intercom program: additions over the broker,
// texts too long for their fields, and directories in the old layout converted at start.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/intercom_access/CallersAliasesServiceFixture.h"
#include "tests/storage/RecordFileFixture.h"

namespace {

using namespace aliases_test;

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
        for (int i = 0; i < 120 && !answered; ++i) {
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
        60000));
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
    for (int i = 0; i < 60 && !listening; ++i) {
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
    ASSERT_TRUE(answers.WaitFor(1, 60000)) << program.Log();
    EXPECT_EQ(answers.Messages().back().payload, "{\"origin\":\"AddAliases\"}");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return told(
                "{\"p\":2,\"m\":\"[W] CallersAliasesList::AddRange. Remove non-unique recs: 1\"}");
        },
        60000));

    // Ten more to 49995 records: five are kept.
    std::vector<std::string> items;
    for (int n = 0; n < 10; ++n) {
        items.push_back(AliasJson("n" + std::to_string(n), "", 0, std::to_string(900000 + n), ""));
    }
    ASSERT_TRUE(broker.Publish("aliases/add", ListEnvelope(items)));
    ASSERT_TRUE(answers.WaitFor(2, 60000)) << program.Log();
    EXPECT_EQ(answers.Messages().back().payload, "{\"origin\":\"AddAliases\"}");
    EXPECT_TRUE(WaitUntil(
        [&] {
            return told("{\"p\":2,\"m\":\"[W] CallersAliasesList::AddRange. Limit exceeded: 5\"}");
        },
        60000));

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
    for (int i = 0; i < 60 && !listening; ++i) {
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
