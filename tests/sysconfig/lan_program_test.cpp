// The configuration program run whole inside a network namespace of the test's own (eth0 a veth
// end with the test's address, broker and peers inside too): the LAN apply at start-up with the
// real firewall and routes, the route and VLAN lists over the broker, LAN changes and the
// restart announcement. "route" and "iptables" run for real, the other tools are recorded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "shared/settings/NetworkSettingsModel.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/MainSettingsRecord.h"
#include "storage/NetworkSettingsStorage.h"
#include "storage/SettingsStorage.h"
#include "tests/support/RequiredTools.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/LanNamespace.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

// These bytes reappear as 02:11:22:33:44:55 in the start-up log and in the hwaddress line of
// eth0's file.
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kUuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The same text serves as request, stored list and expected answer. Answers are compared as whole
// strings, so the keys have to stay in the order the program writes them. Values are inserted
// without escaping.
std::string Route(const std::string& subnet, int metric = 100, const std::string& iface = "eth0",
                  const std::string& netmask = "255.255.0.0") {
    return R"({"gateway":"192.168.1.1","subnet":")" + subnet + R"(","netmask":")" + netmask +
           R"(","metric":)" + std::to_string(metric) + R"(,"iface":")" + iface + "\"}";
}

std::string Change(const std::string& items, int origin = 2) {
    return R"({"username":"admin","interface":)" + std::to_string(origin) + R"(,"settings":[)" +
           items + "]}";
}

// Two results differ in nothing but the number, so an update from Vlan(11) to Vlan(12) is a change
// of exactly one field.
std::string Vlan(int number) {
    return R"({"number":)" + std::to_string(number) +
           R"(,"dhcpEnabled":false,"ip":"10.10.0.2","broadcast":"10.10.0.255","netmask":"255.255.255.0","mtu":1500})";
}

// Netmask and gateway are fixed to the values Route uses by default, so this matches only routes
// built with the default netmask.
std::string RouteCommand(const char* verb, const std::string& subnet, int metric = 100,
                         const std::string& iface = "eth0") {
    return std::string("route ") + verb + " -net " + subnet +
           " netmask 255.255.0.0 gw 192.168.1.1 metric " + std::to_string(metric) + " " + iface;
}

// Returns a copy, which outlives the local storage object. Tests change the fields they care about
// and hand the result to StoreNetwork.
NetworkSettingsRecord DefaultNetwork() {
    NetworkSettingsStorage defaults(true);
    defaults.Load();
    return defaults.Record();
}

