// The configuration program's route and VLAN lists run whole against a real broker (commands
// recorded): a change that cannot be stored is refused, never announced and never applied; a
// retrieve wider than a list may hold answers what it can and leaves the record alone; an older
// route record longer than a step buffer of old converts whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kUuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Items as the lists write them, fields in their order.
std::string Route(int n, const std::string& iface = "eth0", const std::string& extra = "") {
    return "{\"gateway\":\"192.168.1.1\",\"subnet\":\"10." + std::to_string(n / 250) + "." +
           std::to_string(n % 250) +
           ".0\",\"netmask\":\"255.255.255.0\",\"metric\":" + std::to_string(n) + ",\"iface\":\"" +
           iface + "\"" + extra + "}";
}

std::string Vlan(int number, int mtu = 1500) {
    return "{\"number\":" + std::to_string(number) +
           ",\"dhcpEnabled\":false,\"ip\":\"10.10.0.2\",\"broadcast\":\"10.10.0.255\","
           "\"netmask\":\"255.255.255.0\",\"mtu\":" +
           std::to_string(mtu) + "}";
}

template <class Make>
std::string Array(int count, Make make) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i > 0 ? "," : "") + make(i);
    }
    return text + "]";
}

std::string Change(const std::string& settings) {
    return R"({"username":"admin","interface":2,"settings":)" + settings + "}";
}

std::string Update(const std::string& oldValue, const std::string& newValue) {
    return Change(R"({"oldValue":)" + oldValue + R"(,"newValue":)" + newValue + "}");
}

class ListProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        answers_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"route/list/changed", "route/list",
                                                     "vlan/list/changed", "vlan/list"});
        ASSERT_TRUE(answers_->Start());
        WriteDeviceData("Lobby", kMac, kUuid);
    }
    void TearDown() override {
        program_.Kill();
        SystemHelper::WriteDeviceData(nullptr);
        SetSystemReady(false);
    }

    void StartReady() {
        program_.Start(root_.Root().Path() + "/marlisk" + std::to_string(++runs_) + ".log",
                       MarliskEnvironment(root_, shm_, broker_.Port()));
        // 1200 interfaces and routes are set up before the marker, a page at a time: minutes on a
        // busy machine.
        ASSERT_TRUE(WaitWhileWorking([&] { return IsMarker(ReadyMarker(shm_)); }))
            << program_.Output();
        // A retrieve answered shows the subscriptions are in place.
        size_t before = Payloads("vlan/list").size();
        ASSERT_TRUE(WaitUntil(
            [&] {
                broker_.Publish("vlan/list/retrieve", R"({"offset":0,"count":1})");
                return Payloads("vlan/list").size() > before;
            },
            60000))
            << program_.Output();
    }

    // Waits until done, for as long as the program works on: false once it has ended, or has
    // neither recorded a command nor written a line for a minute.
    bool WaitWhileWorking(const std::function<bool()>& done) {
        const auto work = [&] {
            std::error_code error;
            const auto commands = std::filesystem::file_size(root_.CommandsFile(), error);
            return (error ? 0 : commands) + program_.Output().size();
        };
        auto lastWork = work();
        auto workedAt = std::chrono::steady_clock::now();
        while (!WaitUntil(done, 1000)) {
            if (!program_.Running()) {
                return done();
            }
            if (work() != lastWork) {
                lastWork = work();
                workedAt = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - workedAt > std::chrono::minutes(1)) {
                return done();
            }
        }
        return true;
    }

    std::vector<std::string> Payloads(const std::string& topic) const {
        return answers_->Payloads(topic);
    }

    // Sends the request and then a retrieve of the list; the retrieve's answer comes after
    // whatever the request brought (one sender, one handling thread, acknowledged publications).
    std::string RequestThenRetrieve(const std::string& kind, const std::string& topic,
                                    const std::string& payload,
                                    const std::string& paging = R"({"offset":0,"count":100})") {
        const std::string listTopic = kind + "/list";
        size_t before = Payloads(listTopic).size();
        if (!topic.empty()) {
            EXPECT_TRUE(broker_.Publish(topic, payload, false, 1));
        }
        EXPECT_TRUE(broker_.Publish(listTopic + "/retrieve", paging, false, 1));
        // A change may set up every item again first.
        if (!WaitWhileWorking([&] { return Payloads(listTopic).size() > before; })) {
            ADD_FAILURE() << "no answer on " << listTopic << "\n" << program_.Output();
            return "";
        }
        return Payloads(listTopic)[before];
    }

    std::string StoragePath(const std::string& name) const {
        return root_.Root().Path() + "/storage0/" + name;
    }
    void WriteRecord(const std::string& name, uint32_t version, const std::string& text) {
        const std::vector<uint8_t> file = record_fixture::RecordFile(version, text);
        std::ofstream(StoragePath(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }

    RecordedRoot root_;
    std::string shm_ = UniqueShmPrefix();
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> answers_;
    MarliskProcess program_;
    int runs_ = 0;
};

// One route and one VLAN stored; then storage refuses every write.
class ListStoreFaultTest : public ListProgramTest,
                           public ::testing::WithParamInterface<StorageFaultKind> {
protected:
    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ListProgramTest::SetUp();
    }
    StorageFault fault_{GetParam(), root_.Root().Path()};
};

