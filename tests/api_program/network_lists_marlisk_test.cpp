// Quenta beside the configuration program and the whole intercom program, all in a network
// namespace of the test's own whose eth0 is one end of a veth pair (commands recorded): VLANs and
// static routes kept by the configuration program, ping and traceroute run by the intercom, what
// the routes of these lists, the apartment ranges and the directory tables refuse, and the
// answers while either program is hung.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/RequiredTools.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/LanNamespace.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace intercom_quenta_test;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

const char kBadJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
const char kUtilityRequest[] = "tools/networkutilities/request";
const char kUtilityResponse[] = "tools/networkutilities/response";
const char kStopEnvelope[] =
    R"({"username":"api_user","interface":2,"settings":{"message":"","utility":-1,"isStoped":true}})";
const char kRoute[] =
    R"({"gateway":"192.168.1.1","subnet":"10.1.0.0","netmask":"255.255.0.0","metric":100,)"
    R"("iface":"eth0"})";
const char kRouteAdded[] =
    "route add -net 10.1.0.0 netmask 255.255.0.0 gw 192.168.1.1 metric 100 eth0";
const char kRange[] =
    R"({"house":"1","address":"A","start_number":1,"end_number":10,"call_number":"XXXXYYYY",)"
    R"("call_type":"sip","door_access":[1]})";
// An address on eth0's network that nobody holds: a traceroute to it waits at its first hop.
const char kSilentHost[] = "192.168.1.77";

std::string Error(int code, const std::string& message) {
    return R"({"error":{"message":")" + message + R"(","code":)" + std::to_string(code) + "}}";
}

// The error body naming the key a route refused.
std::string Named(int code, const std::string& message, const std::string& key) {
    return Error(code, message + ", '" + key + "'");
}

std::string Envelope(const std::string& settings) {
    return R"({"username":"api_user","interface":2,"settings":)" + settings + "}";
}

std::string UtilityBody(const std::string& address, int utility) {
    return R"({"address":")" + address + R"(","utility":)" + std::to_string(utility) + "}";
}

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The state letter of a process ('T' once stopped), 0 when it is gone.
char StateOf(pid_t pid) {
    const std::string stat = sysconfig_test::ReadText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The pid of this test's child that runs program, started directly or through "ip netns exec"
// (which execs it in place); -1 when there is none. The executable is matched by its file, not by
// the name its link reads: from another mount namespace (ip netns exec makes one) under a chroot
// that name is not the one this process sees.
pid_t ChildRunning(const std::string& program) {
    std::error_code error;
    struct stat wanted {};
    if (::stat(program.c_str(), &wanted) != 0) {
        return -1;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = sysconfig_test::ReadText(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        char state = 0;
        int parent = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 ||
            parent != getpid()) {
            continue;
        }
        struct stat running {};
        if (::stat((entry.path() / "exe").c_str(), &running) == 0 &&
            running.st_dev == wanted.st_dev && running.st_ino == wanted.st_ino) {
            return static_cast<pid_t>(std::stoi(name));
        }
    }
    return -1;
}

// Holds one of the test's programs stopped, as a hung program would be, while it lives.
class Hung {
public:
    explicit Hung(pid_t pid) : pid_(pid) {
        if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) {
            stopped_ = settings_test::WaitUntil([&] { return StateOf(pid_) == 'T'; }, 60000);
        }
    }
    ~Hung() { Resume(); }
    Hung(const Hung&) = delete;
    Hung& operator=(const Hung&) = delete;
    bool Stopped() const { return stopped_; }
    void Resume() {
        if (stopped_) {
            kill(pid_, SIGCONT);
            stopped_ = false;
        }
    }

private:
    pid_t pid_;
    bool stopped_ = false;
};