// A test stores its settings and lists first, then starts the program, publishes requests to the
// broker and compares three things: the answers the subscriber collected, the commands recorded
// under root_, and the state of the kernel inside the namespace.
class LanProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            // The skip leaves SetUp at once and the test body is not run. TearDown still is, so it
            // has to cope with a program that was not started.
            GTEST_SKIP() << "network namespaces need root";
        }
        // "route" and "iptables" run for real here.
        ASSERT_TRUE(test_support::HasTools({"ip", "route", "iptables"}));
        // The namespace comes first because the broker and the subscriber have to live inside it
        // for the program to reach them.
        ASSERT_TRUE(ns_.Create());
        ASSERT_TRUE(broker_.Start());
        // Subscribed before the program starts, so no answer is missed and the payload counts in
        // the tests begin at zero. Topics missing from this list cannot be waited for.
        changes_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"route/list/changed", "route/list", "vlan/list/changed",
                                     "vlan/list", "vlan/interfaces/list"});
        ASSERT_TRUE(changes_->Start());
        WriteDeviceData("Lobby", kMac, kUuid);
    }
    void TearDown() override {
        // The program is stopped before the device data and the ready flag are reset, so it does
        // not run on with them gone.
        program_.Kill();
        SystemHelper::WriteDeviceData(nullptr);
        SetSystemReady(false);
    }
    // Replaces the whole stored record. An ASSERT in a helper returns from the helper alone: the
    // test is marked as failed, but its body goes on after the call. The same holds for
    // StoreLogSize and StartReady.
    void StoreNetwork(const NetworkSettingsRecord& record) {
        NetworkSettingsStorage store(false);
        store.Load();
        store.Record() = record;
        ASSERT_EQ(store.Store(), 1);
    }
    // Loads first and changes one field, so the other main settings are stored back as they were.
    void StoreLogSize(int32_t size) {
        SettingsStorage store(false, MainSettingsMigrations);
        store.Load();
        store.Record().common.logBufSize = size;
        ASSERT_EQ(store.Store(), 1);
    }
    void StartProgram(const std::string& waits = "3000,3000") {
        ProgramUnderTest::Environment env = MarliskEnvironment(root_, shm_, broker_.Port(), waits);
        // Names the tools that run for real as well as being recorded. Tests that look at kernel
        // routes or at the INPUT chain depend on this entry.
        env.emplace_back("PANEL_COMMANDS_RUN", "route,iptables");
        // The prefix places the program in the namespace, so its real "route" and "iptables" calls
        // act there and not on the machine running the tests.
        program_.Start(root_.Root().Path() + "/marlisk.log", env, ns_.ExecPrefix());
    }
    // Started, ready and connected (the marker comes after the start-up apply).
    void StartReady() {
        // Two waits are needed: the marker tells that the start-up apply is done, but a request
        // published before the subscriptions exist would be lost. The retrieve is therefore
        // repeated on each poll, and several answers on "vlan/list" may result.
        StartProgram();
        ASSERT_TRUE(WaitUntil([&] { return IsMarker(ReadyMarker(shm_)); }, 60000))
            << program_.Output();
        // A retrieve answered shows the subscriptions are in place.
        ASSERT_TRUE(WaitUntil(
            [&] {
                broker_.Publish("vlan/list/retrieve", R"({"offset":0,"count":1})");
                return !Payloads("vlan/list").empty();
            },
            60000));
    }
    std::vector<std::string> Payloads(const std::string& topic) const {
        return changes_->Payloads(topic);
    }
    // The count covers all payloads since SetUp, not those since the last request. Tests pass
    // running totals: 1 for the first answer on a topic, 2 for the second and so on.
    bool WaitPayloads(const std::string& topic, size_t count, int timeoutMs = 60000) {
        return WaitUntil([&] { return Payloads(topic).size() >= count; }, timeoutMs);
    }
    bool HasCommand(const std::string& line) const {
        Lines commands = root_.Commands();
        return std::find(commands.begin(), commands.end(), line) != commands.end();
    }
    // Gives the position of the first match, or -1 when the line is absent, which the order check
    // at start-up relies on.
    long IndexOf(const Lines& lines, const std::string& line) const {
        auto it = std::find(lines.begin(), lines.end(), line);
        return it == lines.end() ? -1 : static_cast<long>(it - lines.begin());
    }
    Lines KernelRoutes() const {
        return ns_.Lines({kIpTool, "route", "show", "10.0.0.0/8", "root", "10.0.0.0/8"});
    }

    // Members are destroyed in reverse order, so the namespace and the recorded root outlive the
    // program, the subscriber and the broker that use them.
    LanNamespace ns_;
    RecordedRoot root_;
    // Has to stay above shmEnv_, whose initialiser reads it.
    std::string shm_ = UniqueShmPrefix();
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
    TestBroker broker_;
    // Created in SetUp and not here, because its constructor needs the port of a broker that has
    // already been started.
    std::unique_ptr<TestSubscriber> changes_;
    MarliskProcess program_;
};

