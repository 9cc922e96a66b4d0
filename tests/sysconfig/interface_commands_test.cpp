// Interface files, taking an interface down and VLAN interfaces up and down, recorded.
#include "sysconfig/InterfaceCommands.h"

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

// Builds a zeroed record and fills in the fields the tests use; an empty string stands for a field
// that is not set. The number matters to the VLAN tests and stays 0 for a plain interface.
InterfaceConfig Config(bool dhcp, const char* ip, const char* netmask, const char* broadcast,
                       const char* gateway, uint16_t mtu, int32_t number = 0) {
    InterfaceConfig c{};
    c.dhcpEnabled = dhcp;
    c.number = number;
    SetText(c.ip, sizeof c.ip, ip);
    SetText(c.netmask, sizeof c.netmask, netmask);
    SetText(c.broadcast, sizeof c.broadcast, broadcast);
    SetText(c.gateway, sizeof c.gateway, gateway);
    c.mtu = mtu;
    return c;
}

class InterfaceCommandsTest : public ::testing::Test {
protected:
    RecordedRoot root_;
    CountingClock clock_;
    LogCapture log_;
};

// Each expected text is compared whole, so the order of the lines counts as well. A null and an
// empty MAC both leave out the hwaddress line, and the empty gateway of the last case leaves out
// its own line.
TEST_F(InterfaceCommandsTest, InterfaceFileCases) {
    struct Case {
        InterfaceConfig config;
        const char* mac;
        const char* file;
    } cases[] = {
        {Config(false, "192.168.1.10", "255.255.255.0", "192.168.1.255", "192.168.1.1", 1500),
         "02:11:22:33:44:55",
         "auto eth0\niface eth0 inet static\naddress 192.168.1.10\nnetmask 255.255.255.0\n"
         "broadcast 192.168.1.255\ngateway 192.168.1.1\nmtu 1500\nhwaddress ether "
         "02:11:22:33:44:55\n"},
        // An invalid netmask drops the three address lines, not the gateway or the MTU.
        {Config(false, "192.168.1.10", "255.255.255", "192.168.1.255", "192.168.1.1", 1400),
         nullptr, "auto eth0\niface eth0 inet static\ngateway 192.168.1.1\nmtu 1400\n"},
        // DHCP keeps the stored static address lines.
        {Config(true, "192.168.1.10", "255.255.255.0", "192.168.1.255", "", 576), "",
         "auto eth0\niface eth0 inet dhcp\naddress 192.168.1.10\nnetmask 255.255.255.0\n"
         "broadcast 192.168.1.255\nmtu 576\n"},
    };
    for (const Case& c : cases) {
        // Every case writes the same path. The second text is shorter than the first, so the
        // comparison would also catch old content left at the end of the file.
        WriteInterface("eth0", c.config, c.mac);
        EXPECT_EQ(ReadText(root_.Path("/storage0/interfaces.eth0")), c.file);
    }
    EXPECT_TRUE(root_.Commands().empty());
}

TEST_F(InterfaceCommandsTest, UnwritableInterfaceFileIsLogged) {
    // The folder is missing under a file of that name.
    std::filesystem::remove_all(root_.Root().Path() + "/storage0");
    // With a regular file in the folder's place, opening a path below it fails for root too, which
    // removed write permissions would not achieve.
    std::ofstream(root_.Root().Path() + "/storage0");
    WriteInterface("eth0", Config(true, "", "", "", "", 1500), nullptr);
    EXPECT_TRUE(log_.WaitFor("[E] WriteInterface '/storage0/interfaces.eth0', error"));
}

// The missing pid file means no DHCP client to deal with: no release, no kill and no sleep.
// ifplugd is stopped before ifdown because the running daemon could bring the interface up again.
TEST_F(InterfaceCommandsTest, DownWithoutPidFileStopsPlugAndInterfaceOnly) {
    DownInterface("eth0");
    EXPECT_EQ(root_.Commands(), (Lines{"/usr/sbin/ifplugd -i eth0 -k",
                                       "ifdown -f -i /storage0/interfaces.eth0 eth0"}));
    // The log joins both commands with a semicolon in a single line, while the record holds them
    // as two entries.
    EXPECT_EQ(log_.Lines(), (Lines{"[C] Down interface: `/usr/sbin/ifplugd -i eth0 -k;ifdown -f -i "
                                   "/storage0/interfaces.eth0 eth0`..."}));
    EXPECT_TRUE(clock_.Sleeps().empty());
}

