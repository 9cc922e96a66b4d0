// The files the configuration program rewrites: each is put in place whole, so a link planted at
// its path is replaced and whatever it pointed to stays as it was (the program run whole against a
// real broker), and a file that cannot be written keeps its old contents and says so.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "storage/NetworkSettingsStorage.h"
#include "sysconfig/InterfaceCommands.h"
#include "sysconfig/NetworkSettingsHandler.h"
#include "sysconfig/TimeSettingsHandler.h"
#include "sysconfig/VpnClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;

// Checks from two sides that output files are replaced as a whole. The first test stores settings,
// plants links at the output paths, runs the real program and steers it with broker messages, then
// looks at the links' targets, the files and their folders. Settings and links must be in place
// before the start, and messages are sent after the program is ready. The second test calls the
// writing functions in its own process: it writes old contents, lowers the file size limit and
// expects the new writes to fail with the old text intact.
const uint8_t kMac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t kUuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

class WrittenFilesProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        // Subscribed before the program starts, so the request it sends on connecting is not
        // missed; StartReady waits for that message.
        rtsp_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"users/list/retrieve/rtsp"});
        ASSERT_TRUE(rtsp_->Start());
        WriteDeviceData("Lobby", kMac, kUuid);
    }
    void TearDown() override {
        // Reached also when an assertion ended the test before its own Stop, so no program is left
        // running.
        program_.Kill();
        SystemHelper::WriteDeviceData(nullptr);
        SetSystemReady(false);
    }
    void StartReady() {
        program_.Start(root_.Root().Path() + "/marlisk.log",
                       MarliskEnvironment(root_, shm_, broker_.Port()));
        ASSERT_TRUE(WaitUntil([&] { return IsMarker(ReadyMarker(shm_)); }, 60000))
            << program_.Output();
        // Asked for once connected: the subscriptions stand.
        ASSERT_TRUE(rtsp_->WaitFor(1)) << program_.Output();
    }
    // A link at the device path to a file of the test's own, outside every folder the program
    // writes; its path.
    std::string PlantLink(const std::string& devicePath) {
        // The device path is repeated below "elsewhere", so /var/run/vpnroute gets the target
        // elsewhere/var/run/vpnroute and no two links share one.
        const std::string target = root_.Root().Path() + "/elsewhere" + devicePath;
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::ofstream(target) << kUntouched;
        const std::string link = root_.Path(devicePath);
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        // Throws if something already stands at the path, so links have to be planted before the
        // program has written there.
        std::filesystem::create_symlink(target, link);
        return target;
    }
    // lstat looks at the entry itself. With stat, a surviving link to a regular file would pass
    // for a plain file.
    bool IsPlainFile(const std::string& devicePath) {
        struct stat st {};
        return lstat(root_.Path(devicePath).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }

    static constexpr const char* kUntouched = "broker passwords: keep me";
    RecordedRoot root_;
    // Members are initialised in the order they are declared, so this has to stay above shmEnv_,
    // which takes its value from it.
    std::string shm_ = UniqueShmPrefix();
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
    TestBroker broker_;
    std::unique_ptr<TestSubscriber> rtsp_;
    // Declared last and so destroyed first, while the broker and the root still exist.
    MarliskProcess program_;
};

TEST_F(WrittenFilesProgramTest, ALinkAtAWrittenPathIsReplacedAndItsTargetStaysAsItWas) {
    // The VPN on towards a dotted quad: its files are written at start-up too.
    NetworkSettingsRecord record;
    {
        NetworkSettingsStorage store(false);
        store.Load();
        record = store.Record();
        record.vpnEnabled = 1;
        // With DHCP off the addresses come from the record, so resolv.conf is expected to name the
        // primaryDNS set below.
        record.dhcpEnabled = 0;
        SET_TEXT(record, serverAddress, "10.9.0.1");
        SET_TEXT(record, user, "panel");
        SET_TEXT(record, password, "secret");
        SET_TEXT(record, primaryDNS, "192.168.1.1");
        store.Record() = record;
        ASSERT_EQ(store.Store(), 1);
    }
    struct Written {
        const char* path;
        const char* starts;  // what the program writes there
    };
    // The texts are beginnings, not whole contents. TZif2 is how a version 2 time zone file
    // starts: the format's magic and the version digit.
    const std::vector<Written> atStart = {
        {"/var/run/resolv.conf", "nameserver 192.168.1.1\n"},
        {"/storage0/interfaces.eth0", "auto eth0\n"},
        {"/storage0/zoneinfo/localtime", "TZif2"},
        {"/var/run/vpnroute", "10.9.0.1"},
        {"/var/run/xl2tpd/xl2tpd.conf", "[global]\n"},
        {"/var/run/xl2tpd/options.l2tpd", "noauth\n"},
        {"/var/run/xl2tpd/chap-secrets", "panel * secret *"},
    };
    // Written once the custom clock is switched on and set.
    const std::vector<Written> later = {
        {"/var/custom.ntpservice", "customDateTime"},
        {"/storage0/zoneinfo/customDateTime", ""},
    };
    // Filled from atStart and then from later, the same order in which "all" is put together
    // below, so targets[i] belongs to all[i].
    std::vector<std::string> targets;
    for (const Written& w : atStart) {
        targets.push_back(PlantLink(w.path));
    }
    for (const Written& w : later) {
        targets.push_back(PlantLink(w.path));
    }

    StartReady();
    ASSERT_TRUE(broker_.Publish(
        "settings/time/get",
        R"({"timezone":0,"dayStart":0,"nightStart":0,"ntpPool":"","customDateTimeEnabled":true})"));
    // The marker file shows that the custom clock is on. The time is sent after that, since the
    // two messages build on one another.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(root_.Path("/var/custom.ntpservice")) == "customDateTime"; }, 60000))
        << program_.Output();
    ASSERT_TRUE(broker_.Publish(
        "datetime/current/set",
        R"({"username":"admin","interface":2,"settings":{"customDateTime":1500000000}})"));
    ASSERT_TRUE(program_.WaitLog("[I] Set custom date time: 1500000000")) << program_.Output();

    std::vector<Written> all = atStart;
    all.insert(all.end(), later.begin(), later.end());
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].path);
        EXPECT_EQ(ReadText(targets[i]), kUntouched);
        EXPECT_TRUE(IsPlainFile(all[i].path));
        // rfind from position 0 can match at the very start alone, which makes this a "begins
        // with" test. An empty beginning matches any text, even that of a missing file.
        EXPECT_EQ(ReadText(root_.Path(all[i].path)).rfind(all[i].starts, 0), 0u)
            << ReadText(root_.Path(all[i].path));
    }
    // The row for this file has an empty beginning, so its length is checked instead: four bytes,
    // where 1500000000 written as text would take ten.
    EXPECT_EQ(ReadText(root_.Path("/storage0/zoneinfo/customDateTime")).size(), 4u);
    // Nothing of the temporary copies is left beside the files.
    for (const char* folder : {"/var/run", "/var/run/xl2tpd", "/storage0", "/storage0/zoneinfo"}) {
        for (const auto& entry : std::filesystem::directory_iterator(root_.Path(folder))) {
            const std::string name = entry.path().filename().string();
            for (const Written& w : all) {
                // The added dot picks out leftovers and spares the file itself: "vpnroute."
                // matches a name like vpnroute.tmp but not vpnroute.
                const std::string base = std::filesystem::path(w.path).filename().string() + ".";
                EXPECT_NE(name.rfind(base, 0), 0u) << name;
            }
        }
    }
    EXPECT_EQ(program_.Stop(), 0) << program_.Output();
}

