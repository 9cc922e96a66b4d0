// The firewall of the running program with iptables run for real, inside a network namespace of
// the test's own; the VPN server name comes from the namespace's hosts file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "storage/NetworkSettingsStorage.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/RequiredTools.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

constexpr char kIp[] = "/usr/sbin/ip";

// Runs an absolute-path tool to its end; its exit status.
int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::string text;
    int status = child_process::RunToEnd(argv, text);
    if (output != nullptr) {
        *output = text;
    }
    // A negative result and an end by a signal both become -1, which no exit status can equal, so
    // a comparison with 0 fails for either.
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kUuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// SetUp builds the namespace once per test, RunProgram runs the program in it with a given record,
// and InputChain reads the rules afterwards. The rules belong to the namespace, not to the
// process, so they can still be read after the program has ended, and they carry over from one run
// to the next.
class FirewallNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // TearDown runs after a skip too, which is why it checks made_ before deleting the
        // namespace.
        if (geteuid() != 0) {
            GTEST_SKIP() << "network namespaces need root";
        }
        ASSERT_TRUE(test_support::HasTools({"ip", "iptables"}));
        ASSERT_EQ(RunTool({kIp, "netns", "add", ns_}), 0);
        // Set right after the namespace exists, so that a failure in a later step still gets it
        // deleted.
        made_ = true;
        // A new namespace starts with its loopback interface down.
        ASSERT_EQ(RunTool({kIp, "-n", ns_, "link", "set", "lo", "up"}), 0);
        std::filesystem::create_directories(Etc());
        std::ofstream(Etc() + "/hosts") << "127.0.0.1 localhost\n10.9.0.7 vpn.test\n";
        // The namespace has a loopback of its own, so a lookup sent to this name server cannot
        // reach a resolver of the host; one attempt of one second keeps a failing lookup short.
        std::ofstream(Etc() + "/resolv.conf")
            << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        // Goes under this test's own shared-memory prefix, because shmEnv_ was set when the
        // fixture was constructed, before SetUp.
        WriteDeviceData("Lobby", kMac, kUuid);
    }
    void TearDown() override {
        if (made_) {
            RunTool({kIp, "netns", "del", ns_});
        }
        std::error_code ignored;
        std::filesystem::remove_all(Etc(), ignored);
        // The members outlive TearDown, so the prefix is still set here and these two calls act on
        // this test's names.
        SystemHelper::WriteDeviceData(nullptr);
        SetSystemReady(false);
    }
    std::string Etc() const { return "/etc/netns/" + ns_; }

    // Stores the record, runs the program to the ready marker and stops it; its log.
    std::string RunProgram(const NetworkSettingsRecord& record) {
        NetworkSettingsStorage store(false);
        store.Load();
        // Replaces the whole record, so nothing that Load brought in from the case before is kept.
        store.Record() = record;
        EXPECT_EQ(store.Store(), 1);
        MarliskProcess program;
        ProgramUnderTest::Environment env = MarliskEnvironment(root_, shm_, 1);
        // Only iptables is really run; the program's other commands are just recorded.
        env.emplace_back("PANEL_COMMANDS_RUN", "iptables");
        program.Start(root_.Root().Path() + "/marlisk.log", env, {kIp, "netns", "exec", ns_});
        // The marker can be read from outside because a network namespace separates the network,
        // not shared memory.
        EXPECT_TRUE(WaitUntil([&] { return IsMarker(ReadyMarker(shm_)); }, 60000))
            << program.Output();
        EXPECT_EQ(program.Stop(), 0);
        return program.Output();
    }
    Lines InputChain() {
        std::string out;
        // The -S form prints the chain's policy first and then its rules in order, which is the
        // layout the expected chains use.
        RunTool({kIp, "netns", "exec", ns_, "/usr/sbin/iptables", "-S", "INPUT"}, &out);
        return SplitLines(out);
    }

    // The process id keeps test processes running side by side from using the same namespace.
    std::string ns_ = "mkfw" + std::to_string(getpid());
    bool made_ = false;
    RecordedRoot root_;
    std::string shm_ = UniqueShmPrefix();
    // Has to be declared after shm_, since members are initialised in the order of their
    // declaration.
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
};

// Written the way iptables prints a rule, so a single address needs its /32.
std::string Accept(const std::string& source) {
    return "-A INPUT -s " + source + " -j ACCEPT";
}

TEST_F(FirewallNamespaceTest, StartUpSetsTheInputChainFromTheStoredRecord) {
    struct Case {
        const char* name;
        const char* gateway;
        const char* server;
        const char* ipList;
        bool firewall;
        Lines chain;
        const char* logLine;
    } cases[] = {
        {"no server",
         "",
         "",
         R"([{"ip":"10.0.0.5"}])",
         true,
         {"-P INPUT DROP", Accept("127.0.0.1/32"), Accept("10.0.0.5/32")},
         "[E] ConvertL2tpNs. Invalid VPN server address"},
        {"gateway and server",
         "192.168.1.1",
         "10.9.0.1",
         R"([{"ip":"10.0.0.5"},{"ip":"172.16.0.0/12"}])",
         true,
         {"-P INPUT DROP", Accept("127.0.0.1/32"), Accept("192.168.1.1/32"), Accept("10.9.0.1/32"),
          Accept("10.0.0.5/32"), Accept("172.16.0.0/12")},
         nullptr},
        {"server by name",
         "192.168.1.1",
         "vpn.test",
         "[]",
         true,
         {"-P INPUT DROP", Accept("127.0.0.1/32"), Accept("192.168.1.1/32"), Accept("10.9.0.7/32")},
         nullptr},
        {"entry that is no address",
         "",
         "",
         R"([{"ip":"10.0.0.5"},{"ip":"10.0.0.300"}])",
         true,
         {"-P INPUT ACCEPT", Accept("127.0.0.1/32"), Accept("10.0.0.5/32")},
         "[E] EnableFirewall:: drop. Can not set white ip list"},
        // What the cases before left is flushed and opened.
        {"firewall off", "", "", R"([{"ip":"10.0.0.5"}])", false, {"-P INPUT ACCEPT"}, nullptr},
    };
    for (const Case& c : cases) {
        NetworkSettingsRecord record{};
        {
            // Each case starts from the default record, so the fields not set below hold proper
            // defaults and no value leaks in from the case before.
            NetworkSettingsStorage defaults(true);
            defaults.Load();
            record = defaults.Record();
        }
        record.firewallEnabled = c.firewall;
        SET_TEXT(record, gateway, c.gateway);
        SET_TEXT(record, serverAddress, c.server);
        SET_TEXT(record, ipList, c.ipList);
        std::string log = RunProgram(record);
        // Compares the full chain, so an extra, missing or misplaced rule fails the case; the
        // program's log is printed to show why.
        EXPECT_EQ(InputChain(), c.chain) << c.name << "\n" << log;
        if (c.logLine != nullptr) {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << c.name << "\n" << log;
        }
    }
}

}  // namespace
