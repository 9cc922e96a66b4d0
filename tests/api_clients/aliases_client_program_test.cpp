// The aliases client linked as the REST program links it, against the whole intercom program (its
// board on the simulator) on a real broker: adds and their verdicts, lookups, page walks over the
// stored directory and the apartments' line settings.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/converters/ApiAudioAppSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/server/HttpTypes.h"
#include "api/server/JsonStringBuilder.h"
#include "common/payloads/PagingModel.h"
#include "common/runtime/MqttConnection.h"
#include "storage/CallerAlias.h"
#include "storage/CallersAliasesList.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// The board's line frame: the voltage text in 16 bytes, then the flags (the stamp is added).
std::string LineStatusEvent(const std::string& volts) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (size_t i = 0; i < 17; ++i) {
        const uint8_t b = i < volts.size() ? static_cast<uint8_t>(volts[i]) : 0;
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return "event 3D " + hex;
}

rapidjson::Document Parsed(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    return document;
}

std::string Last(const TestSubscriber& subscriber, const std::string& topic) {
    return subscriber.Latest(topic);
}

std::vector<std::string> All(const TestSubscriber& subscriber, const std::string& topic) {
    return subscriber.Payloads(topic);
}

// `count` items: apartments of two keys each, the last one alone when count is odd.
std::string Items(int first, int count) {
    JsonStringBuilder items(true);
    for (int i = first; i < first + count; ++i) {
        JsonStringBuilder item;
        item.AddString("k", "p" + std::to_string(i / 2))
            .AddString("v", i % 2 == 0 ? std::to_string(1000 + i / 2) : "")
            .AddInt("ct", 0)
            .AddString("uc", "")
            .AddString("akc", "C0DE" + std::to_string(1000000000 + i))
            .AddInt("os", 1)
            .AddInt("dtuc", 0);
        items.AddItem(item.Finish());
    }
    return items.Finish();
}

// A page of the largest items the directory can hold (every text at its bound, each byte a
// control character written as \u00XX) as the intercom answers it: within the 128 KB an ordinary
// broker message may carry.
TEST(AliasesClientPageTest, APageOfTheLargestItemsFitsAnOrdinaryMessage) {
    const std::string k(16, '\x01');
    const std::string v(64, '\x01');
    const std::string uc(16, '\x01');
    const std::string akc(32, '\x01');
    CallersAliasesList page(true);
    for (int i = 0; i < AliasesClient::kPageSize; ++i) {
        ASSERT_TRUE(page.Add(
            new CallerAlias(k.c_str(), v.c_str(), 255, uc.c_str(), akc.c_str(), 255, 4294967295u)));
    }
    PagedListModel answer(49999, AliasesClient::kPageSize, 50000, &page);
    std::vector<char> text;
    const int length = answer.ToJsonText(text);
    EXPECT_GT(length, 120000);
    EXPECT_LE(length, 128 * 1024);
}

class AliasesClientProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"aliases/add", "aliases/list/retrieve",
                                     "aliases/settings/update/all", "settings/ukd/get"});
        ASSERT_TRUE(sent_->Start());
        program_.Start();
        // The program subscribes as it connects and publishes its settings after: once they
        // come through, what is sent to it reaches it.
        ASSERT_TRUE(WaitUntil([&] { return !Last(*sent_, "settings/ukd/get").empty(); }, 60000))
            << program_.Log();
        client_ = std::make_unique<AliasesClient>(connection_);
        connection_->Start("Quenta");
        ASSERT_TRUE(WaitUntil([&] { return connection_->IsSubscribed(); }, 60000));
    }
    void TearDown() override {
        client_.reset();
        program_.Stop();
        unsetenv("PANEL_SHM_PREFIX");
    }

    const std::string shm_ = "acp" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> sent_;
    IntercomProgram program_{root_, broker_, shm_};
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<AliasesClient> client_;
};

