// The device-data wait that a stop request ends for good, the device UUID line and the applied
// copy of the network store.
#include "startup/StartupOperations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "storage/NetworkSettingsStorage.h"
#include "tests/support/LogCapture.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

class StartupOperationsTest : public ::testing::Test {
protected:
    // The stop request belongs to the whole process and stays set once made. It is cleared before
    // and after each test, so the order of the tests doesn't matter.
    StartupOperationsTest() { ResetStopRunning(); }
    ~StartupOperationsTest() override {
        SystemHelper::WriteDeviceData(nullptr);
        ResetStopRunning();
    }
    std::string shm_ = UniqueShmPrefix();
    EnvVar shmEnv_{"PANEL_SHM_PREFIX", shm_};
    LogCapture log_;
};

TEST_F(StartupOperationsTest, UuidLineFromTheDeviceData) {
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 1};
    const uint8_t uuid[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                              0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    const uint8_t zero[16] = {};
    WriteDeviceData("Lobby", mac, uuid);
    LogDeviceUuid(milliseconds(1));
    WriteDeviceData("Lobby", mac, zero);
    LogDeviceUuid(milliseconds(1));
    // Comparing the full list also shows that no waiting line was logged, as the data was there at
    // the first look. A UUID of zeros in valid device data is printed as it is.
    EXPECT_EQ(log_.Lines(), (Lines{"[C] Device UUID 01234567-89ab-cdef-0123-456789abcdef",
                                   "[C] Device UUID 00000000-0000-0000-0000-000000000000"}));
}

TEST_F(StartupOperationsTest, StopEndsAWaitInProgressAndEveryLaterOne) {
    uint8_t data[kDeviceDataSize] = {};
    // The stop comes from a second thread after 100 ms, when the wait below, polling every 5 ms,
    // is well under way.
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(100));
        StopRunning();
    });
    EXPECT_FALSE(WaitDeviceDataUnlessStopped(data, milliseconds(5)));
    stopper.join();
    EXPECT_TRUE(StopRequested());

    // A wait begun after the stop (the MAC wait of the network apply) must not hang start-up.
    auto later = std::async(std::launch::async, [&data] {
        return WaitDeviceDataUnlessStopped(data, milliseconds(20));
    });
    bool ended = later.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The destructor of a future from std::async blocks until its task is done. The stop is
    // requested again before the ASSERT can leave the function, to give a stuck wait another
    // chance to end.
    if (!ended) {
        StopRunning();
    }
    ASSERT_TRUE(ended);
    EXPECT_FALSE(later.get());
    // After a stop the UUID line is still written, with zeros in place of the data that never
    // came.
    LogDeviceUuid(milliseconds(20));
    EXPECT_TRUE(log_.WaitFor("[C] Device UUID 00000000-0000-0000-0000-000000000000"));
}

TEST_F(StartupOperationsTest, WaitLogsEveryTwentyOnePolls) {
    uint8_t data[kDeviceDataSize] = {};
    std::thread stopper([] {
        std::this_thread::sleep_for(milliseconds(300));
        StopRunning();
    });
    // 300 ms at 6 ms a poll is about 50 polls, and one line for every 21 gives 50 / 21 = 2. The
    // limits of 1 and 3 leave room for polls that a busy machine stretches.
    EXPECT_FALSE(WaitDeviceDataUnlessStopped(data, milliseconds(6)));
    stopper.join();
    // About 50 polls: two lines.
    size_t lines = log_.Lines().size();
    EXPECT_GE(lines, 1u);
    EXPECT_LE(lines, 3u);
    for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line, "[I] waiting for device data ready");
    }
}

TEST(NetworkStoreAppliedCopy, LoadZeroesItAndMarkAppliedTakesTheRecord) {
    RecordedRoot root;
    NetworkSettingsStorage store(true);
    store.Load();
    NetworkSettingsRecord zero{};
    // After a load nothing counts as applied, although the record itself already holds values, as
    // the next check shows.
    EXPECT_EQ(memcmp(&store.GetApplied(), &zero, sizeof zero), 0);
    EXPECT_NE(memcmp(&store.Record(), &zero, sizeof zero), 0);
    store.MarkApplied();
    EXPECT_EQ(memcmp(&store.GetApplied(), &store.Record(), sizeof zero), 0);
    // Flipping the lowest bit changes the field whatever its value was. The applied copy must not
    // follow, which proves it is a copy and not a view of the record.
    store.Record().firewallEnabled ^= 1;
    EXPECT_NE(memcmp(&store.GetApplied(), &store.Record(), sizeof zero), 0);
    // A new load forgets what was applied, so the record counts as not yet applied again.
    store.Load();
    EXPECT_EQ(memcmp(&store.GetApplied(), &zero, sizeof zero), 0);
}

}  // namespace
