// Quenta beside the configuration program and the whole intercom program (commands recorded):
// a change the intercom keeps and whose file the configuration program cannot write (the zone
// file in a full folder or one that is no folder, eth0's interface file where a folder stands) is
// not answered as done, and the same request sent again once the file can be written puts it in
// effect.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace intercom_quenta_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

const char kZone[] = R"({"time":{"day_start":7,"night_start":22,"timezone":"GMT+5",)"
                     R"("ntp_pool":"pool.ntp.org","custom_datetime_enabled":false}})";
// The rule line of the zone file of GMT+5.
const char kZoneRule[] = "<+05>-5:00";

struct Fault {
    StorageFaultKind kind;
    int status;
    const char* body;
};

void PrintTo(const Fault& fault, std::ostream* os) {
    *os << storage_test::FaultName(fault.kind);
}

const Fault kFaults[] = {
    {StorageFaultKind::kDiskFull, 507,
     R"({"error":{"message":"Internal error, storage is full: the change was kept and is not in )"
     R"(effect, send it again once there is room","code":8}})"},
    {StorageFaultKind::kFolderTaken, 500,
     R"({"error":{"message":"Internal error, the system could not write a file for the change: )"
     R"(it was kept and is not in effect, send it again","code":8}})"},
};

class AppliedFilesMarliskTest : public IntercomQuentaTest {
protected:
    AppliedFilesMarliskTest() : IntercomQuentaTest("afm", 60) {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartAll()); }
    void StartAll() {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        answers_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                    std::vector<std::string>{"sysconfig/answers"});
        ASSERT_TRUE(answers_->Start());
        // The configuration program waits for the device data the intercom publishes.
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        marlisk_.Start(root_.Root().Path() + "/marlisk.log",
                       {{"PANEL_ROOT", root_.Root().Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_COMMANDS", "record:" + root_.Root().Path() + "/commands.log"},
                        {"PANEL_LAN_WAITS", "300,300"}});
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return sysconfig_test::IsMarker(sysconfig_test::ReadyMarker(shm_)); }, 60000))
            << marlisk_.Output();
        // Connected: it says it answers for what it applies.
        ASSERT_TRUE(answers_->WaitFor(1)) << marlisk_.Output();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/configuration", 30000));
    }
    void TearDown() override {
        quenta_.Kill();
        marlisk_.Kill();
        intercom_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    std::string ZoneFolder() const { return root_.Root().Path() + "/storage0/zoneinfo"; }
    std::string ZoneFile() const { return sysconfig_test::ReadText(ZoneFolder() + "/localtime"); }
    std::string Logs() const {
        return "\n--- Quenta\n" + quenta_.Output() + "\n--- Marlisk\n" + marlisk_.Output() +
               "\n--- intercom\n" + intercom_.Log();
    }

    std::unique_ptr<TestSubscriber> answers_;
    sysconfig_test::MarliskProcess marlisk_;
};

TEST_F(AppliedFilesMarliskTest, AnInterfaceFileNotWrittenIsAnsweredSoAndWrittenWhenSentAgain) {
    const std::string file = root_.Root().Path() + "/storage0/interfaces.eth0";
    ASSERT_TRUE(Has(sysconfig_test::ReadText(file), "mtu 1500")) << Logs();
    // A folder where the file goes: it cannot be put in place.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file + "/taken");

    const Reply refused = Curl("PATCH", "/v1/main_network?MTU=1400", "");
    EXPECT_EQ(500, refused.status) << refused.body << Logs();
    EXPECT_EQ(kFaults[1].body, refused.body);
    EXPECT_TRUE(marlisk_.WaitLog("[E] WriteInterface '/storage0/interfaces.eth0', error"))
        << Logs();

    std::filesystem::remove_all(file);
    const Reply done = Curl("PATCH", "/v1/main_network?MTU=1400", "");
    EXPECT_EQ(204, done.status) << done.body << Logs();
    EXPECT_TRUE(Has(sysconfig_test::ReadText(file), "mtu 1400")) << Logs();
    EXPECT_EQ(204, Curl("PATCH", "/v1/main_network?MTU=1400", "").status) << Logs();
}

class ZoneFileMarliskTest : public AppliedFilesMarliskTest,
                            public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override {
        // The zone folder on storage of its own, so that only the configuration program's write
        // fails: the intercom's records have room.
        fault_ =
            std::make_unique<StorageFault>(GetParam().kind, root_.Root().Path() + "/zone", "64k");
        if (!fault_->Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        std::filesystem::create_directories(root_.Root().Path() + "/storage0");
        std::filesystem::create_symlink(root_.Root().Path() + "/zone/storage0", ZoneFolder());
        ASSERT_NO_FATAL_FAILURE(StartAll());
    }

    std::unique_ptr<StorageFault> fault_;
};

TEST_P(ZoneFileMarliskTest, AZoneFileNotWrittenIsAnsweredSoAndWrittenWhenSentAgain) {
    const Fault& fault = GetParam();
    ASSERT_FALSE(Has(ZoneFile(), kZoneRule));
    ASSERT_TRUE(fault_->Break());

    const Reply refused = Curl("PATCH", "/v1/configuration", kZone);
    EXPECT_EQ(fault.status, refused.status) << refused.body << Logs();
    EXPECT_EQ(fault.body, refused.body);
    EXPECT_TRUE(marlisk_.WaitLog("[E] SetupTimeZone '/storage0/zoneinfo/localtime', error"))
        << Logs();
    // Sent again while the file still cannot be written: it is tried again, and told again.
    const Reply again = Curl("PATCH", "/v1/configuration", kZone);
    EXPECT_EQ(fault.status, again.status) << again.body << Logs();

    fault_->Mend();
    EXPECT_FALSE(Has(ZoneFile(), kZoneRule));
    const Reply done = Curl("PATCH", "/v1/configuration", kZone);
    EXPECT_EQ(204, done.status) << done.body << Logs();
    EXPECT_TRUE(Has(ZoneFile(), kZoneRule)) << Logs();
    // In effect now: the same request changes nothing.
    EXPECT_EQ(204, Curl("PATCH", "/v1/configuration", kZone).status) << Logs();
}

// The zone file written meanwhile, on a copy of the section sent without a change (as the
// intercom shows its sections again on each connection): the request sent again is done.
TEST_P(ZoneFileMarliskTest, AZoneFileWrittenMeanwhileIsAnsweredAsDoneWhenSentAgain) {
    ASSERT_TRUE(fault_->Break());
    const Reply refused = Curl("PATCH", "/v1/configuration", kZone);
    ASSERT_EQ(GetParam().status, refused.status) << refused.body << Logs();

    fault_->Mend();
    TestSubscriber time(broker_.Port(), std::vector<std::string>{"settings/time/get"});
    ASSERT_TRUE(time.Start());
    ASSERT_TRUE(time.WaitFor(1));
    ASSERT_TRUE(Has(time.Messages().front().payload, R"("timezone":18000)"))
        << time.Messages().front().payload;
    ASSERT_TRUE(broker_.Publish("settings/time/get", time.Messages().front().payload));
    ASSERT_TRUE(settings_test::WaitUntil([&] { return Has(ZoneFile(), kZoneRule); }, 60000))
        << Logs();

    const Reply done = Curl("PATCH", "/v1/configuration", kZone);
    EXPECT_EQ(204, done.status) << done.body << Logs();
}

INSTANTIATE_TEST_SUITE_P(Faults, ZoneFileMarliskTest, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& tested) {
                             return std::string(storage_test::FaultName(tested.param.kind));
                         });

}  // namespace