TEST_P(ListStoreFaultTest, ChangesThatCannotBeStoredAreRefusedAndNeverApplied) {
    ASSERT_NO_FATAL_FAILURE(StartReady());
    ASSERT_TRUE(broker_.Publish("route/list/add", Change("[" + Route(1) + "]"), false, 1));
    ASSERT_TRUE(broker_.Publish("vlan/list/add", Change("[" + Vlan(10) + "]"), false, 1));
    const std::string routes = "[" + Route(1) + "]";
    const std::string vlans = "[" + Vlan(10) + "]";
    ASSERT_NE(RequestThenRetrieve("route", "", "").find(routes), std::string::npos);
    ASSERT_NE(RequestThenRetrieve("vlan", "", "").find(vlans), std::string::npos);
    ASSERT_EQ(Payloads("route/list/changed"), std::vector<std::string>{R"({"origin":"AddItems"})"});

    ASSERT_TRUE(fault_.Break());
    struct Case {
        const char* kind;
        const char* topic;
        std::string payload;
        const char* refusal;  // the answer on the kind's "changed" topic, if any
    };
    const Case cases[] = {
        {"route", "route/list/add", Change("[" + Route(2) + "]"), R"({"origin":"AddItem"})"},
        {"route", "route/list/delete", Change("[" + Route(1) + "]"), R"({"origin":"AddItem"})"},
        {"route", "route/list/update", Update(Route(1), Route(3)), nullptr},
        {"vlan", "vlan/list/add", Change("[" + Vlan(11) + "]"), R"({"origin":"AddItem"})"},
        {"vlan", "vlan/list/delete", Change("[" + Vlan(10) + "]"), R"({"origin":"AddItem"})"},
        {"vlan", "vlan/list/update", Update(Vlan(10), Vlan(10, 1400)), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        const std::string changedTopic = std::string(c.kind) + "/list/changed";
        size_t before = Payloads(changedTopic).size();
        root_.ClearCommands();
        RequestThenRetrieve(c.kind, c.topic, c.payload);
        std::vector<std::string> changed = Payloads(changedTopic);
        changed.erase(changed.begin(), changed.begin() + static_cast<long>(before));
        if (c.refusal != nullptr) {
            EXPECT_EQ(changed, std::vector<std::string>{c.refusal});
        } else {
            EXPECT_TRUE(changed.empty()) << changed[0];
        }
        // Nothing reached the system.
        EXPECT_EQ(root_.Commands(), std::vector<std::string>{});
    }
    EXPECT_GE(CountOf(program_.Output(), ". write error"), 4) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "Settings changed"), 2) << program_.Output();

    // What is stored is what was there before, now and after a restart.
    fault_.Mend();
    EXPECT_NE(RequestThenRetrieve("route", "", "").find(routes), std::string::npos);
    EXPECT_NE(RequestThenRetrieve("vlan", "", "").find(vlans), std::string::npos);
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
    ASSERT_NO_FATAL_FAILURE(StartReady());
    EXPECT_NE(RequestThenRetrieve("route", "", "").find("\"total\":1,\"list\":" + routes),
              std::string::npos);
    EXPECT_NE(RequestThenRetrieve("vlan", "", "").find("\"total\":1,\"list\":" + vlans),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, ListStoreFaultTest,
                         ::testing::Values(StorageFaultKind::kDiskFull,
                                           StorageFaultKind::kFolderTaken),
                         [](const ::testing::TestParamInfo<StorageFaultKind>& tested) {
                             return std::string(storage_test::FaultName(tested.param));
                         });