class NetworkListsMarliskTest : public IntercomQuentaTest {
protected:
    NetworkListsMarliskTest() : IntercomQuentaTest("qnl", 60) {}

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root";
        }
        ASSERT_TRUE(test_support::HasTools({"ip"}));
        if (!ns_.Create()) {
            GTEST_SKIP() << "no network namespace with a veth pair here";
        }
        started_ = true;
        // Whatever name server the machine names is unreachable from here at once, so that the
        // intercom's reverse lookups fail without waiting; eth0's own network stays reachable.
        for (const char* half : {"0.0.0.0/1", "128.0.0.0/1"}) {
            ASSERT_EQ(sysconfig_test::RunTool(
                          {sysconfig_test::kIpTool, "route", "add", "unreachable", half}),
                      0);
        }
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        seen_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            Lines{"vlan/list/add", "vlan/list/delete", "vlan/list/changed", "vlan/list",
                  "route/list/add", "route/list/delete", "route/list/changed", kUtilityRequest,
                  kUtilityResponse, "aliases/settings/list/update",
                  "aliases/settings/list/retrieve", "aliases/settings/list", "apart_ranges/add",
                  "apart_ranges/delete", "apart_ranges/delete/all"});
        ASSERT_TRUE(seen_->Start());
        // The configuration program waits for the device data the intercom publishes.
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartMarlisk());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/vlans"));
    }
    void TearDown() override {
        if (!started_) {
            return;
        }
        quenta_.Kill();
        intercom_.Kill();
        marlisk_.Kill();
        IntercomQuentaTest::TearDown();
    }

    void StartMarlisk() {
        marliskCommands_ = root_.Root().Path() + "/marlisk-commands.log";
        marlisk_.Start(root_.Root().Path() + "/marlisk.log",
                       {{"PANEL_ROOT", root_.Root().Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_COMMANDS", "record:" + marliskCommands_},
                        {"PANEL_LAN_WAITS", "3000,3000"}},
                       ns_.ExecPrefix());
        // The ready marker comes after its start-up apply; an answered retrieve shows it listens.
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return sysconfig_test::IsMarker(sysconfig_test::ReadyMarker(shm_)); }, 60000))
            << marlisk_.Output();
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] {
                broker_.Publish("vlan/list/retrieve", R"({"offset":0,"count":1})");
                return !Sent("vlan/list").empty();
            },
            60000))
            << marlisk_.Output();
    }

    Lines Sent(const std::string& topic) const {
        Lines payloads;
        for (const TestMessage& message : seen_->Messages()) {
            if (message.topic == topic) {
                payloads.push_back(message.payload);
            }
        }
        return payloads;
    }
    bool WaitSent(const std::string& topic, size_t count, int withinMs = 60000) const {
        return settings_test::WaitUntil([&] { return Sent(topic).size() >= count; }, withinMs);
    }
    // Payloads on the utility topics in the order the broker passed them on, each after its
    // topic's last word ("request" or "response").
    Lines UtilityTraffic() const {
        Lines traffic;
        for (const TestMessage& message : seen_->Messages()) {
            if (message.topic == kUtilityRequest) {
                traffic.push_back("request " + message.payload);
            } else if (message.topic == kUtilityResponse) {
                traffic.push_back("response " + message.payload);
            }
        }
        return traffic;
    }
    int CommandCount(const std::string& line) const {
        const Lines commands =
            sysconfig_test::SplitLines(sysconfig_test::ReadText(marliskCommands_));
        return static_cast<int>(std::count(commands.begin(), commands.end(), line));
    }
    std::string Logs() const {
        return "\n--- Quenta\n" + quenta_.Output() + "\n--- Marlisk\n" + marlisk_.Output();
    }
    // Answers the count-th message on topic with reply on replyTopic, as the program that keeps the
    // list would; joined by the caller.
    // The answer goes out while the request is handled, so it carries the request's tag.
    std::thread AnswerAs(const std::string& topic, size_t count, const std::string& replyTopic,
                         const std::string& reply) {
        // Kept to the end of the test: its answer must leave before its connection goes.
        peers_.push_back(std::make_shared<AnsweringPeer>(std::vector<std::string>{topic}));
        AnsweringPeer& peer = *peers_.back();
        const size_t before = Sent(topic).size();
        const size_t nth = count > before ? count - before : 0;
        peer.AnswerOnly(topic, nth, {{replyTopic, reply}});
        EXPECT_TRUE(peer.Start(broker_.Port()));
        return std::thread([&peer, topic, nth] {
            settings_test::WaitUntil([&] { return peer.Requests(topic) >= nth; }, 60000);
        });
    }

    std::vector<std::shared_ptr<AnsweringPeer>> peers_;
    sysconfig_test::LanNamespace ns_;  // first made, last gone
    bool started_ = false;
    std::unique_ptr<TestSubscriber> seen_;
    sysconfig_test::MarliskProcess marlisk_;
    std::string marliskCommands_;
};

