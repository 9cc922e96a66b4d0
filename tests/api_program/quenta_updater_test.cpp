// A camera firmware update end to end: the REST API program reads the image from pyftpdlib and
// hands it block by block to the real camera updater, which burns it into partition files under a
// scratch root and reports its verdict.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/common/FtpTestServers.h"
#include "tests/services_updater/FirmwareImages.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;
using namespace updater_test;
using quenta_test::Curl;
using quenta_test::CurlReply;

// Runs the updater and the API program as separate processes that share one scratch root, one
// broker and one shared memory prefix, and follows a single firmware update through them. The
// fixture lays out the files, partitions and device data both programs read, then marks the system
// ready. The test starts the programs, probes each until it responds, and posts the update
// request. It then checks the HTTP status, the bytes in the fallback partition, the last status on
// the broker and the API program's log.
class QuentaUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come before the device data and ready calls below, which run in this process and
        // have to use the same prefix the two programs get through their environment.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\n";
        WriteFile("/proc/cmdline",
                  "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 "
                  "rootwait\n");
        ImageSpec running;
        running.major = 1;
        running.minor = 2;
        running.patch = 3;
        running.generation = 41;
        // The running image carries generation 41, which is why the test expects 42 in the burnt
        // one.
        WriteFile("/dev/mtdblock2", BlockOf(MakeImage(running), 0));
        // Filled with 0xFF rather than a valid image, so a match with the expected image can only
        // come from the burn.
        WriteFile("/dev/mtdblock3", std::string(kPartition, '\xFF'));
        ASSERT_TRUE(broker_.Start());
        ASSERT_TRUE(ftp_.Running());
        httpPort_ = PickFreePort();
        uint8_t data[kDeviceDataSize] = {};
        memcpy(data + DeviceDataField::kSerialNumber, "0123456789ABCDEF", 16);
        SystemHelper::WriteDeviceData(data);
        ASSERT_EQ(1, SetSystemReady(true));
    }
    // Both programs are stopped before the state they share is withdrawn, and the prefix is unset
    // last because the two calls before it still need it. GoogleTest also runs this after a fatal
    // failure in SetUp, when neither program has been started.
    void TearDown() override {
        quenta_.Kill();
        updater_.Kill();
        SetSystemReady(false);
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }
    void WriteFile(const std::string& devicePath, const std::string& bytes) {
        std::ofstream(root_.Make(devicePath), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string Partition() { return ftp_test::ReadFile(root_.Make("/dev/mtdblock3")); }

    ScratchRoot root_;
    // The process id keeps test processes running at the same time apart.
    const std::string shm_ = "qut" + std::to_string(getpid()) + "_";
    TestBroker broker_;
    ftp_test::PyFtpServer ftp_{"cam", "pw9"};
    int httpPort_ = 0;
    ProgramUnderTest updater_{UPDATER_PROGRAM, 15000};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
};

TEST_F(QuentaUpdaterTest, AWholeImageFromFtpIsBurntAndTheUpdateAnswers204) {
    const std::string image = MakeImage({});
    ftp_test::WriteFile(ftp_.Path("cam.bin"), image);
    const std::vector<std::pair<std::string, std::string>> env = {
        // A block's answer waits for the burn of the one before, which a loaded machine slows.
        {"PANEL_UPDATE_WAITS", "20000,20000"},
        {"PANEL_ROOT", root_.Path()},
        {"PANEL_SHM_PREFIX", shm_},
        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
        {"PANEL_HTTP_PORT", std::to_string(httpPort_)},
        {"PANEL_COMMANDS", "record:" + root_.Path() + "/commands.log"},
        {"PANEL_RELEASE_CHECKSUMS", ""}};
    updater_.Start(root_.Path() + "/updater.log", env);
    quenta_.Start(root_.Path() + "/quenta.log", env);
    // Subscribed before the first probe, so the refusal that proves the updater is listening
    // cannot be missed.
    TestSubscriber statuses(broker_.Port(), {"updater/camera/status"});
    ASSERT_TRUE(statuses.Start());
    // The updater is subscribed once it refuses a short chunk.
    ASSERT_TRUE(quenta_test::WaitUntil(
        [&] {
            // Sent again on each round, since a chunk published before the updater has subscribed
            // gets no answer.
            broker_.Publish("updater/camera/chunk/put", "x");
            return statuses.WaitFor(1, 300);
        },
        60s))
        << updater_.Output();
    ASSERT_TRUE(broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
    ASSERT_TRUE(
        broker_.Publish("settings/updates/ftp/get",
                        R"({"address":"127.0.0.1:)" + std::to_string(ftp_.Port()) +
                            R"(","user":"cam","password":"pw9","dir":"/","file":"cam.bin"})",
                        true));
    ASSERT_TRUE(quenta_test::WaitUntil(
        [&] {
            return Curl(root_.Path(), httpPort_, "POST", "/v1/emergency/stop_playback", "")
                       .status == 204;
        },
        60s))
        << quenta_.Output();

    CurlReply reply =
        Curl(root_.Path(), httpPort_, "POST", "/v1/firmware/update", "", "api", "pw", 600);
    EXPECT_EQ(204, reply.status) << quenta_.Output() << updater_.Output();
    // The burnt copy differs from the served file in one 32-bit field, at offset 40.
    std::string expected = image;
    Put32(expected, 40, 42);  // the running generation and one
    EXPECT_TRUE(Partition() == expected);
    std::vector<TestMessage> messages = statuses.Messages();
    // Stops here when empty, as back() on an empty vector is undefined. The probes left refusals
    // at the front of the list, so only the last status is the verdict.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ("Success", messages.back().payload);
    EXPECT_EQ(0, quenta_test::CountOf(quenta_.Output(), "[W] ")) << quenta_.Output();
}

}  // namespace