TEST_F(LanProgramTest, StartUpAppliesLogDaemonLanFirewallAndStoredRoutesBeforeTheMarker) {
    NetworkSettingsRecord record = DefaultNetwork();
    record.firewallEnabled = 1;
    record.vpnEnabled = 0;
    SET_TEXT(record, ipList, R"([{"ip":"10.0.0.5"}])");
    // Both servers are the same on purpose of the check below: resolv.conf has to list the address
    // twice, without merging the two.
    SET_TEXT(record, primaryDNS, "192.168.1.1");
    SET_TEXT(record, secondaryDNS, "192.168.1.1");
    StoreNetwork(record);
    // A size of 100 has to turn into "-s 12 -b 7" in the syslogd command. Seven rotated files and
    // the current one at 12 each take 96; at 13 each they would take 104 and exceed the limit.
    StoreLogSize(100);
    std::string stored = "[" + Route("10.1.0.0") + "]";
    // Stored with version 7, the one the program itself writes, so the list is applied without a
    // migration.
    ASSERT_NE(StoreToFileStorage(7, "RouteStorage.dat", stored.data(),
                                 static_cast<uint32_t>(stored.size()), 0),
              0);

    StartProgram();
    ASSERT_TRUE(WaitUntil([&] { return IsMarker(ReadyMarker(shm_)); }, 60000)) << program_.Output();
    // The marker comes last: everything below was there when it appeared.
    Lines commands = root_.Commands();
    // These commands have to appear in this order, though others may stand between them. The
    // firewall is opened before eth0 is taken down, and the allowed addresses and DROP follow once
    // the LAN and the stored route are up.
    const Lines order = {
        "/sbin/syslogd -O /storage0/log/messages -s 12 -b 7 -S -m 0 &",
        "iptables -P INPUT ACCEPT",
        "iptables -F",
        "killall Xl2tpd",
        "killall pppd",
        "/usr/sbin/ifplugd -i eth0 -k",
        "ifdown -f -i /storage0/interfaces.eth0 eth0",
        "/usr/sbin/ifplugd -i eth0 -u1 -d1 -t1 -l -a -q -m ethtool",
        RouteCommand("add", "10.1.0.0"),
        "iptables -t filter -A INPUT -s 127.0.0.1 -j ACCEPT",
        "iptables -t filter -A INPUT -s 10.0.0.5 -j ACCEPT",
        "iptables -P INPUT DROP",
    };
    long last = -1;
    for (const std::string& line : order) {
        // Each command must come after the highest position seen so far. A missing one gives -1
        // and fails; the max below then keeps the earlier position. After a match at 4 and a
        // missing line, the next command still has to lie beyond 4.
        long at = IndexOf(commands, line);
        EXPECT_GT(at, last) << line << "\n" << ::testing::PrintToString(commands);
        last = std::max(last, at);
    }
    std::string log = program_.Output();
    EXPECT_NE(log.find("[I] MakeEthernetMac: `02:11:22:33:44:55`"), std::string::npos) << log;
    EXPECT_EQ(ReadText(root_.Path("/var/run/resolv.conf")),
              "nameserver 192.168.1.1\nnameserver 192.168.1.1");
    std::string eth0 = ReadText(root_.Path("/storage0/interfaces.eth0"));
    EXPECT_NE(eth0.find("hwaddress ether 02:11:22:33:44:55\n"), std::string::npos) << eth0;

    // Real effects in the namespace.
    Lines routes = ns_.Lines({kIpTool, "route", "show", "10.1.0.0/16"});
    ASSERT_EQ(routes.size(), 1u) << ::testing::PrintToString(routes);
    EXPECT_NE(routes[0].find("10.1.0.0/16 via 192.168.1.1 dev eth0 metric 100"), std::string::npos)
        << routes[0];
    // iptables lists a single address with /32 added, so these lines differ from the recorded
    // commands. The list is complete: one additional rule in the chain would fail the comparison.
    EXPECT_EQ(ns_.Lines({"/usr/sbin/iptables", "-S", "INPUT"}),
              (Lines{"-P INPUT DROP", "-A INPUT -s 127.0.0.1/32 -j ACCEPT",
                     "-A INPUT -s 10.0.0.5/32 -j ACCEPT"}));
    EXPECT_EQ(program_.Stop(), 0);
}

