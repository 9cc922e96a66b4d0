// The time settings in the running intercom program: the first time record built from what the
// main and network records handed over in the same run, the defaults when nothing was handed
// over, and a change taken over the broker and stored after the real delay.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/TimeSettingsRecord.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

const char kDefaults[] =
    "{\"dayStart\":27000,\"nightStart\":77400,\"timezone\":10800,\"ntpPool\":\"\","
    "\"customDateTimeEnabled\":false}";

class TimeSettingsProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.Start()); }

    void StartProgram() {
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
    }

    // The retained time settings, as a late subscriber gets them. A subscriber that came before
    // the program's first publication gets it live: ask again with a later one.
    TestMessage Retained() {
        TestMessage first;
        for (int attempt = 0; attempt < 10 && !first.retained; ++attempt) {
            TestSubscriber subscriber(broker_.Port(), {"settings/time/get"});
            EXPECT_TRUE(subscriber.Start());
            EXPECT_TRUE(subscriber.WaitFor(1));
            std::vector<TestMessage> messages = subscriber.Messages();
            first = messages.empty() ? TestMessage() : messages[0];
        }
        return first;
    }

    // The stored time record: its size and version in info, its body in record.
    bool Stored(FileStorageInfo& info, TimeSettingsRecord& record) {
        GetFileStorageInfo("TimeSettings.cfg", &info, 0);
        return ReadFromFileStorage(5, "TimeSettings.cfg", &record, sizeof record, 0) != 0;
    }

    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
};

TEST_F(TimeSettingsProgramTest, FirstTimeRecordFollowsTheNetworkRecord) {
    StartProgram();
    const std::string log = program_.Log();
    size_t network = log.find("[C] Successfully migrated 'NetworkSettings.cfg'");
    size_t success = log.find("[I] success Correction_TimeSettings_Initial");
    size_t built = log.find("[I] TimeSettings. Initial migrate to v00000005");
    ASSERT_NE(std::string::npos, network) << log;
    ASSERT_NE(std::string::npos, success) << log;
    ASSERT_NE(std::string::npos, built) << log;
    EXPECT_LT(network, success);
    EXPECT_LT(success, built);
    EXPECT_EQ(std::string::npos, log.find("Correction_TimeSettings_Initial error")) << log;

    TestMessage retained = Retained();
    EXPECT_EQ(kDefaults, retained.payload);
    EXPECT_TRUE(retained.retained);
    FileStorageInfo info{};
    TimeSettingsRecord record{};
    ASSERT_TRUE(Stored(info, record));
    EXPECT_EQ(80u, info.size);
    EXPECT_EQ(5u, info.version);

    // Without its own record beside current main and network records, nothing is handed over.
    program_.Stop();
    std::filesystem::remove(root_.Root().Path() + "/storage0/TimeSettings.cfg");
    StartProgram();
    EXPECT_TRUE(program_.WaitLog("[E] Correction_TimeSettings_Initial error!!!")) << program_.Log();
    EXPECT_TRUE(program_.WaitLog("[I] TimeSettings. Initial migrate to v00000005"));
    EXPECT_EQ(kDefaults, Retained().payload);
    ASSERT_TRUE(Stored(info, record));
    EXPECT_EQ(27000u, record.dayStart);
}

TEST_F(TimeSettingsProgramTest, OldNetworkRecordHandsItsTimeServerOver) {
    // Network layout 0xB, 464 bytes: all zero but the time-server text at 204..267.
    std::vector<uint8_t> body(464, 0);
    const char server[] = "ntp.example.net";
    memcpy(body.data() + 204, server, sizeof server - 1);
    const std::string path = root_.Root().Make("/storage0/NetworkSettings.cfg");
    const std::vector<uint8_t> file = record_fixture::RecordFile(0xB, body);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    StartProgram();
    EXPECT_TRUE(program_.WaitLog("[I] success Correction_TimeSettings_Initial")) << program_.Log();
    EXPECT_EQ(
        "{\"dayStart\":27000,\"nightStart\":77400,\"timezone\":10800,\"ntpPool\":\"ntp.example."
        "net\","
        "\"customDateTimeEnabled\":false}",
        Retained().payload);
    FileStorageInfo info{};
    TimeSettingsRecord record{};
    ASSERT_TRUE(Stored(info, record));
    EXPECT_STREQ("ntp.example.net", record.ntpPool);
}

TEST_F(TimeSettingsProgramTest, ChangeOverTheBrokerIsStoredAfterTheDelay) {
    StartProgram();
    const std::string set =
        "{\"username\":\"admin\",\"interface\":2,\"settings\":{\"dayStart\":28800,"
        "\"nightStart\":77400,\"timezone\":20700,\"ntpPool\":\"pool.ntp.org\","
        "\"customDateTimeEnabled\":false}}";
    // Published after the program's subscription went out: the set cannot overtake it.
    ASSERT_EQ(kDefaults, Retained().payload);
    ASSERT_TRUE(broker_.Publish("settings/time/set", set));
    EXPECT_TRUE(program_.WaitLog("[I] Time, field: dayStart, old value:07:30, new value:08:00"))
        << program_.Log();
    EXPECT_TRUE(program_.WaitLog("[I] Time, field: timezone, old value:GMT+3, new value:GMT+5:45"));
    FileStorageInfo info{};
    TimeSettingsRecord record{};
    EXPECT_TRUE(WaitUntil([&] { return Stored(info, record) && record.dayStart == 28800; }, 60000));
    EXPECT_STREQ("pool.ntp.org", record.ntpPool);
    EXPECT_EQ(20700, record.timezone);
}

}  // namespace