TEST_F(NetworkListsMarliskTest, VlansKeptByTheConfigurationProgram) {
    EXPECT_EQ(Curl("GET", "/v1/vlans", "").body, "[]");
    const Reply created =
        Curl("POST", "/v1/vlans", R"({"number":5,"dhcp_enabled":true,"mtu":1500})");
    EXPECT_EQ(created.status, 201) << created.body << Logs();
    EXPECT_EQ(created.body, "");
    ASSERT_TRUE(WaitSent("vlan/list/add", 1));
    ASSERT_EQ(Sent("vlan/list/add").size(), 1u);
    const std::string dhcpVlan =
        R"({"number":5,"dhcpEnabled":true,"ip":null,"broadcast":null,"netmask":null,"mtu":1500})";
    EXPECT_EQ(Sent("vlan/list/add")[0], Envelope("[" + std::string(dhcpVlan) + "]"));
    EXPECT_EQ(CommandCount("vconfig add eth0 5"), 1) << Logs();
    const Reply listed = Curl("GET", "/v1/vlans", "");
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(
        listed.body,
        R"([{"number":5,"dhcp_enabled":true,"ip":"","broadcast":"","netmask":"","mtu":1500}])")
        << Logs();

    // Refused before anything goes out, naming the key (a body that is no object has none).
    for (const auto& [body, key] : std::vector<std::pair<std::string, std::string>>{
             {R"({"number":6,"dhcp_enabled":true,"mtu":67})", "mtu"},
             {R"({"number":6,"dhcp_enabled":true,"mtu":65536})", "mtu"},
             {R"({"number":6,"dhcp_enabled":false,"ip":"10.0.0.256","broadcast":"10.0.0.255",)"
              R"("netmask":"255.255.255.0","mtu":1500})",
              "ip"},
             {R"({"number":6,"dhcp_enabled":false,"ip":"10.0.0.2","broadcast":"any","mtu":1500})",
              "broadcast"},
             {R"({"number":-6,"dhcp_enabled":true,"mtu":1500})", "number"},
             {R"({"number":6,"dhcp_enabled":"yes","mtu":1500})", "dhcp_enabled"},
             {R"({"number":6,"dhcp_enabled":true})", "mtu"},
             {"x", ""},
         }) {
        const Reply refused = Curl("POST", "/v1/vlans", body);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.body, key.empty() ? "" : Named(1, "Wrong parameters", key)) << body;
    }
    EXPECT_EQ(Sent("vlan/list/add").size(), 1u);

    // The MTU bounds themselves, and a static VLAN whose missing addresses go out empty.
    EXPECT_EQ(Curl("POST", "/v1/vlans", R"({"number":6,"dhcp_enabled":true,"mtu":68})").status,
              201);
    EXPECT_EQ(Curl("POST", "/v1/vlans", R"({"number":9,"dhcp_enabled":true,"mtu":65535})").status,
              201);
    EXPECT_EQ(
        Curl("POST", "/v1/vlans", R"({"number":8,"dhcp_enabled":false,"ip":"10.8.0.2","mtu":1400})")
            .status,
        201);
    ASSERT_TRUE(WaitSent("vlan/list/add", 4));
    ASSERT_EQ(Sent("vlan/list/add").size(), 4u);
    EXPECT_EQ(Sent("vlan/list/add")[3],
              Envelope(R"([{"number":8,"dhcpEnabled":false,"ip":"10.8.0.2","broadcast":"",)"
                       R"("netmask":"","mtu":1400}])"));

    for (const char* number : {"-3", "abc", "4294967296", "5x"}) {
        const Reply bad = Curl("DELETE", std::string("/v1/vlans/") + number, "");
        EXPECT_EQ(bad.status, 400) << number;
        EXPECT_EQ(bad.body, Named(1, "Wrong parameters", "number")) << number;
    }
    for (const char* number : {"7", "0"}) {
        const Reply unknown = Curl("DELETE", std::string("/v1/vlans/") + number, "");
        EXPECT_EQ(unknown.status, 404) << number;
        EXPECT_EQ(unknown.body, "") << number;
    }
    EXPECT_TRUE(Sent("vlan/list/delete").empty());

    const Reply removed = Curl("DELETE", "/v1/vlans/5", "");
    EXPECT_EQ(removed.status, 204) << Logs();
    ASSERT_TRUE(WaitSent("vlan/list/delete", 1));
    ASSERT_EQ(Sent("vlan/list/delete").size(), 1u);
    // The VLAN goes back as the configuration program listed it.
    EXPECT_EQ(Sent("vlan/list/delete")[0],
              Envelope(R"([{"number":5,"dhcpEnabled":true,"ip":null,"broadcast":null,)"
                       R"("netmask":null,"mtu":1500}])"));
    EXPECT_EQ(CommandCount("vconfig rem eth0.5"), 1) << Logs();
    const std::string left = Curl("GET", "/v1/vlans", "").body;
    EXPECT_EQ(left.find(R"("number":5,)"), std::string::npos) << left;
    for (const char* number : {R"("number":6,)", R"("number":8,)", R"("number":9,)"}) {
        EXPECT_NE(left.find(number), std::string::npos) << left;
    }
}

// Only numbers the system can set up are taken, one VLAN per number, and a 2xx only for a VLAN
// the configuration program took.
TEST_F(NetworkListsMarliskTest, VlanNumbersOutsideTheSystemsRangeOrHeldAlreadyAreRefused) {
    for (const char* number : {"0", "4095", "4096", "2147483648", "4294967295", "4294967296"}) {
        const std::string body =
            std::string(R"({"number":)") + number + R"(,"dhcp_enabled":true,"mtu":1500})";
        const Reply refused = Curl("POST", "/v1/vlans", body);
        EXPECT_EQ(refused.status, 400) << number;
        EXPECT_EQ(refused.body, Named(1, "Wrong parameters", "number")) << number;
    }
    EXPECT_TRUE(Sent("vlan/list/add").empty());
    for (const char* number : {"1", "4094"}) {
        const std::string body =
            std::string(R"({"number":)") + number + R"(,"dhcp_enabled":true,"mtu":1500})";
        EXPECT_EQ(Curl("POST", "/v1/vlans", body).status, 201) << number << Logs();
    }
    EXPECT_EQ(CommandCount("vconfig add eth0 4094"), 1) << Logs();

    // Held already, whatever its other values: refused before anything goes out.
    const Reply twice =
        Curl("POST", "/v1/vlans", R"({"number":4094,"dhcp_enabled":true,"mtu":1400})");
    EXPECT_EQ(twice.status, 409) << Logs();
    EXPECT_EQ(twice.body, Named(1, "Wrong parameters", "number"));
    EXPECT_EQ(Sent("vlan/list/add").size(), 2u);

    // Sent straight to the configuration program, each is refused with its line and a failed
    // notice, and nothing is set up or stored.
    struct Direct {
        const char* item;
        const char* line;
    };
    const Direct direct[] = {
        {R"({"number":4095,"dhcpEnabled":true,"ip":"","broadcast":"","netmask":"","mtu":1500})",
         "[E] AddVLan. VLAN number 4095 outside 1..4094"},
        {R"({"number":4294967295,"dhcpEnabled":true,"ip":"","broadcast":"","netmask":"",)"
         R"("mtu":1500})",
         "[E] AddVLan. VLAN number 4294967295 outside 1..4094"},
        {R"({"number":1,"dhcpEnabled":false,"ip":"","broadcast":"","netmask":"","mtu":1400})",
         "[E] List::Add. already exists"},
    };
    for (const Direct& d : direct) {
        const size_t notices = Sent("vlan/list/changed").size();
        broker_.Publish("vlan/list/add", Envelope("[" + std::string(d.item) + "]"));
        ASSERT_TRUE(WaitSent("vlan/list/changed", notices + 1)) << d.item;
        EXPECT_EQ(Sent("vlan/list/changed")[notices], R"({"origin":"AddItem"})") << d.item;
        EXPECT_NE(marlisk_.Output().find(d.line), std::string::npos) << d.line << Logs();
    }
    EXPECT_EQ(CommandCount("vconfig add eth0 4095"), 0);
    EXPECT_EQ(Curl("GET", "/v1/vlans", "").body,
              R"([{"number":1,"dhcp_enabled":true,"ip":"","broadcast":"","netmask":"","mtu":1500},)"
              R"({"number":4094,"dhcp_enabled":true,"ip":"","broadcast":"","netmask":"",)"
              R"("mtu":1500}])");
}

