// NetworkSettingsHelper: the address checks by table; the interface queries inside network
// namespaces of their own (veth pairs, one end renamed "eth0"), run in a child process that
// enters the namespace; the name servers from a resolver file under a scratch root; the VPN
// uptime from its shared-memory segment.
#include "common/system/NetworkSettingsHelper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/nimbrel/Nimbrel.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

template <size_t N>
void SetField(char (&field)[N], const char* text) {
    snprintf(field, N, "%s", text);
}

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A network namespace named for this process and test, deleted (with its links) at the end.
class Namespace {
public:
    Namespace() {
        static std::atomic<int> counter{0};
        name_ = "nsh" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        ok_ = Run("ip netns add " + name_);
    }
    ~Namespace() { Run("ip netns del " + name_); }

    bool Ok() const { return ok_; }
    // Runs "ip -n <name> <arguments>".
    bool Ip(const std::string& arguments) const { return Run("ip -n " + name_ + " " + arguments); }

    // A veth pair with its end renamed to link; the peer end is up.
    bool AddVeth(const std::string& link, const std::string& peer) const {
        return Ip("link add vtmp type veth peer name " + peer) &&
               Ip("link set vtmp name " + link) && Ip("link set " + peer + " up");
    }

    // "eth0" at 10.0.0.2/24 and up; with a default route via 10.0.0.1 when asked.
    bool AddEth0(bool defaultRoute) const {
        return AddVeth("eth0", "peer0") && Ip("link set eth0 address 02:11:22:aa:bb:cc") &&
               Ip("addr add 10.0.0.2/24 brd + dev eth0") && Ip("link set eth0 up") &&
               (!defaultRoute || Ip("route add default via 10.0.0.1"));
    }

    // Runs query in a child process inside the namespace and returns what it wrote into the
    // block (which starts as given).
    NetworkStatusBlock Query(const NetworkStatusBlock& start,
                             const std::function<void(NetworkStatusBlock&)>& query) const {
        NetworkStatusBlock result = start;
        int pipeFds[2];
        if (pipe(pipeFds) != 0) {
            ADD_FAILURE() << "pipe";
            return result;
        }
        pid_t child = fork();
        if (child == 0) {
            close(pipeFds[0]);
            int fd = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                _exit(2);
            }
            NetworkStatusBlock block = start;
            query(block);
            bool written = write(pipeFds[1], &block, sizeof block) == sizeof block;
            _exit(written ? 0 : 3);
        }
        close(pipeFds[1]);
        NetworkStatusBlock block;
        ssize_t got = read(pipeFds[0], &block, sizeof block);
        close(pipeFds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != static_cast<ssize_t>(sizeof block) || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            ADD_FAILURE() << "query child failed, status " << status;
            return result;
        }
        return block;
    }

    // The ppp address as the child found it, in the block's MAC field.
    std::string PppAddress() const {
        NetworkStatusBlock start;
        memset(&start, 0, sizeof start);
        SetField(start.mac, "unchanged");
        return Query(start,
                     [](NetworkStatusBlock& b) {
                         NetworkSettingsHelper::GetPppAddress(b.mac, sizeof b.mac);
                     })
            .mac;
    }

private:
    std::string name_;
    bool ok_ = false;
};

NetworkStatusBlock Blank() {
    NetworkStatusBlock block;
    memset(&block, 0, sizeof block);
    return block;
}

void QueryAll(NetworkStatusBlock& b) {
    NetworkSettingsHelper::GetInterfaceAddresses(b);
    NetworkSettingsHelper::GetDefaultGateway(b);
    NetworkSettingsHelper::GetLinkState(b);
}