TEST_F(LanProgramTest, RouteRequestsChangeTheListTheKernelAndTheAnswers) {
    StartReady();
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("route/list/add", Change(Route("10.1.0.0"))));
    ASSERT_TRUE(WaitPayloads("route/list/changed", 1)) << program_.Output();
    EXPECT_EQ(Payloads("route/list/changed")[0], R"({"origin":"AddItems"})");
    // A single route command shows that adding to the list touches the new route and does not
    // apply the whole list again.
    EXPECT_EQ(root_.Commands(), Lines{RouteCommand("add", "10.1.0.0")});
    Lines routes = ns_.Lines({kIpTool, "route", "show", "10.1.0.0/16"});
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_NE(routes[0].find("10.1.0.0/16 via 192.168.1.1 dev eth0 metric 100"), std::string::npos);
    std::string log = program_.Output();
    size_t at = log.find("[I] Settings changed. Username:admin, From:Api");
    ASSERT_NE(at, std::string::npos) << log;
    // Each search starts where the last one matched, so the fields have to be logged in this order
    // after the "Settings changed" line. A missing line sets the position to npos, and the
    // remaining searches then fail as well.
    size_t previous = at;
    for (const char* line : {"[I] Add route, field: gateway, new value:192.168.1.1",
                             "[I] Add route, field: iface, new value:eth0",
                             "[I] Add route, field: metric, new value:100",
                             "[I] Add route, field: netmask, new value:255.255.0.0",
                             "[I] Add route, field: subnet, new value:10.1.0.0"}) {
        size_t found = log.find(line, previous);
        EXPECT_NE(found, std::string::npos) << line << "\n" << log;
        previous = found;
    }
    FileStorageInfo info{};
    GetFileStorageInfo("RouteStorage.dat", &info, 0);
    EXPECT_EQ(info.version, 7u);

    // The same route again: refused by the list, no command, answered all the same.
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("route/list/add", Change(Route("10.1.0.0"))));
    // A refused add is still answered on the changed topic, so this total rises to 2 although the
    // list did not change.
    ASSERT_TRUE(WaitPayloads("route/list/changed", 2));
    EXPECT_TRUE(program_.WaitLog("[E] List::Add. already exists {\"gateway\":\"192.168.1.1\""));
    EXPECT_TRUE(root_.Commands().empty());

    // Invalid items: a line naming them, no command, not stored.
    ASSERT_TRUE(
        broker_.Publish("route/list/add", Change(Route("10.2.0.0", 100, "eth0;reboot") + "," +
                                                 Route("10.3.0.0", 100, "eth0", "255.255.0") + "," +
                                                 Route("10.4.0.0", 100, "eth0.4095"))));
    ASSERT_TRUE(WaitPayloads("route/list/changed", 3));
    // Three lines are expected, one for each item: the first has shell text in its interface name,
    // the second a netmask of three parts, the third VLAN number 4095, one above the highest
    // allowed.
    EXPECT_TRUE(program_.WaitLog("[E] AddRoutes. Invalid route", 3)) << program_.Output();
    EXPECT_TRUE(root_.Commands().empty()) << ::testing::PrintToString(root_.Commands());

    // The total of 1 in the answer proves that neither the duplicate nor the three invalid routes
    // were stored.
    ASSERT_TRUE(broker_.Publish("route/list/retrieve", R"({"offset":0,"count":100})"));
    ASSERT_TRUE(WaitPayloads("route/list", 1));
    EXPECT_EQ(
        Payloads("route/list")[0],
        R"({"paging":{"offset":0,"count":100},"total":1,"list":[)" + Route("10.1.0.0") + "]}");

    // An update whose old value matches nothing: no command, no line, no answer; the next
    // request's answer shows it was handled.
    ASSERT_TRUE(broker_.Publish("route/list/update",
                                R"({"username":"admin","interface":2,"settings":{"oldValue":)" +
                                    Route("10.1.0.0", 101) + R"(,"newValue":)" + Route("10.9.0.0") +
                                    "}}"));
    // Deleting a route that is not stored still runs its command and logs it.
    ASSERT_TRUE(broker_.Publish("route/list/delete", Change(Route("10.7.0.0"), 3)));
    // Three adds have been answered so far, so the fourth answer must be the delete's. Had the
    // update before it been answered, index 3 would hold another origin.
    ASSERT_TRUE(WaitPayloads("route/list/changed", 4));
    EXPECT_EQ(Payloads("route/list/changed")[3], R"({"origin":"DeleteItems"})");
    EXPECT_EQ(root_.Commands(), Lines{RouteCommand("del", "10.7.0.0")});
    log = program_.Output();
    EXPECT_NE(log.find("[I] Settings changed. Username:admin, From:??"), std::string::npos);
    EXPECT_NE(log.find("[I] Delete route, field: subnet, old value:10.7.0.0"), std::string::npos);
    EXPECT_EQ(log.find("Update route"), std::string::npos);

    // An update onto another stored route would store it twice: refused without an answer.
    ASSERT_TRUE(broker_.Publish("route/list/add", Change(Route("10.5.0.0"))));
    ASSERT_TRUE(WaitPayloads("route/list/changed", 5));
    // Cleared before the refused update, so the comparison further down also proves that this
    // update ran no command.
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish(
        "route/list/update", R"({"username":"admin","interface":2,"settings":{"oldValue":)" +
                                 Route("10.5.0.0") + R"(,"newValue":)" + Route("10.1.0.0") + "}}"));
    EXPECT_TRUE(program_.WaitLog("[E] List::Add. already exists", 2));
    // A real update: old route down, new one up.
    ASSERT_TRUE(broker_.Publish("route/list/update",
                                R"({"username":"admin","interface":2,"settings":{"oldValue":)" +
                                    Route("10.5.0.0") + R"(,"newValue":)" + Route("10.6.0.0", 50) +
                                    "}}"));
    // The sixth answer: four adds, one delete and this update. The two updates that changed
    // nothing gave none.
    ASSERT_TRUE(WaitPayloads("route/list/changed", 6));
    EXPECT_EQ(Payloads("route/list/changed")[5], R"({"origin":"UpdateList"})");
    // The old route is deleted before the new one is added, the latter with its own metric of 50.
    EXPECT_EQ(root_.Commands(),
              (Lines{RouteCommand("del", "10.5.0.0"), RouteCommand("add", "10.6.0.0", 50)}));
    log = program_.Output();
    EXPECT_NE(log.find("[I] Update route, field: metric, old value:100, new value:50"),
              std::string::npos);
    // An update logs only fields whose value differs. Both routes have the same gateway, so it
    // gets no line.
    EXPECT_EQ(log.find("[I] Update route, field: gateway"), std::string::npos);
}

