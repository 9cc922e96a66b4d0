// The system log daemon's restarts and the remote syslog settings taken into the main record.
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "sysconfig/SyslogSettings.h"

#include <gtest/gtest.h>

#include "shared/settings/SyslogSettingsModel.h"
#include "storage/SettingsStorage.h"
#include "tests/support/LogCapture.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

class SyslogSettingsTest : public ::testing::Test {
protected:
    // The size of the running daemon is remembered outside this object and would carry over from
    // test to test, where an equal size starts nothing. Hence the reset at both ends.
    SyslogSettingsTest() { ResetSyslogdSize(); }
    ~SyslogSettingsTest() override { ResetSyslogdSize(); }
    RecordedRoot root_;
    CountingClock clock_;
    LogCapture log_;
};

TEST_F(SyslogSettingsTest, NewSizeRestartsTheDaemonSameSizeDoesNothing) {
    StartSyslogd(100);
    EXPECT_EQ(root_.Commands(),
              (Lines{"killall syslogd", "mkdir -p /storage0/log",
                     "/sbin/syslogd -O /storage0/log/messages -s 12 -b 7 -S -m 0 &"}));
    EXPECT_EQ(log_.Lines(), (Lines{"[C] start syslogd, size:100"}));
    // The 100 ms are the pause that the killed daemon gets. The clock only notes them, so the test
    // doesn't really sleep.
    EXPECT_EQ(clock_.Sleeps(), (std::vector<uint32_t>{100}));

    root_.ClearCommands();
    // The same size again must not even kill the daemon, as each restart would interrupt logging
    // for no gain.
    StartSyslogd(100);
    EXPECT_TRUE(root_.Commands().empty());
    // 4096 / 8 = 512 for each file.
    StartSyslogd(4096);
    EXPECT_EQ(root_.Commands().back(),
              "/sbin/syslogd -O /storage0/log/messages -s 512 -b 7 -S -m 0 &");
}

TEST_F(SyslogSettingsTest, ZeroAtStartStartsNoDaemon) {
    StartSyslogd(0);
    // Not even the killall is run, so a size of zero leaves everything as it was.
    EXPECT_TRUE(root_.Commands().empty());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(SyslogSettingsTest, PidFileThatStaysIsKilledHardAndRemoved) {
    // Commands are only recorded here, so the pid file survives the first killall just as it would
    // with a daemon that ignores the signal.
    std::ofstream(root_.Path("/var/run/syslogd.pid")) << "55\n";
    StartSyslogd(1024);
    // The order counts: the polite kill first, then the hard one, then the leftover pid file is
    // removed, and only after that does the new daemon start.
    EXPECT_EQ(root_.Commands(),
              (Lines{"killall syslogd", "killall -9 syslogd", "rm -f /var/run/syslogd.pid",
                     "mkdir -p /storage0/log",
                     "/sbin/syslogd -O /storage0/log/messages -s 128 -b 7 -S -m 0 &"}));
    // After the first 100 ms the pid file is still there, so the hard way adds a longer pause of
    // 1000 ms.
    EXPECT_EQ(clock_.Sleeps(), (std::vector<uint32_t>{100, 1000}));
}

TEST_F(SyslogSettingsTest, InitTakesTheCommonSectionWhenItValidates) {
    SettingsStorage store(true, MainSettingsMigrations);
    store.Load();
    InitSyslogd(store);
    EXPECT_TRUE(log_.WaitFor("[C] start syslogd, size:1024"));

    // Makes the handler forget the 1024 it just started, as in a fresh process. The empty command
    // list below is then due to the value 5 alone.
    ResetSyslogdSize();
    root_.ClearCommands();
    // Too small to pass the section's validation. The daemon is then not started at all, neither
    // with this value nor with a default in its place.
    store.Record().common.logBufSize = 5;
    InitSyslogd(store);
    EXPECT_TRUE(root_.Commands().empty());
}

TEST_F(SyslogSettingsTest, SyslogSettingsAreTakenIntoTheSectionUnlessEqual) {
    SettingsStorage store(true, MainSettingsMigrations);
    store.Load();
    SyslogSettingsModel received;
    ASSERT_TRUE(
        received.FromJsonString(R"({"server":"127.0.0.1:5514","protocol":"tcp","level":3})", -1));
    // The storage record is changed in place, which the checks below read back field by field.
    EXPECT_TRUE(ApplySyslogSettings(store, received));
    EXPECT_STREQ(store.Record().syslog.server, "127.0.0.1:5514");
    EXPECT_STREQ(store.Record().syslog.protocol, "tcp");
    EXPECT_EQ(store.Record().syslog.level, 3);
    // Equal settings: nothing changes, still true.
    EXPECT_TRUE(ApplySyslogSettings(store, received));
}

}  // namespace
