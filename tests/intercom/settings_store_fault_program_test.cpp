// The running intercom program's network and time settings when storage refuses their delayed
// store (a full disk, or a storage folder taken, after the changes were taken): each change stays
// pending, every failed try is logged with its store's name, and the change reaches storage at the
// next try once there is room again, or when the program stops.
#include <gtest/gtest.h>

#include <string>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/NetworkSettingsRecord.h"
#include "storage/TimeSettingsRecord.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

// The default lan settings with the MTU at 1400.
const char kLanSet[] =
    "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"dhcpEnabled\":true,\"ip\":"
    "\"192.168.1.10\",\"broadcast\":\"192.168.1.255\",\"netmask\":\"255.255.255.0\",\"mtu\":1400,"
    "\"gateway\":\"192.168.1.1\",\"primaryDNS\":\"192.168.1.1\",\"secondaryDNS\":\"192.168.1.1\","
    "\"vpnEnabled\":false,\"user\":\"\",\"password\":\"\",\"serverAddress\":\"\","
    "\"mppeEnabled\":false,\"lcpEchoInterval\":0,\"lcpEchoFailure\":0,\"firewallEnabled\":false,"
    "\"ipList\":[]}}";
const char kTimeSet[] =
    "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"dayStart\":28800,"
    "\"nightStart\":77400,\"timezone\":10800,\"ntpPool\":\"\",\"customDateTimeEnabled\":false}}";

// The program's exit status after a stop.
constexpr int kNormalEnd = 255;

const char kNetworkFailed[] = "[E] NetworkSettingsStorage::Store failed";
const char kTimeFailed[] = "[E] TimeSettingsStorage::Store failed";

class SettingsStoreFaultProgramTest : public ::testing::TestWithParam<StorageFaultKind> {
protected:
    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        // Both records as the first start stored them.
        ASSERT_TRUE(WaitUntil([&] { return NetworkMtu() == 1500 && DayStart() == 27000; }, 60000))
            << program_.Log();
    }

    // Both changes taken while there was room, then nothing can be stored before their delayed
    // stores (a change arriving then would be refused), which fail.
    void ChangeThenStorageRefuses() {
        // Sent again until taken: the program may not have subscribed yet when it logs that it
        // is connected. The same change again changes nothing. Both go in each round, so that
        // both are taken well within the store's delay.
        ASSERT_TRUE(WaitUntil(
            [&] {
                EXPECT_TRUE(broker_.Publish("settings/lan/set", kLanSet));
                EXPECT_TRUE(broker_.Publish("settings/time/set", kTimeSet));
                return program_.WaitLog("[I] Network, field: mtu", 1, 1000) &&
                       program_.WaitLog("[I] Time, field: dayStart", 1, 1000);
            },
            60000))
            << program_.Log();
        ASSERT_TRUE(fault_.Break());
        ASSERT_TRUE(program_.WaitLog(kNetworkFailed)) << program_.Log();
        ASSERT_TRUE(program_.WaitLog(kTimeFailed)) << program_.Log();
    }

    // The stored values, 0 when the record cannot be read.
    int NetworkMtu() {
        NetworkSettingsRecord record{};
        return ReadFromFileStorage(kNetworkSettingsVersion, kNetworkSettingsName, &record,
                                   sizeof record, 0) != 0
                   ? record.mtu
                   : 0;
    }
    int DayStart() {
        TimeSettingsRecord record{};
        return ReadFromFileStorage(kTimeSettingsVersion, kTimeSettingsName, &record, sizeof record,
                                   0) != 0
                   ? static_cast<int>(record.dayStart)
                   : 0;
    }

    DeviceRoot root_;
    // A whole program writes more than a few records before the disk is filled.
    StorageFault fault_{GetParam(), root_.Root().Path(), "2m"};
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
};

TEST_P(SettingsStoreFaultProgramTest, FailedStoresAreTriedAgainUntilThereIsRoom) {
    ASSERT_NO_FATAL_FAILURE(ChangeThenStorageRefuses());
    // Still refused: tried again after the delay, each try logged.
    ASSERT_TRUE(program_.WaitLog(kNetworkFailed, 2)) << program_.Log();
    ASSERT_TRUE(program_.WaitLog(kTimeFailed, 2)) << program_.Log();

    fault_.Mend();
    EXPECT_TRUE(WaitUntil([&] { return NetworkMtu() == 1400 && DayStart() == 28800; }, 60000))
        << program_.Log();
    EXPECT_EQ(kNormalEnd, program_.Stop());
}

TEST_P(SettingsStoreFaultProgramTest, FailedStoresAreWrittenWhenTheProgramStops) {
    ASSERT_NO_FATAL_FAILURE(ChangeThenStorageRefuses());
    fault_.Mend();
    EXPECT_EQ(kNormalEnd, program_.Stop());
    EXPECT_EQ(1400, NetworkMtu()) << program_.Log();
    EXPECT_EQ(28800, DayStart()) << program_.Log();
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsStoreFaultProgramTest,
                         ::testing::Values(StorageFaultKind::kDiskFull,
                                           StorageFaultKind::kFolderTaken),
                         [](const ::testing::TestParamInfo<StorageFaultKind>& tested) {
                             return std::string(storage_test::FaultName(tested.param));
                         });

}  // namespace
