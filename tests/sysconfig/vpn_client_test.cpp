// The L2TP client's files, route, start and stop, recorded, with a clock that only counts.
#include "sysconfig/VpnClient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/LogCapture.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

// Calls the VPN functions directly on a settings record and compares what they leave behind: file
// texts, modes, recorded commands, sleeps and log lines. The fixture's constructor fills the
// record with a working setup, and a test changes the fields it is about before the call. Device
// paths are mapped below a root of the test's own, so a path in an expectation is the device's
// while the file read lies under that root. Commands and sleeps pile up over a test, which is why
// some tests clear the commands between two steps.
class VpnClientTest : public ::testing::Test {
protected:
    VpnClientTest() {
        record_.vpnEnabled = 1;
        SET_TEXT(record_, user, "panel");
        SET_TEXT(record_, password, "secret");
        SET_TEXT(record_, serverAddress, "10.9.0.1");
        SET_TEXT(record_, gateway, "192.168.1.1");
        record_.lcpEchoInterval = 30;
        record_.lcpEchoFailure = 4;
    }
    std::string File(const char* devicePath) { return ReadText(root_.Path(devicePath)); }
    // A failed stat leaves the zeroed struct, so a missing file reads as mode 0 and fails the
    // comparison instead of giving a random value.
    unsigned Mode(const char* devicePath) {
        struct stat st {};
        stat(root_.Path(devicePath).c_str(), &st);
        return st.st_mode & 0777;
    }

    RecordedRoot root_;
    CountingClock clock_;
    LogCapture log_;
    NetworkSettingsRecord record_{};
};

TEST_F(VpnClientTest, StartWritesTheThreeFilesAndStartsTheDaemon) {
    ASSERT_TRUE(StartVpn(record_));
    EXPECT_EQ(File("/var/run/xl2tpd/xl2tpd.conf"),
              "[global]\nauth file = /var/run/xl2tpd/chap-secrets\n\n[lac client]\nlns = "
              "10.9.0.1\nredial = yes\nredial timeout = 15\nrequire authentication = no\nname = "
              "panel\npppoptfile = /var/run/xl2tpd/options.l2tpd\nautodial = yes");
    EXPECT_EQ(File("/var/run/xl2tpd/options.l2tpd"),
              "noauth\ndefaultroute\nreplacedefaultroute\nlcp-echo-interval 30\nlcp-echo-failure "
              "4\nusepeerdns");
    EXPECT_EQ(File("/var/run/xl2tpd/chap-secrets"), "panel * secret *");
    // With -D xl2tpd stays in the foreground, so the trailing & is what lets the command return
    // while the daemon runs.
    EXPECT_EQ(root_.Commands(), (Lines{"/usr/bin/Xl2tpd -D -c /var/run/xl2tpd/xl2tpd.conf &"}));
    // The secrets file holds the password in plain text, hence a folder and files that nobody but
    // the owner can open.
    EXPECT_EQ(Mode("/var/run/xl2tpd"), 0700u);
    for (const char* file : {"/var/run/xl2tpd/xl2tpd.conf", "/var/run/xl2tpd/options.l2tpd",
                             "/var/run/xl2tpd/chap-secrets"}) {
        EXPECT_EQ(Mode(file), 0600u) << file;
    }

    // A second start finds the files already there. The comparison is with the whole text, so
    // appending to the old file would fail as surely as a missing require-mppe-128.
    record_.mppeEnabled = 1;
    ASSERT_TRUE(StartVpn(record_));
    EXPECT_EQ(File("/var/run/xl2tpd/options.l2tpd"),
              "noauth\ndefaultroute\nreplacedefaultroute\nlcp-echo-interval 30\nlcp-echo-failure "
              "4\nusepeerdns\nrequire-mppe-128");
}

TEST_F(VpnClientTest, OffStartsNothing) {
    record_.vpnEnabled = 0;
    // A VPN that is switched off counts as success: false is kept for a start that was wanted and
    // failed.
    EXPECT_TRUE(StartVpn(record_));
    EXPECT_TRUE(root_.Commands().empty());
    // A stream that could not open its file is not good, so this checks that the file is absent.
    EXPECT_FALSE(std::ifstream(root_.Path("/var/run/xl2tpd/chap-secrets")).good());
}