TEST_F(AliasesClientProgramTest, AddsComeBackAndConflictsAreNamed) {
    AliasesClient& client = *client_;
    ApiAlias alias;
    alias.key = "12";
    alias.sipNumber = "101";
    alias.analogNumber = "15";
    alias.callType = 0;
    alias.doorAccess = {1, 3};
    ASSERT_EQ(0, client.AddAlias(alias, "admin")) << program_.Log();
    // The test's own copy of the request may come after the intercom's answer.
    ASSERT_TRUE(WaitUntil([&] { return !Last(*sent_, "aliases/add").empty(); }, 60000));
    EXPECT_EQ(Parsed(R"({"username":"admin","interface":2,"settings":[{"k":"12","ct":0,"os":5,)"
                     R"("v":"101;15","akc":"","uc":"","dtuc":0}]})"),
              Parsed(Last(*sent_, "aliases/add")));
    ApiAlias stored = client.GetApartment("12");
    EXPECT_EQ("12", stored.key);
    EXPECT_EQ("101", stored.sipNumber);
    EXPECT_EQ("15", stored.analogNumber);
    EXPECT_EQ(0, stored.callType);
    EXPECT_EQ((std::vector<int32_t>{1, 3}), stored.doorAccess);
    EXPECT_EQ("", client.GetApartment("1").key);

    // One key twice in one apartment: the intercom keeps one and says how many it dropped.
    ApiAlias twice;
    twice.key = "20";
    twice.sipNumber = "120";
    twice.callType = 0;
    twice.rfids = {"A1B2C3D4E5F607", "a1b2c3d4e5f607"};
    EXPECT_EQ(12, client.AddAlias(twice, "admin")) << program_.Log();
    EXPECT_EQ("1", client.NonUniqueCount());
    EXPECT_EQ((std::vector<std::string>{"A1B2C3D4E5F607"}), client.GetApartment("20").rfids);

    AccessKeyRecord key;
    key.apartment = "12";
    key.rfid = "A1B2C3D4E5F607";
    key.doorAccess = {1};
    EXPECT_EQ(29, client.AddAccessKey(key, "admin")) << program_.Log();
    key.rfid = "D4E5F6A7B8C9D0";
    EXPECT_EQ(0, client.AddAccessKey(key, "admin")) << program_.Log();
    EXPECT_EQ("12", client.GetAccessKeyRecords("D4E5F6A7B8C9D0").apartment);

    ApiAlias withCode;
    withCode.key = "21";
    withCode.sipNumber = "121";
    withCode.callType = 0;
    withCode.accessCodes = {{"5555", 0}};
    ASSERT_EQ(0, client.AddAlias(withCode, "admin")) << program_.Log();
    UnlockCodeRecord code;
    code.apartment = "22";
    code.code = "5555";
    code.doorAccess = {2};
    EXPECT_EQ(30, client.AddUnlockCode(code, "admin")) << program_.Log();
    code.code = "6666";
    EXPECT_EQ(0, client.AddUnlockCode(code, "admin")) << program_.Log();
    UnlockCodeRecord found = client.GetUnlockCodeRecords("6666");
    EXPECT_EQ("22", found.apartment);
    EXPECT_EQ((std::vector<int32_t>{2}), found.doorAccess);

    // Removing a key of the apartment's first item keeps the item; a later item goes.
    EXPECT_EQ(27,
              client.RemoveApartmentEntry(AliasFilter::AccessKey, "99", "D4E5F6A7B8C9D0", "admin"));
    EXPECT_EQ(33,
              client.RemoveApartmentEntry(AliasFilter::AccessKey, "12", "FFFF0100000000", "admin"));
    EXPECT_EQ(0,
              client.RemoveApartmentEntry(AliasFilter::AccessKey, "12", "D4E5F6A7B8C9D0", "admin"))
        << program_.Log();
    EXPECT_TRUE(client.FilterAliases("D4E5F6A7B8C9D0", AliasFilter::AccessKey).empty());
    EXPECT_EQ(DirectoryOutcome::kDone, client.RemoveAliasByKey("21", "admin"));
    EXPECT_EQ("", client.GetApartment("21").key);
    EXPECT_EQ(DirectoryOutcome::kNotFound, client.RemoveAliasByKey("21", "admin"));

    // Apartments deleted by id, then one put back from its saved items.
    const std::vector<RequestParams> saved = client.FilterAliases("20", AliasFilter::Alias);
    ASSERT_EQ(1u, saved.size());
    int32_t removed = 0;
    EXPECT_EQ(DirectoryOutcome::kDone, client.DeleteApartments({"20", "22"}, "admin", removed));
    EXPECT_EQ(2, removed);
    EXPECT_EQ("", client.GetApartment("20").key);
    EXPECT_EQ("", client.GetUnlockCodeRecords("6666").apartment);
    EXPECT_EQ(DirectoryOutcome::kDone, client.AddAliasItems(saved, "admin")) << program_.Log();
    ApiAlias restored = client.GetApartment("20");
    EXPECT_EQ("120", restored.sipNumber);
    EXPECT_EQ((std::vector<std::string>{"A1B2C3D4E5F607"}), restored.rfids);
}