TEST(NetworkSettingsHelperTest, QueriesOfAConfiguredEth0) {
    Namespace ns;
    ASSERT_TRUE(ns.Ok());
    ASSERT_TRUE(ns.AddEth0(true));
    // A default route of another table is not the gateway.
    ASSERT_TRUE(ns.Ip("route add default via 10.0.0.7 table 100"));
    // The carrier comes a moment after the link is up.
    ASSERT_TRUE(test_support::WaitUntil(
        [&ns] {
            return ns.Query(Blank(), NetworkSettingsHelper::GetLinkState).linkState ==
                   NetworkSettingsHelper::kLinkRunning;
        },
        60000));

    NetworkStatusBlock block = ns.Query(Blank(), QueryAll);
    EXPECT_STREQ("02:11:22:AA:BB:CC", block.mac);
    EXPECT_STREQ("10.0.0.2", block.ip);
    EXPECT_STREQ("255.255.255.0", block.netmask);
    EXPECT_STREQ("10.0.0.255", block.broadcast);
    EXPECT_STREQ("10.0.0.1", block.gateway);
    EXPECT_EQ(NetworkSettingsHelper::kLinkRunning, block.linkState);
}

TEST(NetworkSettingsHelperTest, GatewayFromADumpLongerThanTheBuffer) {
    Namespace ns;
    ASSERT_TRUE(ns.Ok());
    ASSERT_TRUE(ns.AddEth0(true));
    // Several reads' worth of routes, more than the 8 KB the query keeps: it neither waits for
    // the rest nor misses the default route.
    ScratchRoot scratch;
    const std::string batch = scratch.Make("/routes.batch");
    {
        std::ofstream out(batch);
        for (int i = 0; i < 600; ++i) {
            out << "route add 172." << 16 + i / 250 << "." << i % 250 << ".0/24 via 10.0.0."
                << 3 + i % 200 << "\n";
        }
    }
    ASSERT_TRUE(ns.Ip("-batch " + batch));
    NetworkStatusBlock block = ns.Query(Blank(), NetworkSettingsHelper::GetDefaultGateway);
    EXPECT_STREQ("10.0.0.1", block.gateway);
}

TEST(NetworkSettingsHelperTest, PlaceholdersStayWhereNothingIsFound) {
    Namespace ns;
    ASSERT_TRUE(ns.Ok());
    NetworkStatusBlock start = Blank();
    start.linkState = 77;
    // No eth0 at all: every query fails, the link state has no entry to read.
    NetworkStatusBlock block = ns.Query(start, QueryAll);
    EXPECT_STREQ("obtaining a MAC address", block.mac);
    EXPECT_STREQ("obtaining an ip address", block.ip);
    EXPECT_STREQ("obtaining a mask address", block.netmask);
    EXPECT_STREQ("obtaining a Bcast address", block.broadcast);
    EXPECT_STREQ("obtaining a gateway", block.gateway);
    EXPECT_EQ(77, block.linkState);

    // eth0 without a default route: addresses, but still no gateway.
    ASSERT_TRUE(ns.AddEth0(false));
    block = ns.Query(Blank(), QueryAll);
    EXPECT_STREQ("10.0.0.2", block.ip);
    EXPECT_STREQ("obtaining a gateway", block.gateway);
}

TEST(NetworkSettingsHelperTest, LinkStates) {
    Namespace ns;
    ASSERT_TRUE(ns.Ok());
    ASSERT_TRUE(ns.AddEth0(false));
    auto linkState = [&ns]() {
        NetworkStatusBlock start = Blank();
        start.linkState = 77;
        return ns.Query(start, NetworkSettingsHelper::GetLinkState).linkState;
    };
    // The kernel tells a carrier change a moment after the command (its link watch runs later on
    // a busy machine), so each state is waited for; one that never comes fails the wait.
    auto becomes = [&linkState](int expected) {
        int seen = -1;
        return test_support::WaitUntil(
                   [&] {
                       seen = linkState();
                       return seen == expected;
                   },
                   60000) ||
               (ADD_FAILURE() << "link state " << seen << ", expected " << expected, false);
    };
    EXPECT_TRUE(becomes(NetworkSettingsHelper::kLinkRunning));
    // Without its peer the link has no carrier: up, not running.
    ASSERT_TRUE(ns.Ip("link set peer0 down"));
    EXPECT_TRUE(becomes(NetworkSettingsHelper::kLinkUpNotRunning));
    ASSERT_TRUE(ns.Ip("link set eth0 down"));
    EXPECT_TRUE(becomes(NetworkSettingsHelper::kLinkDown));
    // Only the IPv4 entry counts: without the address the state stays as it was.
    ASSERT_TRUE(ns.Ip("addr flush dev eth0"));
    EXPECT_EQ(77, linkState());
}