// VLANs stored before their numbers were checked are listed, never set up, and can be deleted.
TEST_F(NetworkListsMarliskTest, AnyListedVlanCanBeDeleted) {
    marlisk_.Kill();
    auto item = [](const std::string& number) {
        return R"({"number":)" + number +
               R"(,"dhcpEnabled":true,"ip":"","broadcast":"","netmask":"","mtu":1500})";
    };
    const std::string stored =
        "[" + item("0") + "," + item("4095") + "," + item("4294967295") + "," + item("10") + "]";
    const std::vector<uint8_t> file = record_fixture::RecordFile(6, stored);
    std::ofstream(root_.Root().Path() + "/storage0/VLanStorage.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    ASSERT_NO_FATAL_FAILURE(StartMarlisk());
    EXPECT_EQ(CommandCount("vconfig add eth0 10"), 1) << Logs();
    EXPECT_NE(marlisk_.Output().find("[E] SetupVlanInterface. VLAN number 4095 outside 1..4094"),
              std::string::npos)
        << Logs();

    for (const char* number : {"0", "4095", "4294967295", "10"}) {
        const Reply removed = Curl("DELETE", std::string("/v1/vlans/") + number, "");
        EXPECT_EQ(removed.status, 204) << number << Logs();
    }
    EXPECT_EQ(Curl("GET", "/v1/vlans", "").body, "[]");
    EXPECT_EQ(CommandCount("vconfig rem eth0.10"), 1) << Logs();
}

TEST_F(NetworkListsMarliskTest, RoutesKeptByTheConfigurationProgram) {
    EXPECT_EQ(Curl("GET", "/v1/routes", "").body, "[]");
    const Reply created = Curl("POST", "/v1/routes", kRoute);
    EXPECT_EQ(created.status, 201) << created.body << Logs();
    ASSERT_TRUE(WaitSent("route/list/add", 1));
    ASSERT_EQ(Sent("route/list/add").size(), 1u);
    EXPECT_EQ(Sent("route/list/add")[0], Envelope("[" + std::string(kRoute) + "]"));
    EXPECT_EQ(CommandCount(kRouteAdded), 1) << Logs();
    // Held already: the list keeps one, the notice is the same.
    EXPECT_EQ(Curl("POST", "/v1/routes", kRoute).status, 201);
    ASSERT_TRUE(WaitSent("route/list/changed", 2));
    EXPECT_EQ(CommandCount(kRouteAdded), 1);
    EXPECT_EQ(Curl("GET", "/v1/routes", "").body, "[" + std::string(kRoute) + "]");

    const Reply elsewhere =
        Curl("POST", "/v1/routes",
             R"({"gateway":"192.168.1.1","subnet":"10.2.0.0","netmask":"255.255.0.0","metric":100,)"
             R"("iface":"eth9"})");
    EXPECT_EQ(elsewhere.status, 400);
    EXPECT_EQ(elsewhere.body, Error(38, "Wrong interface"));
    for (const auto& [body, key] : std::vector<std::pair<std::string, std::string>>{
             {R"({"gateway":"192.168.1.300","subnet":"10.2.0.0","netmask":"255.255.0.0",)"
              R"("metric":100,"iface":"eth0"})",
              "gateway"},
             {R"({"gateway":"192.168.1.1","subnet":"10.2.0.0","netmask":"255.255.0.0",)"
              R"("iface":"eth0"})",
              "metric"},
             {R"({"gateway":"192.168.1.1","subnet":"10.2.0.0","netmask":"255.255.0.0",)"
              R"("metric":-1,"iface":"eth0"})",
              "metric"},
             {"x", ""},
         }) {
        const Reply refused = Curl("POST", "/v1/routes", body);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.body, key.empty() ? "" : Named(1, "Wrong parameters", key)) << body;
    }
    EXPECT_EQ(Sent("route/list/add").size(), 2u);

    struct Removal {
        const char* body;
        int status;
        std::string reply;
    };
    const Removal refusals[] = {
        {R"({"subnet":"10.1.0.0/16"})", 400, Named(1, "Wrong parameters", "subnet")},
        {R"({"subnet":10})", 400, Named(1, "Wrong parameters", "subnet")},
        {"x", 400, kBadJson},
        {R"({"subnet":"10.2.0.0"})", 404, ""},
    };
    for (const Removal& r : refusals) {
        const Reply reply = Curl("DELETE", "/v1/routes", r.body);
        EXPECT_EQ(reply.status, r.status) << r.body;
        EXPECT_EQ(reply.body, r.reply) << r.body;
    }
    EXPECT_TRUE(Sent("route/list/delete").empty());
    const Reply removed = Curl("DELETE", "/v1/routes", R"({"subnet":"10.1.0.0"})");
    EXPECT_EQ(removed.status, 204) << Logs();
    ASSERT_TRUE(WaitSent("route/list/delete", 1));
    ASSERT_EQ(Sent("route/list/delete").size(), 1u);
    EXPECT_EQ(Sent("route/list/delete")[0], Envelope("[" + std::string(kRoute) + "]"));
    EXPECT_EQ(
        CommandCount("route del -net 10.1.0.0 netmask 255.255.0.0 gw 192.168.1.1 metric 100 eth0"),
        1)
        << Logs();
    EXPECT_EQ(Curl("GET", "/v1/routes", "").body, "[]");
}