TEST_F(AliasesClientProgramTest, PageWalksReadTheWholeDirectory) {
    AliasesClient& client = *client_;
    // Three pages and part of a fourth.
    const int items = 3 * AliasesClient::kPageSize + 5;
    ASSERT_EQ(0, client.AddAliases(Items(0, items), "admin")) << program_.Log();
    const size_t before = All(*sent_, "aliases/list/retrieve").size();
    const std::vector<ApiAlias>& aliases = client.LoadAllAliases();
    ASSERT_EQ(static_cast<size_t>((items + 1) / 2), aliases.size());
    for (size_t i = 0; i < aliases.size(); ++i) {
        EXPECT_EQ("p" + std::to_string(i), aliases[i].key);
        EXPECT_EQ(std::to_string(1000 + i), aliases[i].sipNumber);
    }
    EXPECT_EQ((std::vector<std::string>{"C0DE1000000000", "C0DE1000000001"}), aliases[0].rfids);
    EXPECT_EQ(1u, aliases.back().rfids.size());
    std::vector<std::string> pages = All(*sent_, "aliases/list/retrieve");
    ASSERT_TRUE(WaitUntil(
        [&] {
            pages = All(*sent_, "aliases/list/retrieve");
            return pages.size() >= before + 4;
        },
        60000));
    pages.erase(pages.begin(), pages.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected;
    for (int offset = 0; offset < items; offset += AliasesClient::kPageSize) {
        expected.push_back(R"({"offset":)" + std::to_string(offset) + R"(,"count":)" +
                           std::to_string(AliasesClient::kPageSize) + "}");
    }
    EXPECT_EQ(expected, pages);

    // Far past the hundred pages a walk used to stop at.
    ASSERT_EQ(0, client.AddAliases(Items(items, 2000 - items), "admin")) << program_.Log();
    const std::vector<AccessKeyRecord>& keys = client.LoadAllAccessKeys();
    ASSERT_EQ(2000u, keys.size());
    EXPECT_EQ("C0DE1000001999", keys.back().rfid);
    EXPECT_EQ("p999", keys.back().apartment);
    EXPECT_EQ(1000u, client.LoadAllAliases().size());
}

TEST_F(AliasesClientProgramTest, LineSettingsOfAnApartment) {
    AliasesClient& client = *client_;
    ApiAlias alias;
    alias.key = "12";
    alias.analogNumber = "15";
    alias.callType = 1;
    ASSERT_EQ(0, client.AddAlias(alias, "admin")) << program_.Log();
    ASSERT_TRUE(WaitUntil([&] { return !Last(*sent_, "settings/ukd/get").empty(); }, 60000));
    ApiUkdSettings line;
    line.FromMqttJson(Last(*sent_, "settings/ukd/get"));
    ASSERT_TRUE(line.IsValid()) << Last(*sent_, "settings/ukd/get");
    ApiAudioAppSettings audio;

    // A new handset apartment got the common line values.
    RequestParams stored = client.RetrieveAliasSettings(alias);
    uint32_t raw = 0;
    ASSERT_TRUE(stored.GetUInt("al", raw)) << stored.ToJson();
    EXPECT_EQ(line.analogLineVoltageLifted, raw);

    ASSERT_EQ(DirectoryOutcome::kDone,
              client.UpdateAliasSettings(R"({"k":"12","rt":0,"rv":3,"ai":286,"al":1200,"ab":1577,)"
                                         R"("dl":1084,"um":4,"uv":15,"pv":4})"));
    const struct {
        const char* body;
        int status;
        const char* reply;
    } refused[] = {
        {R"({"ring_volume":"5","analog_volume":6})", 400,
         R"({"error":{"message":"Wrong 'ring_volume' format","code":51}})"},
        {R"({"ring_type":4})", 400,
         R"({"error":{"message":"Wrong validate caller alias settings","code":56}})"},
        {R"({"ringVolume":4})", 400, ""},
    };
    for (const auto& c : refused) {
        HttpResponse response;
        client.PatchAliasSettings(response, line, audio, RequestParams(c.body), "12");
        EXPECT_EQ(c.status, response.status) << c.body;
        EXPECT_EQ(c.reply, response.BodyText()) << c.body;
    }
    HttpResponse unknown;
    client.PatchAliasSettings(unknown, line, audio, RequestParams(R"({"ring_volume":5})"), "77");
    EXPECT_EQ(400, unknown.status);
    EXPECT_EQ("", unknown.BodyText());

    // A change of one member stores the others as they were, voltages to the unit.
    HttpResponse changed;
    client.PatchAliasSettings(changed, line, audio, RequestParams(R"({"ring_volume":5})"), "12");
    EXPECT_EQ(204, changed.status) << changed.BodyText();
    stored = client.RetrieveAliasSettings(alias);
    ApiAliasSettings back;
    ASSERT_TRUE(back.FromMqttJson(stored.ToJson())) << stored.ToJson();
    EXPECT_EQ(R"({"k":"12","rt":0,"rv":5,"ai":286,"al":1200,"ab":1577,"dl":1084,"um":4,"uv":15,)"
              R"("pv":4})",
              back.ToMqttJson());

    // The common lifted voltage for every apartment, sent once and not kept by the broker.
    AliasSettingsApplyFlags flags;
    flags.analogLifted = true;
    EXPECT_EQ(DirectoryOutcome::kDone, client.UpdateAllAliasesSettings(flags));
    ASSERT_TRUE(
        WaitUntil([&] { return !Last(*sent_, "aliases/settings/update/all").empty(); }, 60000));
    EXPECT_EQ(flags.ToMqttJson(), Last(*sent_, "aliases/settings/update/all"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            uint32_t lifted = 0;
            client.RetrieveAliasSettings(alias).GetUInt("al", lifted);
            return lifted == line.analogLineVoltageLifted;
        },
        60000))
        << program_.Log();
    ASSERT_TRUE(back.FromMqttJson(client.RetrieveAliasSettings(alias).ToJson()));
    EXPECT_EQ(5, back.rv);
    EXPECT_EQ(286u, VoltsToRawUnits(back.ai));
    // A kept copy would reach a new subscriber ahead of a mark sent after it subscribed.
    TestSubscriber later(broker_.Port(),
                         {"aliases/settings/update/all", TestSubscriber::kSettleTopic});
    ASSERT_TRUE(later.Start());
    ASSERT_TRUE(later.Settle(broker_));
    EXPECT_TRUE(later.Messages().empty());

    // The settings list counts only when the directory changed a set.
    EXPECT_EQ(0, client.UpdateAliasSettingsList(
                     R"([{"k":"12","rt":1,"rv":2,"ai":286,"al":1200,"ab":1577,"dl":1084,)"
                     R"("um":4,"uv":15,"pv":4}])"))
        << program_.Log();
    EXPECT_EQ(8, client.UpdateAliasSettingsList("[]"));
    const std::map<std::string, ApiAliasSettings>& sets = client.LoadAllAliasSettings();
    ASSERT_EQ(1u, sets.count("12"));
    EXPECT_EQ(1, sets.at("12").rt);
}

