// The LAN apply's own pieces in process: the resolver file, the Ethernet MAC text, and the link
// and address waits read for real in a namespace of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/runtime/MqttConnection.h"
#include "common/system/SystemHelper.h"
#include "log/Log.h"
#include "shared/versions/MainSettingsTable.h"
#include "startup/StartupOperations.h"
#include "storage/NetworkSettingsStorage.h"
#include "storage/SettingsStorage.h"
#include "sysconfig/NetworkSettingsHandler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RequiredTools.h"
#include "tests/sysconfig/LanNamespace.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;

class NetworkHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemLogEnabled(false); }
    // Device data and the stop request outlive a single test object. A stop left set would make
    // the waits of the next test end at once.
    void TearDown() override {
        SystemHelper::WriteDeviceData(nullptr);
        ResetStopRunning();
    }
    RecordedRoot root_;
    std::string shm_ = UniqueShmPrefix();
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
    LogCapture log_;
};

TEST_F(NetworkHandlerTest, ResolverFileHoldsBothServersEvenWhenEmpty) {
    // The record starts as zeros and only the primary server is filled in, so the secondary one is
    // an empty text.
    NetworkSettingsRecord record{};
    SET_TEXT(record, primaryDNS, "10.0.0.1");
    ASSERT_TRUE(NetworkSettingsHandler::WriteResolvConf(record));
    // The second line is written even without an address, and no newline follows it.
    EXPECT_EQ(ReadText(root_.Path("/var/run/resolv.conf")), "nameserver 10.0.0.1\nnameserver ");
    // With its folder gone the file can't be created, which must come back as false.
    std::filesystem::remove_all(root_.Path("/var/run"));
    EXPECT_FALSE(NetworkSettingsHandler::WriteResolvConf(record));
}

TEST_F(NetworkHandlerTest, MacTextFromTheDeviceDataOrTheFallback) {
    struct Case {
        // The lowest bit of the first byte marks a group address: 0x01 has it set and 0x02
        // doesn't. 0xFE has it clear as well, so the last row is refused by something other than
        // that bit.
        uint8_t mac[6];
        const char* text;
    } cases[] = {
        {{0x02, 0x11, 0x22, 0x33, 0x44, 0x55}, "02:11:22:33:44:55"},
        {{0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}, "a0:b1:c2:d3:e4:f5"},
        {{0x01, 0x11, 0x22, 0x33, 0x44, 0x55}, "00:00:00:00:00:02"},  // group address
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "00:00:00:00:00:02"},
        {{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, "00:00:00:00:00:02"},
    };
    const uint8_t uuid[16] = {1};
    for (const Case& c : cases) {
        WriteDeviceData("Lobby", c.mac, uuid);
        // Several rows expect the same fallback line. Without clearing, a line from the row before
        // would satisfy the wait.
        log_.Clear();
        char text[64] = {};
        NetworkSettingsHandler::MakeEthernetMac(text, sizeof text);
        EXPECT_STREQ(text, c.text);
        EXPECT_TRUE(log_.WaitFor(std::string("[I] MakeEthernetMac: `") + c.text + "`"));
    }
    // No device data and a stop requested before: the fallback at once, no wait.
    SystemHelper::WriteDeviceData(nullptr);
    // The stop is requested before the call, so MakeEthernetMac starts its wait with the request
    // already made and has to give up without new data.
    StopRunning();
    auto start = std::chrono::steady_clock::now();
    char text[64] = {};
    NetworkSettingsHandler::MakeEthernetMac(text, sizeof text);
    EXPECT_STREQ(text, "00:00:00:00:00:02");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(NetworkHandlerTest, LinkAndAddressAreReadFromTheRealInterface) {
    // Creating a network namespace takes privileges, so an ordinary user gets a skipped test and
    // not a failed one.
    if (geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    ASSERT_TRUE(test_support::HasTools({"ip"}));
    // eth0 in this namespace belongs to the test, so taking it down and flushing it below leaves
    // the machine's own network alone.
    LanNamespace ns;
    ASSERT_TRUE(ns.Create("192.168.1.50"));
    MqttConnection connection;
    SettingsStorage settings(true, MainSettingsMigrations);
    NetworkSettingsStorage store(true);
    // Waits of a fraction of a second keep the failing case short; the 300 ms return as the lower
    // limit in the timing check below.
    NetworkSettingsHandler handler(connection, settings, store, LanWaits{300, 300, 200});
    EXPECT_TRUE(handler.WaitLinkUp());
    // The argument is the address to compare with: the one eth0 holds means no change, and a
    // different one means a change.
    EXPECT_FALSE(NetworkSettingsHandler::IsAddressChanged("192.168.1.50"));
    EXPECT_TRUE(NetworkSettingsHandler::IsAddressChanged("192.168.1.10"));

    ASSERT_EQ(RunTool({kIpTool, "link", "set", "eth0", "down"}), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(handler.WaitLinkUp());
    // The wait has to use up its whole time before it reports failure, because a link may still
    // come up late.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    // Without an address there is no new one either.
    ASSERT_EQ(RunTool({kIpTool, "addr", "flush", "dev", "eth0"}), 0);
    // The argument differs from what eth0 holds, yet the answer is no: an interface without an
    // address has not received a new one.
    EXPECT_FALSE(NetworkSettingsHandler::IsAddressChanged("192.168.1.10"));
}

}  // namespace