TEST_F(LanProgramTest, RetrieveGivesTheRequestedPageOfALongList) {
    std::string items;
    for (int i = 0; i < 120; ++i) {
        items += (i > 0 ? "," : "") + Route("10." + std::to_string(i) + ".0.0");
    }
    std::string stored = "[" + items + "]";
    ASSERT_NE(StoreToFileStorage(7, "RouteStorage.dat", stored.data(),
                                 static_cast<uint32_t>(stored.size()), 0),
              0);
    StartReady();
    ASSERT_TRUE(broker_.Publish("route/list/retrieve", R"({"offset":100,"count":50})"));
    ASSERT_TRUE(WaitPayloads("route/list", 1));
    std::string page;
    for (int i = 100; i < 120; ++i) {
        page += (i > 100 ? "," : "") + Route("10." + std::to_string(i) + ".0.0");
    }
    EXPECT_EQ(Payloads("route/list")[0],
              R"({"paging":{"offset":100,"count":50},"total":120,"list":[)" + page + "]}");
    // The start-up walk added all 120, a page at a time.
    EXPECT_EQ(ns_.Lines({kIpTool, "route", "show", "metric", "100", "via", "192.168.1.1"}).size(),
              120u);
}

// The two lists carry versions of their own: routes go from 5 through 6 to 7, VLANs from 2 to 6.
// Migration runs one version at a time with a log line for each step.
TEST_F(LanProgramTest, AnOlderListIsMigratedAndStoredBack) {
    std::string stored = "[" + Route("10.1.0.0") + "]";
    ASSERT_NE(StoreToFileStorage(5, "RouteStorage.dat", stored.data(),
                                 static_cast<uint32_t>(stored.size()), 0),
              0);
    std::string vlans = "[" + Vlan(20) + "]";
    ASSERT_NE(StoreToFileStorage(2, "VLanStorage.dat", vlans.data(),
                                 static_cast<uint32_t>(vlans.size()), 0),
              0);
    StartReady();
    std::string log = program_.Output();
    EXPECT_NE(log.find("[I] RouteList. MigrateUp to v00000006"), std::string::npos) << log;
    EXPECT_LT(log.find("[I] RouteList. MigrateUp to v00000006"),
              log.find("[I] RouteList. MigrateUp to v00000007"));
    EXPECT_NE(log.find("[I] VLanList. MigrateUp to v00000006"), std::string::npos) << log;
    FileStorageInfo info{};
    GetFileStorageInfo("RouteStorage.dat", &info, 0);
    // Reading the version from storage shows that the migrated list was written back and not just
    // converted in memory.
    EXPECT_EQ(info.version, 7u);
    GetFileStorageInfo("VLanStorage.dat", &info, 0);
    EXPECT_EQ(info.version, 6u);
    // A migrated list is also applied in the same start: the route and the VLAN both get their
    // commands.
    EXPECT_TRUE(HasCommand(RouteCommand("add", "10.1.0.0")));
    EXPECT_TRUE(HasCommand("vconfig add eth0 20"));
}