TEST_F(VpnClientTest, SecretsWithBlanksQuotesOrCommentsAreQuoted) {
    // In a pppd secrets file blanks separate the words and # begins a comment, so such values need
    // quotes. User and password are judged separately: in the first row panel stays bare beside
    // the quoted password. Inside the quotes a backslash goes before a quote or a backslash, so
    // a\b is written as a\\b, while a tab stays as it is.
    struct Case {
        const char* user;
        const char* password;
        const char* secrets;
    } cases[] = {
        {"panel", "se cret", R"(panel * "se cret" *)"},
        {"pa\"nel", "a\\b", R"("pa\"nel" * "a\\b" *)"},
        {"#panel", "pw#1", R"("#panel" * "pw#1" *)"},
        {"panel", "tab\tx", "panel * \"tab\tx\" *"},
    };
    for (const Case& c : cases) {
        SET_TEXT(record_, user, c.user);
        SET_TEXT(record_, password, c.password);
        ASSERT_TRUE(StartVpn(record_)) << c.user;
        EXPECT_EQ(File("/var/run/xl2tpd/chap-secrets"), c.secrets);
    }
}

TEST_F(VpnClientTest, LineBreaksInUserPasswordOrServerWriteNothing) {
    // The written files are read line by line, so a break in a value would add a setting of its
    // own, such as the second "name =" line in the first row.
    struct Case {
        const char* field;
        std::string text;
    } cases[] = {
        {"user", "panel\nname = root"},
        {"password", "secret\r\nx"},
        {"server", "10.9.0.1\nredial = no"},
        {"user", std::string(64, 'u')},  // no terminator inside the field
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the bad value of one row from causing the refusal of
        // the next.
        NetworkSettingsRecord record = record_;
        char* field = std::string(c.field) == "user"       ? record.user
                      : std::string(c.field) == "password" ? record.password
                                                           : record.serverAddress;
        // memcpy brings no terminator along, so the zeros end the shorter texts; the row of 64
        // letters overwrites them all and leaves the field without an end.
        memset(field, 0, 64);
        memcpy(field, c.text.data(), std::min<size_t>(c.text.size(), 64));
        log_.Clear();
        EXPECT_FALSE(StartVpn(record)) << c.field;
        EXPECT_EQ(log_.Lines().size(), 1u) << c.field;
    }
    EXPECT_TRUE(root_.Commands().empty());
    EXPECT_FALSE(std::ifstream(root_.Path("/var/run/xl2tpd/xl2tpd.conf")).good());
}

TEST_F(VpnClientTest, UnwritableConfigFolderFailsSilently) {
    // A 64-byte field cannot overflow a file text; a folder that cannot be made fails the start.
    std::filesystem::remove_all(root_.Root().Path() + "/var/run");
    // A plain file where the folder should be stops the creation of /var/run/xl2tpd even for root,
    // whom permission bits would not hold back.
    std::ofstream(root_.Root().Path() + "/var/run");
    EXPECT_FALSE(StartVpn(record_));
    EXPECT_TRUE(root_.Commands().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(VpnClientTest, DaemonThatDoesNotStartIsLogged) {
    root_.FailCommand("/usr/bin/Xl2tpd -D -c /var/run/xl2tpd/xl2tpd.conf &");
    EXPECT_FALSE(StartVpn(record_));
    EXPECT_TRUE(log_.WaitFor("[E] Couldn't start xl2tpd!"));
}

TEST_F(VpnClientTest, RouteGoesThroughTheRecordGatewayBetweenDottedQuadsOnly) {
    SetupVpnRoute(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"route add -host 10.9.0.1 gw 192.168.1.1 dev eth0"}));
    EXPECT_TRUE(
        log_.WaitFor("[C] Setup vpn route: `route add -host 10.9.0.1 gw 192.168.1.1 dev eth0`..."));

    // Three calls that must add no route follow. The server is put back before the gateway is
    // emptied, and the gateway before the flag goes off, so each call has one reason to be
    // skipped.
    root_.ClearCommands();
    SET_TEXT(record_, serverAddress, "vpn.example");
    SetupVpnRoute(record_);
    SET_TEXT(record_, serverAddress, "10.9.0.1");
    SET_TEXT(record_, gateway, "");
    SetupVpnRoute(record_);
    record_.vpnEnabled = 0;
    SET_TEXT(record_, gateway, "192.168.1.1");
    SetupVpnRoute(record_);
    EXPECT_TRUE(root_.Commands().empty());
}

TEST_F(VpnClientTest, RouteFileFollowsTheVpnFlag) {
    SaveVpnRoute(record_);
    EXPECT_EQ(File("/var/run/vpnroute"), "10.9.0.1");
    // Switching off must remove the file written just above, not merely skip writing it.
    record_.vpnEnabled = 0;
    SaveVpnRoute(record_);
    EXPECT_FALSE(std::ifstream(root_.Path("/var/run/vpnroute")).good());
}

TEST_F(VpnClientTest, StopKillsBothDaemonsAndWaitsOnlyWhenThereIsSomethingToWaitFor) {
    // The kill commands are expected although the VPN is off in the record, so stopping does not
    // depend on the flag.
    record_.vpnEnabled = 0;
    EXPECT_FALSE(StopVpn(record_));
    EXPECT_EQ(root_.Commands(), (Lines{"killall Xl2tpd", "killall pppd"}));
    EXPECT_TRUE(clock_.Sleeps().empty());

    // The daemon's pid file stays: it is killed hard and the file removed.
    root_.ClearCommands();
    std::ofstream(root_.Path("/var/run/xl2tpd.pid")) << "77\n";
    EXPECT_FALSE(StopVpn(record_));
    EXPECT_EQ(root_.Commands(), (Lines{"killall Xl2tpd", "killall pppd", "killall -9 Xl2tpd",
                                       "rm /var/run/xl2tpd.pid"}));
    EXPECT_EQ(clock_.Sleeps(), (std::vector<uint32_t>{2000}));
}

TEST_F(VpnClientTest, StopGivesUpOnALingeringPppLinkAfterAboutTenSeconds) {
    std::ofstream(root_.Path("/var/run/ppp0.pid")) << "88\n";
    // Nothing removes ppp0.pid, so the wait runs to its limit and StopVpn returns true, where it
    // returned false without a lingering link. The first sleep is 2000 ms and the later ones 1000
    // ms: ten of those give 12000, eleven give 13000, the two bounds checked below.
    uint32_t start = clock_.NowMs();
    EXPECT_TRUE(StopVpn(record_));
    uint32_t waited = clock_.NowMs() - start;
    EXPECT_GE(waited, 2000u + 10000u);
    EXPECT_LE(waited, 2000u + 11000u);
    std::vector<uint32_t> sleeps = clock_.Sleeps();
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), 2000u);
    for (size_t i = 1; i < sleeps.size(); ++i) {
        EXPECT_EQ(sleeps[i], 1000u);
    }
}

}  // namespace
