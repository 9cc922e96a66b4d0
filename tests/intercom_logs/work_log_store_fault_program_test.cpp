// The running intercom program's passing log on a full disk: door openings made while the log
// cannot be written stay pending, each failed store is logged and tried again, and once there is
// room they reach the file, each once and in order, after the ones stored before.
#include <gtest/gtest.h>

#include <string>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/FullDiskProgram.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

const char kNotWritten[] = "[E] WorkLog::Store. /storage0/PassingLog.dat not written";

std::string WebOpening(const std::string& message) {
    return R"({"state":8,"message":")" + message + R"(","id":"","outs":1})";
}

class WorkLogStoreFaultProgramTest : public storage_test::FullDiskProgram {
protected:
    void SetUp() override { StartProgram({}); }
    std::string Stored() const { return File("PassingLog.dat"); }
};

TEST_F(WorkLogStoreFaultProgramTest, OpeningsNotStoredStayPendingUntilThereIsRoom) {
    // Sent again until taken: the program may not have subscribed yet when it logs that it is
    // connected.
    ASSERT_TRUE(WaitUntil(
        [&] {
            EXPECT_TRUE(broker_.Publish("events/access", WebOpening("before")));
            return program_.WaitLog("Open door by Web app: before", 1, 1000);
        },
        60000))
        << program_.Log();
    ASSERT_TRUE(WaitUntil([&] { return Stored().find("before") != std::string::npos; }, 60000))
        << program_.Log();

    ASSERT_TRUE(fault_.Break());
    ASSERT_TRUE(broker_.Publish("events/access", WebOpening("during-1")));
    ASSERT_TRUE(program_.WaitLog(kNotWritten, 1, 60000)) << program_.Log();
    ASSERT_TRUE(broker_.Publish("events/access", WebOpening("during-2")));
    // Still refused: tried again after the delay, each try logged.
    ASSERT_TRUE(program_.WaitLog(kNotWritten, 2, 60000)) << program_.Log();
    EXPECT_EQ(std::string::npos, Stored().find("during")) << Stored();

    fault_.Mend();
    ASSERT_TRUE(WaitUntil([&] { return Stored().find("during-2") != std::string::npos; }, 60000))
        << program_.Log();
    const std::string stored = Stored();
    EXPECT_EQ(1, CountOf(stored, "during-1")) << stored;
    EXPECT_EQ(1, CountOf(stored, "during-2")) << stored;
    EXPECT_LT(stored.rfind("before"), stored.find("during-1")) << stored;
    EXPECT_LT(stored.find("during-1"), stored.find("during-2")) << stored;
}

}  // namespace