TEST_F(NetworkListsMarliskTest, PingAndTracerouteRunByTheIntercom) {
    const Reply ping = Curl("POST", "/v1/network_utility/timeout/5", UtilityBody("127.0.0.1", 0));
    EXPECT_EQ(ping.status, 200) << Logs() << intercom_.Log();
    EXPECT_TRUE(std::regex_match(
        ping.body,
        std::regex(R"(\{"response":"[0-9]+ bytes from 127\.0\.0\.1: ttl=[0-9]+ rtt=[0-9]+ ms"\})")))
        << ping.body;
    // The run's request, the intercom's one piece, then the stop.
    ASSERT_TRUE(settings_test::WaitUntil([&] { return UtilityTraffic().size() >= 3; }, 60000));
    Lines traffic = UtilityTraffic();
    ASSERT_EQ(traffic.size(), 3u);
    EXPECT_EQ(traffic[0],
              "request " + Envelope(R"({"message":"127.0.0.1","utility":0,"isStoped":false})"));
    EXPECT_EQ(traffic[1].rfind("response {\"message\":\"", 0), 0u) << traffic[1];
    EXPECT_NE(traffic[1].find(R"("isStoped":true)"), std::string::npos) << traffic[1];
    EXPECT_EQ(traffic[2], std::string("request ") + kStopEnvelope);

    // Refused before anything goes out, through either method.
    struct Refusal {
        const char* path;
        std::string body;
        const char* key;  // "" for a body that is no JSON object
    };
    const Refusal refusals[] = {
        {"/v1/network_utility/timeout/5", UtilityBody("127.0.0.1", 2), "utility"},
        {"/v1/network_utility/timeout/5", UtilityBody("127.0.0.1", -1), "utility"},
        {"/v1/network_utility/timeout/5", R"({"utility":0})", "address"},
        {"/v1/network_utility/timeout/5", R"({"address":7,"utility":0})", "address"},
        {"/v1/network_utility/timeout/5", R"({"address":"127.0.0.1","utility":"0"})", "utility"},
        {"/v1/network_utility/timeout/5", "x", ""},
        {"/v1/network_utility/timeout/0", UtilityBody("127.0.0.1", 0), "timeout"},
        {"/v1/network_utility/timeout/61", UtilityBody("127.0.0.1", 0), "timeout"},
        {"/v1/network_utility/timeout/abc", UtilityBody("127.0.0.1", 0), "timeout"},
    };
    for (const char* method : {"POST", "GET"}) {
        for (const Refusal& r : refusals) {
            const Reply reply = Curl(method, r.path, r.body);
            EXPECT_EQ(reply.status, 400) << method << " " << r.path << " " << r.body;
            EXPECT_EQ(reply.body, *r.key == '\0' ? std::string(kBadJson)
                                                 : Named(26, "Wrong JSON format", r.key))
                << method << " " << r.path << " " << r.body;
        }
    }
    EXPECT_EQ(UtilityTraffic().size(), 3u);
    // The same run through GET.
    const Reply got = Curl("GET", "/v1/network_utility/timeout/60", UtilityBody("127.0.0.1", 0));
    EXPECT_EQ(got.status, 200);
    EXPECT_NE(got.body.find(" bytes from 127.0.0.1: ttl="), std::string::npos) << got.body;

    // A traceroute still waiting at its first hop when the limit comes: its output so far, a line
    // end after each piece, then the stop.
    // Both runs so far, each with its stop.
    ASSERT_TRUE(WaitSent(kUtilityRequest, 4));
    const size_t before = Sent(kUtilityRequest).size();
    const auto start = Clock::now();
    const Reply trace = Curl("POST", "/v1/network_utility/timeout/2", UtilityBody(kSilentHost, 1));
    EXPECT_EQ(trace.status, 200) << Logs() << intercom_.Log();
    EXPECT_EQ(trace.body.rfind(R"({"response":"\ntraceroute to 192.168.1.77  30 hops max\n)", 0),
              0u)
        << trace.body;
    EXPECT_GE(MsSince(start), 1900);
    ASSERT_TRUE(WaitSent(kUtilityRequest, before + 2));
    EXPECT_EQ(Sent(kUtilityRequest)[before + 1], kStopEnvelope);
}