TEST_F(AliasesClientProgramTest, LineChecksThroughTheBoard) {
    AliasesClient& client = *client_;
    ASSERT_TRUE(WaitUntil([&] { return !Last(*sent_, "settings/ukd/get").empty(); }, 60000));
    ApiUkdSettings line;
    line.FromMqttJson(Last(*sent_, "settings/ukd/get"));
    ASSERT_TRUE(line.ServesApartment(57)) << Last(*sent_, "settings/ukd/get");
    TestSubscriber voltage(broker_.Port(), {"device/line/voltage/#"});
    ASSERT_TRUE(voltage.Start());

    // The board measures the line of apartment 57 and reports 2.5 V; the measurement is stopped.
    const int frames = CountOf(board_.Output(), "rx 0x3D");
    auto measured = std::async(std::launch::async, [&] { return client.CheckLineVoltage("57"); });
    ASSERT_TRUE(board_.WaitLog("rx 0x3D", frames + 1)) << board_.Output() << program_.Log();
    board_.Send(LineStatusEvent("2.5"));
    EXPECT_EQ("2.5", measured.get()) << program_.Log();
    ASSERT_TRUE(
        WaitUntil([&] { return All(voltage, "device/line/voltage/check").size() >= 2; }, 60000));
    EXPECT_EQ((std::vector<std::string>{R"({"message":"57","lineNumber":""})",
                                        R"({"message":"","lineNumber":""})"}),
              All(voltage, "device/line/voltage/check"));
    EXPECT_TRUE(board_.WaitLog("rx 0x3D", frames + 2)) << board_.Output();

    // A number the tables lack is not measured: the wait runs out, and the stop still goes.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ("", client.CheckLineVoltage("49999"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    ASSERT_TRUE(
        WaitUntil([&] { return All(voltage, "device/line/voltage/check").size() >= 4; }, 60000));
    EXPECT_EQ(R"({"message":"","lineNumber":""})", All(voltage, "device/line/voltage/check")[3]);

    // No such apartment; the check's text form goes to the other slot.
    EXPECT_EQ("not_found", client.GetHandsetStatus("77", 0)) << program_.Log();
    EXPECT_EQ("", client.GetHandsetStatus("77", 1)) << program_.Log();
    EXPECT_NE(std::string::npos, client.RequestLineCheck("77", 1).find("77")) << program_.Log();
}