TEST_F(LanProgramTest, VlanRequestsSetUpAndRemoveInterfacesWithTheirRoutes) {
    StartReady();
    root_.ClearCommands();
    // The same VLAN twice in one request: the first is set up, the second is refused with a log
    // line, and the request as a whole gets one answer.
    ASSERT_TRUE(broker_.Publish("vlan/list/add", Change(Vlan(10) + "," + Vlan(10))));
    ASSERT_TRUE(WaitPayloads("vlan/list/changed", 1)) << program_.Output();
    EXPECT_EQ(Payloads("vlan/list/changed")[0], R"({"origin":"AddItems"})");
    EXPECT_EQ(root_.Commands(),
              (Lines{"vconfig add eth0 10",
                     "/usr/sbin/ifplugd -i eth0.10 -u1 -d1 -t1 -l -a -q -m ethtool"}));
    EXPECT_EQ(ReadText(root_.Path("/storage0/interfaces.eth0.10")),
              "auto eth0.10\niface eth0.10 inet static\naddress 10.10.0.2\nnetmask "
              "255.255.255.0\nbroadcast 10.10.0.255\nmtu 1500\n");
    std::string log = program_.Output();
    EXPECT_NE(log.find("[I] Add vlan, field: number, new value:10"), std::string::npos) << log;
    EXPECT_NE(log.find("[E] List::Add. already exists {\"number\":10"), std::string::npos) << log;

    // Renumbering onto a stored VLAN is refused.
    ASSERT_TRUE(broker_.Publish("vlan/list/add", Change(Vlan(11))));
    ASSERT_TRUE(WaitPayloads("vlan/list/changed", 2));
    ASSERT_TRUE(broker_.Publish("vlan/list/update",
                                R"({"username":"admin","interface":2,"settings":{"oldValue":)" +
                                    Vlan(11) + R"(,"newValue":)" + Vlan(10) + "}}"));
    // The second line naming number 10; the first came from the doubled item above. The refused
    // update sends no answer, so the delete further down is the third on this topic.
    EXPECT_TRUE(program_.WaitLog("[E] List::Add. already exists {\"number\":10", 2));

    // One route runs over the VLAN and one over eth0, so the delete that follows can show that it
    // takes along the first and spares the second.
    ASSERT_TRUE(broker_.Publish(
        "route/list/add", Change(Route("10.8.0.0", 100, "eth0.10") + "," + Route("10.1.0.0"))));
    ASSERT_TRUE(WaitPayloads("route/list/changed", 1));
    root_.ClearCommands();
    size_t routeAnswers = Payloads("route/list/changed").size();
    ASSERT_TRUE(broker_.Publish("vlan/list/delete", Change(Vlan(10))));
    ASSERT_TRUE(WaitPayloads("vlan/list/changed", 3));
    EXPECT_EQ(Payloads("vlan/list/changed")[2], R"({"origin":"DeleteItems"})");
    // Checked without waiting: the route list's announcement has to arrive before the VLAN answer
    // awaited above. Deleting a VLAN thus informs subscribers of both lists.
    ASSERT_EQ(Payloads("route/list/changed").size(), routeAnswers + 1);
    EXPECT_EQ(Payloads("route/list/changed").back(), R"({"origin":"UpdateList"})");
    // The route is deleted while its interface still exists. The kernel drops an interface's
    // routes together with it, so a "route del" after vconfig would find nothing to delete.
    EXPECT_EQ(root_.Commands(),
              (Lines{RouteCommand("del", "10.8.0.0", 100, "eth0.10"), "vconfig rem eth0.10"}));
    // The route on eth0 stays stored.
    ASSERT_TRUE(broker_.Publish("route/list/retrieve", R"({"offset":0,"count":10})"));
    ASSERT_TRUE(WaitPayloads("route/list", 1));
    EXPECT_EQ(Payloads("route/list").back(),
              R"({"paging":{"offset":0,"count":10},"total":1,"list":[)" + Route("10.1.0.0") + "]}");

    // Renumbering: the old interface goes, the new one comes, the lines name what changed.
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("vlan/list/update",
                                R"({"username":"admin","interface":2,"settings":{"oldValue":)" +
                                    Vlan(11) + R"(,"newValue":)" + Vlan(12) + "}}"));
    ASSERT_TRUE(WaitPayloads("vlan/list/changed", 4));
    EXPECT_EQ(Payloads("vlan/list/changed")[3], R"({"origin":"UpdateList"})");
    // The old interface is removed before the new one is created, and the new one gets its own
    // ifplugd.
    EXPECT_EQ(root_.Commands(),
              (Lines{"vconfig rem eth0.11", "vconfig add eth0 12",
                     "/usr/sbin/ifplugd -i eth0.12 -u1 -d1 -t1 -l -a -q -m ethtool"}));
    log = program_.Output();
    EXPECT_NE(log.find("[I] Update vlan, field: number, old value:11, new value:12"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[I] Update vlan, field: ip"), std::string::npos);
    ASSERT_TRUE(broker_.Publish("vlan/list/retrieve", R"({"offset":0,"count":10})"));
    // StartReady has already left answers with a total of 0 on this topic, perhaps more than one,
    // so the wait looks at the content of the last answer and not at a count.
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto all = Payloads("vlan/list");
            return !all.empty() && all.back().find("\"total\":1,") != std::string::npos;
        },
        60000));
    EXPECT_NE(Payloads("vlan/list").back().find("{\"number\":12,"), std::string::npos);

    // The payload is no JSON and the request is answered nonetheless, so its content does not
    // matter.
    ASSERT_TRUE(broker_.Publish("vlan/interfaces/list/retrieve", "anything"));
    ASSERT_TRUE(WaitPayloads("vlan/interfaces/list", 1));
    // VLAN 12 is stored but not listed. vconfig is merely recorded in these tests, so no eth0.12
    // exists in the namespace.
    EXPECT_EQ(Payloads("vlan/interfaces/list")[0], R"([{"name":"eth0"}])");
}