// The release comes first, while the interface is still up, because dhclient has to send its
// message through it. The kill and the removal of the pid file follow once the interface is down.
TEST_F(InterfaceCommandsTest, DownWithPidFileReleasesAndKillsTheClient) {
    std::ofstream(root_.Path("/var/run/dhclient.eth0.pid")) << "4321\n";
    DownInterface("eth0");
    // The recorded kill carries the number read from the file, whereas the log line shows the
    // shell form with "cat".
    EXPECT_EQ(root_.Commands(), (Lines{"dhclient -r eth0", "/usr/sbin/ifplugd -i eth0 -k",
                                       "ifdown -f -i /storage0/interfaces.eth0 eth0", "kill 4321",
                                       "rm -f /var/run/dhclient.eth0.pid"}));
    EXPECT_TRUE(log_.WaitFor("[C] Attempt dhcp release: `dhclient -r eth0`..."));
    EXPECT_TRUE(
        log_.WaitFor("[C] Attempt to kill dhcp: `kill $(cat /var/run/dhclient.eth0.pid)`..."));
    EXPECT_EQ(clock_.Sleeps(), (std::vector<uint32_t>{1000}));
}

TEST_F(InterfaceCommandsTest, PidFileThatIsNoPidKillsNothing) {
    // The contents are empty, zero, negative, two numbers, a number followed by shell text, and a
    // number beyond 32 bits. Zero and -1 matter most: kill would take them as the caller's process
    // group and as every process it may signal.
    for (const char* content : {"", "0\n", "-1\n", "12 34\n", "1; reboot\n", "99999999999\n"}) {
        root_.ClearCommands();
        std::ofstream(root_.Path("/var/run/dhclient.eth0.pid")) << content;
        DownInterface("eth0");
        for (const std::string& line : root_.Commands()) {
            // rfind with position 0 can match at the start of the line alone, so a result of 0
            // means the line begins with "kill".
            EXPECT_NE(line.rfind("kill", 0), 0u) << '"' << content << "\": " << line;
        }
        // The pid file is removed even when its content was rejected.
        EXPECT_EQ(root_.Commands().back(), "rm -f /var/run/dhclient.eth0.pid") << content;
    }
}

TEST_F(InterfaceCommandsTest, VlanUpAndDown) {
    // Number 10 on eth0 gives the name eth0.10, which the interface file and the ifplugd command
    // share. vconfig has to run first, as it creates the interface that ifplugd then watches.
    SetupVlanInterface("eth0",
                       Config(false, "10.10.0.2", "255.255.255.0", "10.10.0.255", "", 1500, 10));
    EXPECT_EQ(root_.Commands(),
              (Lines{"vconfig add eth0 10",
                     "/usr/sbin/ifplugd -i eth0.10 -u1 -d1 -t1 -l -a -q -m ethtool"}));
    EXPECT_EQ(ReadText(root_.Path("/storage0/interfaces.eth0.10")),
              "auto eth0.10\niface eth0.10 inet static\naddress 10.10.0.2\nnetmask "
              "255.255.255.0\nbroadcast 10.10.0.255\nmtu 1500\n");
    EXPECT_EQ(log_.Lines(),
              (Lines{"[C] Setup vlan iface: `vconfig add eth0 10`...",
                     "[C] Up interface: `/usr/sbin/ifplugd -i eth0.10 -u1 -d1 -t1 -l -a -q -m "
                     "ethtool`..."}));

    root_.ClearCommands();
    // Nothing under /proc/net/vlan in the recorded root names eth0.10 at this point, so vconfig is
    // the single command.
    RemoveVlanInterface("eth0", 10);
    EXPECT_EQ(root_.Commands(), (Lines{"vconfig rem eth0.10"}));

    // While the kernel lists the VLAN it is taken down first.
    root_.ClearCommands();
    // An empty file is enough here: its presence decides, not its content.
    std::ofstream(root_.Path("/proc/net/vlan/eth0.10"));
    RemoveVlanInterface("eth0", 10);
    EXPECT_EQ(root_.Commands(),
              (Lines{"/usr/sbin/ifplugd -i eth0.10 -k",
                     "ifdown -f -i /storage0/interfaces.eth0.10 eth0.10", "vconfig rem eth0.10"}));
}

// An older record may hold such a number: set up, it is named in an error line, and nothing runs.
TEST_F(InterfaceCommandsTest, VlanNumbersOutsideTheRangeDoNothing) {
    Lines expected;
    // 0 and 4095 lie directly outside the two ends of the range; the others cover negative numbers
    // and one that would become 0 if cut to 16 bits.
    for (int32_t number : {0, -1, 4095, 65536, INT32_MIN}) {
        SetupVlanInterface("eth0", Config(true, "", "", "", "", 1500, number));
        // Removal with such a number is silent, which is why the loop expects one line per number
        // and not two.
        RemoveVlanInterface("eth0", number);
        // The number is logged as unsigned, so -1 is expected as 4294967295.
        expected.push_back("[E] SetupVlanInterface. VLAN number " +
                           std::to_string(static_cast<unsigned>(number)) + " outside 1..4094");
    }
    EXPECT_TRUE(root_.Commands().empty());
    EXPECT_EQ(log_.Lines(), expected);
    // 4094 is the highest number accepted, so the limit itself still runs its command.
    SetupVlanInterface("eth0", Config(true, "", "", "", "", 1500, 4094));
    EXPECT_EQ(root_.Commands().front(), "vconfig add eth0 4094");
}

}  // namespace
