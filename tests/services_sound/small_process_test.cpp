// The small programs' shared pieces: the ready wait that a stop before it keeps from starting,
// and the "settings/syslog/get" handling, where only a valid section that differs changes the
// settings copy, and nothing is stored.
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "log/Log.h"
#include "services/shell/SmallProcess.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/RemoteSyslogSettings.h"
#include "storage/SettingsStorage.h"
#include "tests/support/ScratchRoot.h"

namespace {

std::string Section(const SyslogBlock& block) {
    return std::string(block.server, strnlen(block.server, sizeof block.server)) + "|" +
           std::string(block.protocol, strnlen(block.protocol, sizeof block.protocol)) + "|" +
           std::to_string(block.level);
}

TEST(SmallProcessTest, AStopBeforeTheReadyWaitBeganStillEndsIt) {
    // No marker under this prefix.
    setenv("PANEL_SHM_PREFIX", ("sp" + std::to_string(getpid()) + "_").c_str(), 1);
    ClearRunFlag();
    auto wait = std::async(std::launch::async, [] { return WaitForSystemReadyWhileRunning(); });
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    SetRunFlag();
    unsetenv("PANEL_SHM_PREFIX");
}

// Times the thread was switched out waiting: each sleep it woke from counts once.
long Wakeups(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

// The main loop of a small program sleeps until the stop instead of waking every few steps.
TEST(SmallProcessTest, TheRunWaitSleepsUntilTheStop) {
    SetRunFlag();
    std::atomic<long> tid{0};
    std::thread sleeper([&tid] {
        tid = syscall(SYS_gettid);
        SleepWhileRunning();
    });
    while (tid.load() == 0) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const long before = Wakeups(tid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // Steps of 200 ms would wake it five times here.
    EXPECT_LE(Wakeups(tid) - before, 1);
    ClearRunFlag();
    sleeper.join();
    SetRunFlag();
}

TEST(SmallProcessTest, SyslogSettingsChangeOnlyTheCopyAndOnlyWhenValid) {
    SetSystemLogEnabled(false);
    ScratchRoot root;
    SettingsStorage settings(true, MainSettingsMigrations);
    struct Case {
        std::string payload;
        bool accepted;
        std::string section;
    };
    const Case cases[] = {
        {R"({"server":"10.0.0.1:514","protocol":"udp","level":7})", true, "10.0.0.1:514|udp|7"},
        {R"({"server":"10.0.0.2:514","protocol":"tcp","level":8})", false, "10.0.0.1:514|udp|7"},
        {R"({"server":"10.0.0.2:514","protocol":"tcp"})", false, "10.0.0.1:514|udp|7"},
        {"{", false, "10.0.0.1:514|udp|7"},
        {R"({"server":5,"protocol":"tcp","level":1})", false, "10.0.0.1:514|udp|7"},
        {R"({"server":"10.0.0.1:514","protocol":"udp","level":7})", true, "10.0.0.1:514|udp|7"},
        {R"({"server":"","protocol":"tcp","level":0})", true, "|tcp|0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            HandleSyslogSettings(settings, c.payload.c_str(), static_cast<int>(c.payload.size())),
            c.accepted)
            << c.payload;
        EXPECT_EQ(Section(settings.Record().syslog), c.section) << c.payload;
    }
    // The copy is the program's own: no record was written.
    EXPECT_FALSE(std::filesystem::exists(root.Path() + "/storage0/ZorIntercomeV1.cfg"));
}

}  // namespace