// The stored state has a firewall, a VLAN and a route, so each kind of command could show up if a
// change touched more than it should.
TEST_F(LanProgramTest, LanChangesReconfigureOnlyWhatChangedAndRestartTakesTheLanDown) {
    NetworkSettingsRecord record = DefaultNetwork();
    record.firewallEnabled = 1;
    SET_TEXT(record, ipList, R"([{"ip":"10.0.0.5"}])");
    StoreNetwork(record);
    std::string vlans = "[" + Vlan(30) + "]";
    ASSERT_NE(StoreToFileStorage(6, "VLanStorage.dat", vlans.data(),
                                 static_cast<uint32_t>(vlans.size()), 0),
              0);
    std::string routes = "[" + Route("10.1.0.0") + "]";
    ASSERT_NE(StoreToFileStorage(7, "RouteStorage.dat", routes.data(),
                                 static_cast<uint32_t>(routes.size()), 0),
              0);
    StartReady();

    // A copy that differs from the stored record in the address list alone. Commands for eth0, the
    // VLAN or the route would therefore be a needless reconfiguration and fail the comparison.
    NetworkSettingsRecord changed = record;
    SET_TEXT(changed, ipList, R"([{"ip":"10.0.0.6"}])");
    NetworkSettingsModel model(&changed);
    char text[4096];
    model.ToJsonString(text, sizeof text);
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("settings/lan/get", text));
    // DROP is the last command of the firewall sequence, so once it is recorded the whole list can
    // be compared.
    ASSERT_TRUE(WaitUntil([&] { return HasCommand("iptables -P INPUT DROP"); }, 60000));
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -P INPUT ACCEPT", "iptables -F",
                                       "iptables -t filter -A INPUT -s 127.0.0.1 -j ACCEPT",
                                       "iptables -t filter -A INPUT -s 10.0.0.6 -j ACCEPT",
                                       "iptables -P INPUT DROP"}));

    // The same again: nothing at all; "0" on the restart topic neither. The VLAN retrieve after
    // them shows they were handled.
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("settings/lan/get", text));
    ASSERT_TRUE(broker_.Publish("controls/system/restart", "0"));
    // Counted afresh because StartReady may have left any number of answers on this topic.
    size_t answers = Payloads("vlan/list").size();
    ASSERT_TRUE(broker_.Publish("vlan/list/retrieve", R"({"offset":0,"count":1})"));
    ASSERT_TRUE(WaitPayloads("vlan/list", answers + 1));
    EXPECT_TRUE(root_.Commands().empty()) << ::testing::PrintToString(root_.Commands());

    ASSERT_TRUE(broker_.Publish("controls/system/restart", "1"));
    // The ifdown of eth0 ends the sequence, so waiting for it makes the comparison complete.
    ASSERT_TRUE(WaitUntil([&] { return HasCommand("ifdown -f -i /storage0/interfaces.eth0 eth0"); },
                          60000));
    // VLANs and routes go before eth0, because both depend on it being there.
    EXPECT_EQ(root_.Commands(), (Lines{"vconfig rem eth0.30", RouteCommand("del", "10.1.0.0"),
                                       "/usr/sbin/ifplugd -i eth0 -k",
                                       "ifdown -f -i /storage0/interfaces.eth0 eth0"}));
    // "route" runs for real, so the recorded delete must also have emptied the kernel's table for
    // this subnet.
    EXPECT_TRUE(ns_.Lines({kIpTool, "route", "show", "10.1.0.0/16"}).empty());
    // The lists stay stored, the handlers stay inactive.
    root_.ClearCommands();
    ASSERT_TRUE(broker_.Publish("route/list/add", Change(Route("10.2.0.0"))));
    // After the restart announcement a request is still stored and answered, but the LAN is down
    // for good, so no route command may follow.
    ASSERT_TRUE(WaitPayloads("route/list/changed", 1));
    EXPECT_TRUE(root_.Commands().empty());
}