TEST_F(AliasesClientProgramTest, TheDirectorysLimit) {
    // Storing 49995 items, and searching them, takes its time under the sanitizers.
    AliasesClientWaits waits;
    waits.changeMs = 120000;
    waits.filterMs = 60000;
    AliasesClient patient(connection_, waits);
    // In batches of 5000, as the table import sends them: one message of all 49995 would pass the
    // intercom's limit for aliases/add.
    for (int from = 0; from < 49995; from += 5000) {
        JsonStringBuilder items(true);
        for (int i = from; i < std::min(from + 5000, 49995); ++i) {
            items.AddItem(R"({"k":"L)" + std::to_string(i) +
                          R"(","v":"1","ct":0,"uc":"","akc":"","os":1,"dtuc":0})");
        }
        ASSERT_EQ(0, patient.AddAliases(items.Finish(), "admin")) << from << program_.Log();
    }
    JsonStringBuilder more(true);
    for (int i = 0; i < 10; ++i) {
        more.AddItem(R"({"k":"M)" + std::to_string(i) +
                     R"(","v":"1","ct":0,"uc":"","akc":"","os":1,"dtuc":0})");
    }
    EXPECT_EQ(AliasesClient::kDirectoryFull, patient.AddAliases(more.Finish(), "admin"))
        << program_.Log();
    EXPECT_EQ("0", patient.NonUniqueCount());
    // The five that found room are there.
    EXPECT_EQ("M4", patient.GetApartment("M4").key);
    EXPECT_EQ("", patient.GetApartment("M5").key);
}

}  // namespace