TEST_F(NetworkListsMarliskTest, AUtilityRequestWhileAnotherRunsIsAnsweredBusy) {
    // Another client's traceroute, taken once the intercom's worker is free.
    ASSERT_TRUE(settings_test::WaitUntil(
        [&] {
            const size_t count = Sent(kUtilityResponse).size();
            broker_.Publish(kUtilityRequest,
                            R"({"username":"admin","interface":1,"settings":{"message":")" +
                                std::string(kSilentHost) + R"(","utility":1,"isStoped":false}})");
            if (!WaitSent(kUtilityResponse, count + 1)) {
                return false;
            }
            return Sent(kUtilityResponse)[count].find("traceroute to") != std::string::npos;
        },
        60000))
        << intercom_.Log();
    const Reply busy = Curl("POST", "/v1/network_utility/timeout/5", UtilityBody("127.0.0.1", 0));
    EXPECT_EQ(busy.status, 200);
    EXPECT_EQ(busy.body, R"({"response":"\nProcess is busy with the last request.\n"})");
    ASSERT_TRUE(settings_test::WaitUntil(
        [&] {
            return !Sent(kUtilityRequest).empty() && Sent(kUtilityRequest).back() == kStopEnvelope;
        },
        60000));
}

TEST_F(NetworkListsMarliskTest, RangeReadsWhileTheIntercomIsHung) {
    Hung hung(ChildRunning(INTERCOM_PROGRAM));
    ASSERT_TRUE(hung.Stopped());
    auto start = Clock::now();
    // No page came: the list is not known, neither whole nor empty.
    const Reply all = Curl("GET", "/v1/apart_ranges", "");
    EXPECT_EQ(all.status, 500);
    EXPECT_EQ(all.body, Error(8, "Internal error"));
    EXPECT_GE(MsSince(start), 4900);
    const Reply one = Curl("GET", "/v1/apart_ranges/1/start/1/end/10", "");
    EXPECT_EQ(one.status, 500);
    EXPECT_EQ(one.body, Error(8, "Internal error"));
}

TEST_F(NetworkListsMarliskTest, RangeAddWhileTheIntercomIsHung) {
    Hung hung(ChildRunning(INTERCOM_PROGRAM));
    ASSERT_TRUE(hung.Stopped());
    // The stored ranges cannot be read: whether it is an add or a change is not known.
    const Reply added = Curl("POST", "/v1/apart_ranges", kRange);
    EXPECT_EQ(added.status, 500) << Logs();
    EXPECT_EQ(added.body, Error(8, "Internal error"));
    EXPECT_TRUE(Sent("apart_ranges/add").empty());
}

TEST_F(NetworkListsMarliskTest, UtilityWhileTheIntercomIsHung) {
    {
        Hung hung(ChildRunning(INTERCOM_PROGRAM));
        ASSERT_TRUE(hung.Stopped());
        const auto start = Clock::now();
        const Reply ping =
            Curl("POST", "/v1/network_utility/timeout/2", UtilityBody("127.0.0.1", 0));
        EXPECT_EQ(ping.status, 200);
        EXPECT_EQ(ping.body, R"({"response":""})");
        EXPECT_GE(MsSince(start), 1900);
        ASSERT_TRUE(WaitSent(kUtilityRequest, 2));
        EXPECT_EQ(Sent(kUtilityRequest)[1], kStopEnvelope);
    }
    // An end piece that comes after its run gave up must not end the next run at once.
    ASSERT_TRUE(
        broker_.Publish(kUtilityResponse, R"({"message":"late","utility":0,"isStoped":true})"));
    // Answered by the configuration program after Quenta had the piece: the broker keeps order.
    EXPECT_EQ(Curl("GET", "/v1/vlans", "").status, 200);
    const Reply next = Curl("POST", "/v1/network_utility/timeout/10", UtilityBody("127.0.0.1", 0));
    EXPECT_EQ(next.status, 200) << Logs() << intercom_.Log();
    EXPECT_NE(next.body.find(" bytes from 127.0.0.1: ttl="), std::string::npos) << next.body;
    EXPECT_EQ(next.body.find("late"), std::string::npos) << next.body;
}

