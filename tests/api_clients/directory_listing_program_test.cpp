// The whole directory listed by the REST program from the real intercom on a real broker: the
// listing is one state of the directory while entries are added and deleted between its pages,
// and it follows an import, a restore of the alias record and the record file rewritten under the
// running intercom.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/server/JsonStringBuilder.h"
#include "common/runtime/MqttConnection.h"
#include "common/system/SystemReady.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using settings_test::DeviceRoot;
using settings_test::IntercomProgram;
using Keys = std::set<std::string>;

// The intercom's default API account (its password from the factory defaults).
const char kUser[] = "api_user";
const char kPassword[] = "tok_secretum";

// Apartments "a<first>" .. "a<first + count - 1>" (four digits), one card each.
std::string Items(int first, int count, const std::string& value = "1") {
    JsonStringBuilder items(true);
    for (int i = first; i < first + count; ++i) {
        char key[16];
        snprintf(key, sizeof key, "a%04d", i);
        items.AddItem(std::string(R"({"k":")") + key + R"(","v":")" + value +
                      R"(","ct":0,"uc":"","akc":"C0DE)" + std::to_string(100000 + i) +
                      R"(","os":1,"dtuc":0})");
    }
    return items.Finish();
}

std::string Envelope(const std::string& items) {
    return R"({"username":"test","interface":2,"settings":)" + items + "}";
}

