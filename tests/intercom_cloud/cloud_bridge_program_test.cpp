// The intercom program's cloud bridge against a real broker and the board simulator: silent while
// the IoT cloud section is incomplete; once complete, the retained device status with the board's
// identity two seconds after the connection, the offline report of a reboot, and a door request
// answered when the relay state shows the door open.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/system/FirmwareInfo.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Runs the intercom program twice against one broker and one device folder. The first run begins
// without a complete cloud section, so a door request must bring no answer, no command and no
// status, even after the settings arrive. The second run finds those settings stored and must
// publish the status, pass on a door request and report itself offline on restart. The test acts
// only through broker topics and the program's log.
const std::vector<std::string> kOut = {"iot/responses", "iot/statuses/device_status",
                                       "controls/script/cmd", "settings/iot/get"};

std::vector<std::string> Payloads(const TestSubscriber& s, const std::string& topic) {
    return s.Payloads(topic);
}

class CloudBridgeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
    }
    void TearDown() override { unsetenv("PANEL_SHM_PREFIX"); }

    // The program takes the prefix, the folder and the broker, so it is declared after them. It is
    // then built last and destroyed first.
    std::string shm_ = "cbp" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_, shm_};
};

TEST_F(CloudBridgeProgramTest, CompleteSettingsBringTheStatusAndTheDoorRequests) {
    // The same request is used in both runs, so only the stored settings can explain the different
    // outcome.
    const std::string unlock =
        "{\"jsonrpc\":\"2.0\",\"method\":\"unlock\",\"params\":{\"relay_index\":3},\"id\":77}";
    {
        TestSubscriber out(broker_.Port(), kOut);
        ASSERT_TRUE(out.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[E] IotCloudBridge::OnConnected Bridge settings error"))
            << program_.Log();
        // That line comes before the broker has taken the subscription; the section the program
        // publishes after subscribing comes after it.
        ASSERT_TRUE(WaitUntil([&] { return !Payloads(out, "settings/iot/get").empty(); }, 60000))
            << program_.Log();
        // Sent ahead of the settings, while the section is still incomplete. The checks for
        // silence wait until the new section has come back, which gives the program time to react
        // to this request.
        ASSERT_TRUE(broker_.Publish("iot/requests/unlock", unlock));
        ASSERT_TRUE(broker_.Publish(
            "settings/iot/set",
            "{\"username\":\"admin\",\"interface\":1,\"settings\":{\"use_tls\":true,\"host\":"
            "\"cloud.example\",\"port\":8883,\"username\":\"\",\"password\":\"\","
            "\"ignore_plan\":false}}"));
        ASSERT_TRUE(WaitUntil(
            [&] {
                // The section was already published once before the change, so the wait looks for
                // the new host and not just for any message.
                for (const std::string& p : Payloads(out, "settings/iot/get")) {
                    if (p.find("\"host\":\"cloud.example\"") != std::string::npos) {
                        return true;
                    }
                }
                return false;
            },
            60000))
            << program_.Log();
        EXPECT_TRUE(Payloads(out, "iot/responses").empty());
        EXPECT_TRUE(Payloads(out, "controls/script/cmd").empty());
        EXPECT_TRUE(Payloads(out, "iot/statuses/device_status").empty());
        program_.Stop();
    }

    // Started again with the stored settings.
    TestSubscriber out(broker_.Port(), kOut);
    ASSERT_TRUE(out.Start());
    program_.Start();
    ASSERT_TRUE(program_.WaitLog("[I] Delayed send of DeviceStatus")) << program_.Log();
    ASSERT_TRUE(
        WaitUntil([&] { return !Payloads(out, "iot/statuses/device_status").empty(); }, 60000));
    const std::string status = Payloads(out, "iot/statuses/device_status")[0];
    // Only the params part is compared, which leaves the rest of the message open.
    EXPECT_NE(status.find("\"params\":{\"uuid\":\"00112233-4455-6677-8899-aabbccddeeff\","
                          "\"model\":\"QX-5050\",\"fw_ver\":\"HW:PB-SIM SW:" +
                          std::string(GetFirmwareVersionText()) +
                          " MV:2.3\",\"online\":true,\"sn\":\"SIM0000000000001\"}"),
              std::string::npos)
        << status;

    ASSERT_TRUE(broker_.Publish("iot/requests/unlock", unlock));
    ASSERT_TRUE(WaitUntil([&] { return !Payloads(out, "controls/script/cmd").empty(); }, 60000));
    EXPECT_EQ(Payloads(out, "controls/script/cmd")[0],
              "{\"dest\":\"Relay 3\",\"cmd\":42,\"src\":8,\"key\":\"unlock\",\"message\":\"\"}");
    // Relay 3 is the one the request named with relay_index 3, and the only one reported with
    // state 1. The answer is awaited after this report, and its id 77 ties it to the request.
    ASSERT_TRUE(broker_.Publish("device/do/get",
                                "[{\"name\":\"Relay 1\",\"state\":0},{\"name\":\"Relay 2\","
                                "\"state\":0},{\"name\":\"Relay 3\",\"state\":1}]"));
    ASSERT_TRUE(WaitUntil([&] { return !Payloads(out, "iot/responses").empty(); }, 60000));
    EXPECT_EQ(Payloads(out, "iot/responses")[0],
              "{\"jsonrpc\":\"2.0\",\"id\":77,\"result\":{\"uuid\":\"00112233-4455-6677-8899-"
              "aabbccddeeff\",\"status\":\"success\"}}");

    ASSERT_TRUE(broker_.Publish("controls/system/restart", "0"));
    // The online status from above is still counted, so the offline one is the second message, at
    // index 1.
    ASSERT_TRUE(
        WaitUntil([&] { return Payloads(out, "iot/statuses/device_status").size() >= 2; }, 60000));
    EXPECT_NE(Payloads(out, "iot/statuses/device_status")[1].find("\"online\":false"),
              std::string::npos);
}

}  // namespace