// With neither a new address nor a server that resolves, start-up must still reach its marker. The
// failed conversion is then repeated in the background; the wait for a third error line is what
// proves the retry.
TEST_F(LanProgramTest, VpnWithoutNewAddressOrServerLeavesTheRetryRunning) {
    NetworkSettingsRecord record = DefaultNetwork();
    record.vpnEnabled = 1;
    record.dhcpEnabled = 1;
    // eth0 keeps this address: no new one comes.
    SET_TEXT(record, ip, "192.168.1.50");
    // The .test domain is reserved and does not resolve in public DNS, so the conversion fails on
    // every try.
    SET_TEXT(record, serverAddress, "vpn.unknown.test");
    StoreNetwork(record);
    // Shorter waits than the default let the address timeout expire sooner.
    StartProgram("300,300");
    ASSERT_TRUE(WaitUntil([&] { return IsMarker(ReadyMarker(shm_)); }, 60000)) << program_.Output();
    std::string log = program_.Output();
    // The three lines have to appear in this order: the wait for a new address runs out, then the
    // server name fails, then the route is reported as not set.
    size_t timeout = log.find("[E] Ip no changed. Canceled by timeout");
    size_t invalid = log.find("[E] ConvertL2tpNs. Invalid VPN server address");
    size_t notSet = log.find("[E] Vpn route not set");
    ASSERT_NE(timeout, std::string::npos) << log;
    EXPECT_LT(timeout, invalid);
    EXPECT_LT(invalid, notSet);
    // The one-second retry tries the name again.
    EXPECT_TRUE(program_.WaitLog("[E] ConvertL2tpNs. Invalid VPN server address", 3, 60000))
        << program_.Output();
}

TEST_F(LanProgramTest, MalformedRequestsAreAnsweredWithTheirErrorOrigin) {
    StartReady();
    // The expected values differ per handler and are not derived from the topic: a malformed
    // update is answered with "AddItems", the other requests with "AddItem". Route and VLAN
    // requests share some of the log lines but have answer topics of their own.
    struct Case {
        const char* topic;
        const char* answerTopic;
        const char* line;
        const char* origin;
    } cases[] = {
        {"route/list/retrieve", "route/list/changed", "[E] RetrieveAliasesList. Json parse error",
         "AddItem"},
        {"route/list/add", "route/list/changed", "[E] AddRoutes. Json parse error", "AddItem"},
        {"route/list/delete", "route/list/changed", "[E] DeleteAliases. Json parse error",
         "AddItem"},
        {"route/list/update", "route/list/changed", "[E] UpdateAlias. Json parse error",
         "AddItems"},
        {"vlan/list/retrieve", "vlan/list/changed", "[E] RetrieveAliasesList. Json parse error",
         "AddItem"},
        {"vlan/list/add", "vlan/list/changed", "[E] AddVLan. Json parse error", "AddItem"},
        {"vlan/list/delete", "vlan/list/changed", "[E] DeleteAliases. Json parse error", "AddItem"},
        {"vlan/list/update", "vlan/list/changed", "[E] UpdateAlias. Json parse error", "AddItems"},
    };
    for (const Case& c : cases) {
        size_t before = Payloads(c.answerTopic).size();
        // Some lines are shared by a route and a VLAN topic, so the wait below asks for one more
        // than were there before this request.
        int lines = CountOf(program_.Output(), c.line);
        // A negative metric or VLAN number is no unsigned number: the whole request is refused.
        std::string payload = std::string(c.topic).find("retrieve") != std::string::npos
                                  ? R"({"offset":"x","count":1})"
                              : std::string(c.topic).find("route") != std::string::npos
                                  ? Change(Route("10.1.0.0", -1))
                                  : Change(Vlan(-10));
        // For an update, "settings" has to be an object with the old and new value. The empty
        // array keeps the text valid JSON but gives it the wrong shape.
        if (std::string(c.topic).find("update") != std::string::npos) {
            payload = R"({"username":"admin","interface":2,"settings":[]})";
        }
        ASSERT_TRUE(broker_.Publish(c.topic, payload));
        ASSERT_TRUE(WaitPayloads(c.answerTopic, before + 1)) << c.topic;
        EXPECT_EQ(Payloads(c.answerTopic).back(), std::string("{\"origin\":\"") + c.origin + "\"}")
            << c.topic;
        EXPECT_TRUE(program_.WaitLog(c.line, lines + 1)) << c.topic;
    }
    // The "Settings changed" line must not appear for a request that fails to parse, even though
    // user name and origin were readable in it.
    EXPECT_EQ(program_.Output().find("Settings changed"), std::string::npos);
}

}  // namespace