// A write that fails midway (the file size limit stands in for a disk that fills up).
TEST(WrittenFilesTest, AFileThatCannotBeWrittenKeepsItsOldContentsAndSaysSo) {
    RecordedRoot root;
    CountingClock clock;
    LogCapture log;
    std::filesystem::create_directories(root.Path("/storage0/zoneinfo"));
    InterfaceConfig dhcp{};
    dhcp.dhcpEnabled = 1;
    dhcp.mtu = 1500;
    InterfaceConfig fixed = dhcp;
    fixed.dhcpEnabled = 0;
    fixed.mtu = 1400;
    NetworkSettingsRecord vpn{};
    vpn.vpnEnabled = 1;
    SET_TEXT(vpn, serverAddress, "10.9.0.1");
    SET_TEXT(vpn, user, "panel");
    SET_TEXT(vpn, password, "secret");
    SET_TEXT(vpn, primaryDNS, "10.0.0.1");
    NetworkSettingsRecord other = vpn;
    SET_TEXT(other, serverAddress, "10.9.0.2");
    SET_TEXT(other, primaryDNS, "10.0.0.2");
    // The old and new settings of a row must lead to different texts, or an unchanged file would
    // prove nothing. Hence the other MTU and DHCP flag, the other time zone offset, and the other
    // server and DNS addresses.
    struct Case {
        const char* path;
        std::function<bool()> writeOld;
        std::function<bool()> writeNew;
        const char* line;  // null: the caller's to write
    } cases[] = {
        // WriteInterface gives no result: its line and the file tell.
        {"/storage0/interfaces.eth0", [&] { return WriteInterface("eth0", dhcp, nullptr), true; },
         [&] { return WriteInterface("eth0", fixed, "02:11:22:33:44:55"), false; },
         "[E] WriteInterface '/storage0/interfaces.eth0', error"},
        {"/storage0/zoneinfo/localtime", [] { return TimeSettingsHandler::SetupTimeZone(0); },
         [] { return TimeSettingsHandler::SetupTimeZone(-36000); },
         "[E] SetupTimeZone '/storage0/zoneinfo/localtime', error"},
        {"/var/run/resolv.conf", [&] { return NetworkSettingsHandler::WriteResolvConf(vpn); },
         [&] { return NetworkSettingsHandler::WriteResolvConf(other); }, nullptr},
        {"/var/run/xl2tpd/xl2tpd.conf", [&] { return WriteVpnConfig(vpn); },
         [&] { return WriteVpnConfig(other); },
         "[E] WriteTextFile '/var/run/xl2tpd/xl2tpd.conf', error"},
    };
    // The old contents are written for all rows first, because the limit set below holds for the
    // whole process and would stop these writes too.
    for (const Case& c : cases) {
        ASSERT_TRUE(c.writeOld()) << c.path;
    }
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with
    // EFBIG, an error the functions can report.
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string old = ReadText(root.Path(c.path));
        // Makes sure this kind of file is longer than the limit. A text of 16 bytes or fewer would
        // be written whole and no failure would be tested.
        ASSERT_GT(old.size(), 16u);
        EXPECT_FALSE(c.writeNew());
        EXPECT_EQ(ReadText(root.Path(c.path)), old);
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Contains(c.line)) << ::testing::PrintToString(log.Lines());
        }
    }
    // Limit and signal handling belong to the process, so tests that run after this one would
    // inherit them.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
}

}  // namespace