TEST_F(ListProgramTest, ReadsWiderThanTheListAnswerWhatTheyCanAndLeaveTheRecordAlone) {
    // Records of 1200 items, written byte by byte at the lists' own layouts.
    const std::string routes = Array(1200, [](int i) { return Route(i); });
    const std::string vlans = Array(1200, [](int i) { return Vlan(i + 1); });
    WriteRecord("RouteStorage.dat", 7, routes);
    WriteRecord("VLanStorage.dat", 6, vlans);
    const std::string routeFile = ReadText(StoragePath("RouteStorage.dat"));
    const std::string vlanFile = ReadText(StoragePath("VLanStorage.dat"));
    ASSERT_NO_FATAL_FAILURE(StartReady());

    struct Case {
        const char* kind;
        const char* paging;
        std::string list;  // the answer's list
    };
    const Case cases[] = {
        {"route", R"({"offset":0,"count":5000})", Array(1000, [](int i) { return Route(i); })},
        {"route", R"({"offset":1100,"count":1001})",
         Array(100, [](int i) { return Route(1100 + i); })},
        {"vlan", R"({"offset":0,"count":1001})", Array(1000, [](int i) { return Vlan(i + 1); })},
        {"route", R"({"offset":1150,"count":10})",
         Array(10, [](int i) { return Route(1150 + i); })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.paging);
        const std::string answer = RequestThenRetrieve(c.kind, "", "", c.paging);
        EXPECT_NE(answer.find("\"total\":1200,\"list\":" + c.list + "}"), std::string::npos)
            << answer.substr(0, 300);
    }
    // An update of an item past the held thousand cannot be stored without the others.
    const std::string answer = RequestThenRetrieve("route", "route/list/update",
                                                   Update(Route(1150), Route(1150, "eth0.7")),
                                                   R"({"offset":1150,"count":1})");
    EXPECT_NE(answer.find("\"total\":1200,\"list\":[" + Route(1150) + "]}"), std::string::npos)
        << answer;
    EXPECT_TRUE(Payloads("route/list/changed").empty());
    // Compared whole, without printing a megabyte-sized difference.
    EXPECT_TRUE(ReadText(StoragePath("RouteStorage.dat")) == routeFile);
    EXPECT_TRUE(ReadText(StoragePath("VLanStorage.dat")) == vlanFile);
    for (const auto& entry :
         std::filesystem::directory_iterator(root_.Root().Path() + "/storage0")) {
        EXPECT_EQ(entry.path().filename().string().find(".bad"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(program_.Output().find("[E] List::Load"), std::string::npos) << program_.Output();
}

TEST_F(ListProgramTest, ChangesToAListLongerThanTheHeldThousandKeepTheItemsPastIt) {
    // Records of 1200 items, written byte by byte; route 3 runs over VLAN 3.
    auto route = [](int i) { return Route(i, i == 3 ? "eth0.3" : "eth0"); };
    auto vlan = [](int i) { return Vlan(i + 1); };
    WriteRecord("RouteStorage.dat", 7, Array(1200, route));
    WriteRecord("VLanStorage.dat", 6, Array(1200, vlan));
    ASSERT_NO_FATAL_FAILURE(StartReady());

    // The lists' texts without the items of the given indexes.
    auto without = [](auto make, std::vector<int> gone) {
        std::string text = "[";
        for (int i = 0; i < 1200; ++i) {
            if (std::find(gone.begin(), gone.end(), i) == gone.end()) {
                text += (text.size() > 1 ? "," : "") + make(i);
            }
        }
        return text + "]";
    };
    auto file = [](uint32_t version, const std::string& text) {
        const std::vector<uint8_t> bytes = record_fixture::RecordFile(version, text);
        return std::string(bytes.begin(), bytes.end());
    };
    struct Case {
        const char* kind;
        const char* topic;
        std::string payload;
        std::vector<int> routesGone;
        std::vector<int> vlansGone;
        int total;  // of the kind's list afterwards
    };
    const Case cases[] = {
        // Refused: the list is full; nothing is stored.
        {"route", "route/list/add", Change("[" + Route(5000) + "]"), {}, {}, 1200},
        {"vlan", "vlan/list/add", Change("[" + Vlan(4000) + "]"), {}, {}, 1200},
        // Nothing held matches: nothing is stored.
        {"route", "route/list/delete", Change("[" + Route(1100) + "]"), {}, {}, 1200},
        {"route", "route/list/delete", Change("[" + Route(5) + "]"), {5}, {}, 1199},
        // The VLAN goes with its route; both lists keep their items past the thousand.
        {"vlan", "vlan/list/delete", Change("[" + Vlan(3) + "]"), {5, 3}, {2}, 1199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.topic) + " " + c.payload.substr(0, 80));
        const std::string answer =
            RequestThenRetrieve(c.kind, c.topic, c.payload, R"({"offset":1190,"count":1})");
        EXPECT_NE(answer.find("\"total\":" + std::to_string(c.total) + ","), std::string::npos)
            << answer;
        // Compared whole, without printing a megabyte-sized difference.
        EXPECT_TRUE(ReadText(StoragePath("RouteStorage.dat")) ==
                    file(7, without(route, c.routesGone)));
        EXPECT_TRUE(ReadText(StoragePath("VLanStorage.dat")) ==
                    file(6, without(vlan, c.vlansGone)));
    }
    // Still all there after a restart.
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
    ASSERT_NO_FATAL_FAILURE(StartReady());
    EXPECT_NE(
        RequestThenRetrieve("route", "", "", R"({"offset":1197,"count":5})")
            .find("\"total\":1198,\"list\":" + Array(1, [](int) { return Route(1199); }) + "}"),
        std::string::npos);
    EXPECT_EQ(program_.Output().find("[E] List::Load"), std::string::npos) << program_.Output();
}

TEST_F(ListProgramTest, AnOlderRouteRecordLongerThanAStepBufferOfOldConvertsWhole) {
    // 900 routes on interfaces of 255-character names with the layout-6 member: about 330000
    // characters, more than the 262143 a conversion once carried.
    const std::string iface(255, 'i');
    WriteRecord("RouteStorage.dat", 6,
                Array(900, [&](int i) { return Route(i, iface, ",\"test2\":5"); }));
    ASSERT_NO_FATAL_FAILURE(StartReady());

    const std::string converted = Array(900, [&](int i) { return Route(i, iface); });
    ASSERT_GT(converted.size(), 262143u);
    // Stored back whole at the current layout.
    const std::vector<uint8_t> expected = record_fixture::RecordFile(7, converted);
    EXPECT_TRUE(ReadText(StoragePath("RouteStorage.dat")) ==
                std::string(expected.begin(), expected.end()));
    const std::string answer =
        RequestThenRetrieve("route", "", "", R"({"offset":890,"count":100})");
    EXPECT_NE(answer.find("\"total\":900,\"list\":" +
                          Array(10, [&](int i) { return Route(890 + i, iface); }) + "}"),
              std::string::npos)
        << answer.substr(0, 300);
    EXPECT_EQ(program_.Output().find("size is too big"), std::string::npos) << program_.Output();
    EXPECT_FALSE(std::filesystem::exists(StoragePath("RouteStorage.dat.bad")));
}

}  // namespace