Keys Range(int first, int count) {
    Keys keys;
    for (int i = first; i < first + count; ++i) {
        char key[16];
        snprintf(key, sizeof key, "a%04d", i);
        keys.insert(key);
    }
    return keys;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DirectoryListingProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        changed_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"aliases/list/changed"});
        ASSERT_TRUE(changed_->Start());
        pages_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"aliases/list/retrieve"});
        ASSERT_TRUE(pages_->Start());
        publisher_->Start("directory-test");
        ASSERT_TRUE(test_support::WaitSubscribed(*publisher_));
        intercom_.Start();
        ASSERT_TRUE(intercom_.WaitLog("[I] OnConnect", 1, 60000)) << intercom_.Log();

        ASSERT_EQ(1, SetSystemReady(true));
        httpPort_ = PickFreePort();
        quenta_.Start(root_.Root().Path() + "/quenta.log",
                      {{"PANEL_ROOT", root_.Root().Path()},
                       {"PANEL_SHM_PREFIX", shm_},
                       {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                       {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        ASSERT_TRUE(quenta_test::WaitUntil([&] { return Get("/v1/apartments").status == 200; },
                                           std::chrono::seconds(60)))
            << quenta_.Output();
    }
    void TearDown() override {
        quenta_.Kill();
        intercom_.Stop();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    quenta_test::CurlReply Get(const std::string& path) {
        return quenta_test::Curl(root_.Root().Path(), httpPort_, "GET", path, "", kUser, kPassword,
                                 120);
    }
    // A change sent to the intercom, done once its notice came.
    void Change(const char* topic, const std::string& payload) {
        const size_t notices = changed_->Messages().size();
        ASSERT_EQ(0, publisher_->Publish(topic, payload.c_str(), 0));
        ASSERT_TRUE(changed_->WaitFor(notices + 1, 60000)) << intercom_.Log();
    }
    // Apartments first .. first + count - 1 added in batches of an ordinary message's size.
    void Fill(int first, int count) {
        for (int at = first; at < first + count; at += 500) {
            Change("aliases/add", Envelope(Items(at, std::min(500, first + count - at))));
        }
    }
    // The apartments GET /v1/apartments lists; "!" when it did not answer 200 with a list.
    Keys Listed() {
        quenta_test::CurlReply reply = Get("/v1/apartments");
        rapidjson::Document document;
        document.Parse(reply.body.c_str());
        if (reply.status != 200 || document.HasParseError() || !document.IsArray()) {
            return {"!"};
        }
        Keys keys;
        for (const auto& item : document.GetArray()) {
            if (item.IsObject() && item.HasMember("id") && item["id"].IsString()) {
                keys.insert(item["id"].GetString());
            }
        }
        return keys;
    }
    std::string RecordPath() const {
        return root_.Root().Path() + "/storage0/CallersAliasesV1.dat";
    }

    const std::string shm_ = "dlp" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> changed_;
    std::unique_ptr<TestSubscriber> pages_;
    std::shared_ptr<MqttConnection> publisher_ = std::make_shared<MqttConnection>();
    IntercomProgram intercom_{root_, broker_, shm_};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int httpPort_ = 0;
};

TEST_F(DirectoryListingProgramTest, ListingIsOneStateWhileEntriesChangeBetweenPages) {
    const int count = 20 * AliasesClient::kPageSize;
    Fill(0, count);
    ASSERT_EQ(Range(0, count), Listed());

    // Once the listing asked for its second page: the first five apartments go (every later one
    // moves up five places) and five new ones come at the end.
    const size_t asked = pages_->Messages().size();
    std::atomic<bool> sent{false};
    std::thread changer([&] {
        if (!pages_->WaitFor(asked + 2, 60000)) {
            return;
        }
        publisher_->Publish("aliases/delete", Envelope(Items(0, 5)).c_str(), 0);
        publisher_->Publish("aliases/add", Envelope(Items(count, 5)).c_str(), 0);
        sent = true;
    });
    const Keys listed = Listed();
    changer.join();
    ASSERT_TRUE(sent);
    const Keys before = Range(0, count);
    const Keys after = Range(5, count);
    EXPECT_TRUE(listed == before || listed == after)
        << listed.size() << " listed, first " << (listed.empty() ? "" : *listed.begin())
        << ", last " << (listed.empty() ? "" : *listed.rbegin()) << "\n"
        << quenta_.Output();
    // Both changes done: the next listing is the new state.
    ASSERT_TRUE(quenta_test::WaitUntil([&] { return Listed() == after; }, std::chrono::seconds(60)))
        << intercom_.Log();
}

TEST_F(DirectoryListingProgramTest, ListingFollowsImportRestoreAndTheFileRewrittenUnderIt) {
    Change("aliases/add", Envelope(Items(0, 200)));
    ASSERT_EQ(Range(0, 200), Listed());
    const std::vector<uint8_t> saved = ReadBytes(RecordPath());

    // An import through the REST program.
    std::string table = "k;v;ct;uc;akc;os;dtuc\r\n";
    for (int i = 200; i < 500; ++i) {
        char key[16];
        snprintf(key, sizeof key, "a%04d", i);
        table += std::string(key) + ";1;0;;;1;0\r\n";
    }
    quenta_test::CurlReply imported =
        quenta_test::Curl(root_.Root().Path(), httpPort_, "POST", "/v1/aliases/import", table,
                          kUser, kPassword, 120, true);
    ASSERT_EQ(200, imported.status) << quenta_.Output();
    EXPECT_EQ(Range(0, 500), Listed());

    // A restore puts the saved record back as a new file, byte for byte.
    {
        const std::string temporary = RecordPath() + ".tmp";
        std::ofstream(temporary, std::ios::binary)
            .write(reinterpret_cast<const char*>(saved.data()),
                   static_cast<std::streamsize>(saved.size()));
        ASSERT_EQ(0, std::rename(temporary.c_str(), RecordPath().c_str()));
    }
    EXPECT_EQ(Range(0, 200), Listed());

    // The same apartments with another value: a record of the very same size.
    Change("aliases/delete_from_api", Envelope("[]"));
    Change("aliases/add", Envelope(Items(0, 200, "2")));
    const std::vector<uint8_t> twos = ReadBytes(RecordPath());
    ASSERT_EQ(saved.size(), twos.size());
    ASSERT_NE(saved, twos);
    const std::string filter = R"({"filterValue":"a0007"})";
    TestSubscriber filtered(broker_.Port(), {"aliases/list/filtered"});
    ASSERT_TRUE(filtered.Start());
    ASSERT_TRUE(broker_.Publish("aliases/filter/alias", filter));
    ASSERT_TRUE(filtered.WaitFor(1, 60000));
    EXPECT_NE(std::string::npos, filtered.Messages()[0].payload.find(R"("v":"2")"));

    // Rewritten in place (the same file, the same size) with the saved bytes.
    {
        std::ofstream out(RecordPath(), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(saved.data()),
                  static_cast<std::streamsize>(saved.size()));
    }
    ASSERT_TRUE(broker_.Publish("aliases/filter/alias", filter));
    ASSERT_TRUE(filtered.WaitFor(2, 60000));
    EXPECT_NE(std::string::npos, filtered.Messages()[1].payload.find(R"("v":"1")"))
        << filtered.Messages()[1].payload;
    EXPECT_EQ(Range(0, 200), Listed());
}

}  // namespace