TEST_F(NetworkListsMarliskTest, ListsWhileTheConfigurationProgramIsHung) {
    Hung hung(ChildRunning(MARLISK_PROGRAM));
    ASSERT_TRUE(hung.Stopped());
    for (const char* path : {"/v1/vlans", "/v1/routes"}) {
        const auto start = Clock::now();
        const Reply reply = Curl("GET", path, "");
        EXPECT_EQ(reply.status, 500) << path;
        EXPECT_EQ(reply.body, "") << path;
        EXPECT_GE(MsSince(start), 900) << path;
    }
    // No interface list: nothing is sent.
    const Reply route = Curl("POST", "/v1/routes", kRoute);
    EXPECT_EQ(route.status, 500);
    EXPECT_EQ(route.body, "");
    EXPECT_TRUE(Sent("route/list/add").empty());
    EXPECT_EQ(Curl("DELETE", "/v1/vlans/5", "").status, 500);

    // The add is judged by the exact notice: the one for an unreadable request fails it.
    const std::string vlan = R"({"number":5,"dhcp_enabled":true,"mtu":1500})";
    std::thread refuse =
        AnswerAs("vlan/list/add", 1, "vlan/list/changed", R"({"origin":"AddItem"})");
    const Reply refused = Curl("POST", "/v1/vlans", vlan);
    refuse.join();
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "");
    std::thread accept =
        AnswerAs("vlan/list/add", 2, "vlan/list/changed", R"({"origin":"AddItems"})");
    const Reply accepted = Curl("POST", "/v1/vlans", vlan);
    accept.join();
    EXPECT_EQ(accepted.status, 201);
    // Silence is no success: the add was sent, and is not confirmed.
    const auto start = Clock::now();
    const Reply unanswered = Curl("POST", "/v1/vlans", vlan);
    EXPECT_EQ(unanswered.status, 504);
    EXPECT_EQ(unanswered.body, kUnconfirmed);
    EXPECT_GE(MsSince(start), 4900);
    EXPECT_TRUE(WaitSent("vlan/list/add", 3));
    EXPECT_EQ(Sent("vlan/list/add").size(), 3u);
}

const char kSettingsTable[] = "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n\"21\";1;2;6;3;9;0;5;5;5\r\n";

struct Route {
    const char* method;
    const char* path;
    bool upload;
    // What the body "x" gets: nullptr when the route reads no body.
    const char* badBodyReply;
    const char* badPath;
    std::string badPathReply;
};

// Every route of these lists, the ranges and the directory tables.
const Route kRoutes[] = {
    {"GET", "/v1/apart_ranges", false, nullptr, nullptr, ""},
    {"POST", "/v1/apart_ranges", false, kBadJson, nullptr, ""},
    {"DELETE", "/v1/apart_ranges", false, nullptr, nullptr, ""},
    {"GET", "/v1/apart_ranges/1/start/1/end/10", false, nullptr,
     "/v1/apart_ranges/1/start/x/end/10", Named(1, "Wrong parameters", "startNum")},
    {"DELETE", "/v1/apart_ranges/1/start/1/end/10", false, nullptr,
     "/v1/apart_ranges/12345/start/1/end/10", Named(1, "Wrong parameters", "houseId")},
    {"GET", "/v1/vlans", false, nullptr, nullptr, ""},
    {"POST", "/v1/vlans", false, "", nullptr, ""},
    {"DELETE", "/v1/vlans/5", false, nullptr, "/v1/vlans/abc",
     Named(1, "Wrong parameters", "number")},
    {"GET", "/v1/routes", false, nullptr, nullptr, ""},
    {"POST", "/v1/routes", false, "", nullptr, ""},
    {"DELETE", "/v1/routes", false, kBadJson, nullptr, ""},
    {"GET", "/v1/network_utility/timeout/5", false, kBadJson, "/v1/network_utility/timeout/61",
     Named(26, "Wrong JSON format", "timeout")},
    {"POST", "/v1/network_utility/timeout/5", false, kBadJson, "/v1/network_utility/timeout/0",
     Named(26, "Wrong JSON format", "timeout")},
    {"GET", "/v1/aliases/export", false, nullptr, nullptr, ""},
    {"GET", "/v1/aliases/settings/export", false, nullptr, nullptr, ""},
    {"POST", "/v1/aliases/settings/import", true, nullptr, nullptr, ""},
};

// A body each route would act on, so that a refusal is all that keeps it from acting.
std::string BodyOf(const Route& route) {
    const std::string path = route.path;
    const std::string method = route.method;
    if (route.upload) {
        return kSettingsTable;
    }
    if (path.find("network_utility") != std::string::npos) {
        return UtilityBody("127.0.0.1", 0);
    }
    if (path == "/v1/routes") {
        return method == "POST" ? kRoute : R"({"subnet":"10.1.0.0"})";
    }
    if (path == "/v1/vlans") {
        return R"({"number":5,"dhcp_enabled":true,"mtu":1500})";
    }
    return method == "POST" ? kRange : "";
}