TEST(NetworkSettingsHelperTest, PppAddressOnlyWhileUp) {
    Namespace ns;
    ASSERT_TRUE(ns.Ok());
    EXPECT_EQ("", ns.PppAddress());
    ASSERT_TRUE(ns.AddVeth("ppp0", "ppp0peer"));
    ASSERT_TRUE(ns.Ip("addr add 10.8.0.5/32 dev ppp0"));
    EXPECT_EQ("", ns.PppAddress());
    ASSERT_TRUE(ns.Ip("link set ppp0 up"));
    EXPECT_EQ("10.8.0.5", ns.PppAddress());
}

class ResolverFileTest : public ::testing::Test {
protected:
    NetworkStatusBlock Servers(const char* content) {
        if (content != nullptr) {
            std::ofstream(root_.Make("/etc/resolv.conf")) << content;
        }
        NetworkStatusBlock block = Blank();
        SetField(block.primaryDns, "old primary");
        SetField(block.secondaryDns, "old secondary");
        NetworkSettingsHelper::GetDnsServers(block);
        return block;
    }

    ScratchRoot root_;
};

TEST_F(ResolverFileTest, FirstTwoNameServers) {
    struct Case {
        const char* content;
        const char* primary;
        const char* secondary;
    } cases[] = {
        {"nameserver 192.168.1.1\nnameserver 8.8.8.8\nnameserver 1.1.1.1\n", "192.168.1.1",
         "8.8.8.8"},
        {"# one\nsearch local\nnameserver 10.0.0.1\n", "10.0.0.1", ""},
        {"nameserver fd00::1\nnameserver 9.9.9.9\n", "9.9.9.9", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        NetworkStatusBlock block = Servers(c.content);
        EXPECT_STREQ(c.primary, block.primaryDns) << c.content;
        EXPECT_STREQ(c.secondary, block.secondaryDns) << c.content;
    }
}

TEST_F(ResolverFileTest, UnreadableFileLeavesTheFields) {
    NetworkStatusBlock block = Servers(nullptr);
    EXPECT_STREQ("old primary", block.primaryDns);
    EXPECT_STREQ("old secondary", block.secondaryDns);
}

class VpnUptimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", ("nsh" + std::to_string(getpid()) + "_").c_str(), 1);
    }
    void TearDown() override {
        IpcSharedMemHandle handle = OpenIpcSharedMem("PPPD_UPTIME", 0);
        if (handle != 0) {
            DestroyIpcSharedMem(&handle);
        }
        unsetenv("PANEL_SHM_PREFIX");
    }

    void MakeSegment(size_t size, const void* bytes) {
        IpcSharedMemHandle handle = OpenIpcSharedMem("PPPD_UPTIME", size);
        ASSERT_NE(0, handle);
        void* address = nullptr;
        size_t mapped = 0;
        ASSERT_NE(0, RetreiveIpcSharedMemAddress(handle, &address, &mapped));
        memcpy(address, bytes, size);
        CloseIpcSharedMem(&handle);
    }
};

TEST_F(VpnUptimeTest, RawFourBytesOfTheSegment) {
    uint32_t out = 5;
    EXPECT_FALSE(NetworkSettingsHelper::GetVpnUptime(&out));
    EXPECT_EQ(5u, out);

    const uint8_t bytes[4] = {0x78, 0x56, 0x34, 0x12};
    MakeSegment(sizeof bytes, bytes);
    EXPECT_TRUE(NetworkSettingsHelper::GetVpnUptime(&out));
    EXPECT_EQ(0x12345678u, out);
    // Opened and closed on every call: a second read sees the same segment.
    EXPECT_TRUE(NetworkSettingsHelper::GetVpnUptime(&out));
}