// A stranger and an operator are turned away before anything runs.
TEST_F(NetworkListsMarliskTest, EveryRouteTurnsAwayStrangersAndOperators) {
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"21","analog_number":"21","call_type":"analog"})")
                       .status)
        << Logs();
    ASSERT_EQ(201, Curl("POST", "/v1/settings/account",
                        R"({"account":"op1","password":"Entry7pass_ok","role":"operator"})")
                       .status)
        << Logs();
    ASSERT_TRUE(settings_test::WaitUntil(
        [&] {
            // Reading the accounts makes Quenta take the new one.
            Curl("GET", "/v1/settings/account", "");
            return Curl("GET", "/v1/vlans", "", "op1", "Entry7pass_ok").status == 403;
        },
        60000));
    const std::string unauthenticated =
        Error(5,
              "Authentication required. Please authenticate using your credentials via HTTP Basic "
              "Auth.");
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        const Reply stranger = Curl(route.method, route.path, BodyOf(route), "", "", route.upload);
        const Reply operatorReply =
            Curl(route.method, route.path, BodyOf(route), "op1", "Entry7pass_ok", route.upload);
        // An upload's login is checked from its head, before the first piece is read, with the
        // answers of every route.
        EXPECT_EQ(stranger.status, 401);
        EXPECT_EQ(stranger.body, unauthenticated);
        EXPECT_EQ(operatorReply.status, 403);
        EXPECT_EQ(operatorReply.body, Error(6, "Access is forbidden"));
    }
    // The table the operator sent goes in for the REST user: nothing turned away had reached the
    // programs that keep the lists.
    const Reply imported =
        Curl("POST", "/v1/aliases/settings/import", kSettingsTable, "api_user", kApiPassword, true);
    EXPECT_EQ(imported.status, 200) << imported.body << Logs();
    ASSERT_TRUE(WaitSent("aliases/settings/list/update", 1));
    for (const char* topic :
         {"vlan/list/add", "vlan/list/delete", "route/list/add", "route/list/delete",
          "apart_ranges/add", "apart_ranges/delete", "apart_ranges/delete/all", kUtilityRequest,
          "aliases/settings/list/update"}) {
        EXPECT_EQ(Sent(topic).size(),
                  std::string(topic) == "aliases/settings/list/update" ? 1u : 0u)
            << topic;
    }
}

// Bad bodies and bad path numbers get the route's reply, and the program serves on.
TEST_F(NetworkListsMarliskTest, EveryRouteAnswersBadBodiesAndBadPathNumbers) {
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        if (route.badBodyReply != nullptr) {
            const Reply bad = Curl(route.method, route.path, "x");
            EXPECT_EQ(bad.status, 400);
            EXPECT_EQ(bad.body, route.badBodyReply);
        }
        if (route.badPath != nullptr) {
            const Reply bad = Curl(route.method, route.badPath, BodyOf(route));
            EXPECT_EQ(bad.status, 400) << route.badPath;
            EXPECT_EQ(bad.body, route.badPathReply) << route.badPath;
        }
    }
    EXPECT_EQ(Curl("GET", "/v1/apart_ranges", "").body, "[]") << Logs();
    EXPECT_EQ(Curl("GET", "/v1/vlans", "").status, 200);
}

TEST_F(NetworkListsMarliskTest, ASettingsTableOfMoreRowsThanTheDirectoryMayHoldIsRefusedWhole) {
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"21","analog_number":"21","call_type":"analog"})")
                       .status)
        << Logs();
    std::string table = "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n";
    for (int i = 0; i < 1001; ++i) {
        table += "\"" + std::to_string(i < 1 ? 21 : 1000 + i) + "\";1;2;6;3;9;0;5;5;5\r\n";
    }
    const Reply reply =
        Curl("POST", "/v1/aliases/settings/import", table, "api_user", kApiPassword, true);
    EXPECT_EQ(reply.status, 400) << Logs();
    EXPECT_EQ(reply.body,
              Error(70,
                    "Wrong import aliase setting, the number of entries cannot be greater than "
                    "the maximum value or greater than the already added apartment settings"));
    EXPECT_TRUE(Sent("aliases/settings/list/update").empty());
}

// A settings import counts only on the intercom's line that the sets were stored. The intercom
// hangs once its list has been read (the test hands Quenta the page the intercom gave just
// before): the update goes out, nothing confirms it, and the import fails when its wait is over.
TEST_F(NetworkListsMarliskTest, ASettingsImportNobodyConfirmsFailsWhenItsWaitIsOver) {
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"21","analog_number":"21","call_type":"analog"})")
                       .status)
        << Logs();
    ASSERT_EQ(Curl("GET", "/v1/aliases/settings/export", "").status, 200);
    // The page comes after the request for it, so both are in once the page is.
    ASSERT_TRUE(WaitSent("aliases/settings/list", 1));
    ASSERT_EQ(Sent("aliases/settings/list").size(), 1u);
    const std::string page = Sent("aliases/settings/list")[0];
    const size_t asked = Sent("aliases/settings/list/retrieve").size();

    Hung hung(ChildRunning(INTERCOM_PROGRAM));
    ASSERT_TRUE(hung.Stopped());
    std::thread pages =
        AnswerAs("aliases/settings/list/retrieve", asked + 1, "aliases/settings/list", page);
    const auto start = Clock::now();
    const Reply reply = Curl("POST", "/v1/aliases/settings/import",
                             "k;rt;rv;al;ai;ab;dl;uv;um;pv\r\n\"21\";1;2;6;3;9;0;5;5;5\r\n",
                             "api_user", kApiPassword, true);
    pages.join();
    EXPECT_EQ(reply.status, 504) << reply.body << Logs();
    EXPECT_EQ(reply.body, kUnconfirmed);
    EXPECT_GE(MsSince(start), 9900);
    ASSERT_TRUE(WaitSent("aliases/settings/list/update", 1));
    ASSERT_EQ(Sent("aliases/settings/list/update").size(), 1u);
    EXPECT_EQ(Sent("aliases/settings/list/update")[0],
              R"([{"k":"21","rt":1,"rv":2,"ai":851,"al":1703,"ab":2554,"dl":0,"um":5,"uv":5,)"
              R"("pv":5}])");
}

}  // namespace