TEST_F(VpnUptimeTest, TooSmallSegmentIsRefused) {
    const uint8_t bytes[2] = {1, 2};
    MakeSegment(sizeof bytes, bytes);
    uint32_t out = 5;
    EXPECT_FALSE(NetworkSettingsHelper::GetVpnUptime(&out));
    EXPECT_EQ(5u, out);
}

TEST(NetworkSettingsHelperTest, MacTexts) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"02:1a:2b:3c:4d:5e", true},
        {"00:11:22:33:44:55", true},
        {"AA:BB:CC:DD:EE:F0", true},
        {"ff:ff:ff:ff:ff:ff", false},   // all equal
        {"00:00:00:00:00:00", false},   // all equal
        {"01:1a:2b:3c:4d:5e", false},   // group address
        {"02:1a:2b:3c:4d:5e0", false},  // three-digit last value
        {"02:1a:2b:3c:4d", false},
        {"02-1a-2b-3c-4d-5e", false},
        {"02:1a:2b:3c:4d:5g", false},
        {"", false},
        // The scan pattern alone takes these: spaces, signs and one-digit values.
        {" 2:1a:2b:3c:4d:5e", false},
        {"-2:1a:2b:3c:4d:5e", false},
        {"02:1a:2b:3c:4d: 5e", false},
        {"2:1a:2b:3c:4d:5e0", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, NetworkSettingsHelper::IsValidMac(c.text)) << c.text;
        uint8_t mac[6] = {9, 9, 9, 9, 9, 9};
        EXPECT_EQ(c.valid, NetworkSettingsHelper::ParseMac(c.text, mac)) << c.text;
        if (!c.valid) {
            EXPECT_EQ(9, mac[0]) << c.text;
        }
    }
    uint8_t mac[6] = {};
    ASSERT_TRUE(NetworkSettingsHelper::ParseMac("AA:BB:CC:DD:EE:F0", mac));
    char text[18];
    ASSERT_TRUE(NetworkSettingsHelper::FormatMac(mac, text, sizeof text));
    EXPECT_STREQ("aa:bb:cc:dd:ee:f0", text);
}

TEST(NetworkSettingsHelperTest, FormatMacRefusals) {
    const uint8_t equal[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const uint8_t group[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    const uint8_t good[6] = {0x00, 0x0a, 0x03, 0x04, 0x05, 0x06};
    char text[18] = "untouched";
    EXPECT_FALSE(NetworkSettingsHelper::FormatMac(equal, text, sizeof text));
    EXPECT_FALSE(NetworkSettingsHelper::FormatMac(group, text, sizeof text));
    EXPECT_STREQ("untouched", text);
    // A buffer without room for the terminator cuts the text.
    EXPECT_FALSE(NetworkSettingsHelper::FormatMac(good, text, 17));
    EXPECT_TRUE(NetworkSettingsHelper::FormatMac(good, text, sizeof text));
    EXPECT_STREQ("00:0a:03:04:05:06", text);
}

TEST(NetworkSettingsHelperTest, Ipv4Texts) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"0.0.0.0", true},
        {"255.255.255.255", true},
        {"192.168.1.10", true},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.", false},
        {".1.2.3", false},
        {"1..2.3", false},
        {"1.2.3.4 ", false},
        {" 1.2.3.4", false},
        {"+1.2.3.4", false},
        {"1.2.3.-4", false},
        {"1.2.3.1000", false},
        {"01.2.3.4", false},  // octal to inet_aton
        {"10.1.2.0/24", false},
        {"a.b.c.d", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.valid, NetworkSettingsHelper::IsValidIpv4(c.text)) << c.text;
    }
    EXPECT_FALSE(NetworkSettingsHelper::IsValidIpv4(nullptr));
}

}  // namespace
