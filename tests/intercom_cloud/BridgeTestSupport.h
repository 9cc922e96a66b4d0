// The cloud bridge beside the real settings, time and aliases services, over a recording serial
// link and a real broker, with a subscriber on everything the bridge publishes.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/SystemHelper.h"
#include "intercom/access/CallersAliasesService.h"
#include "intercom/access/DoorControlService.h"
#include "intercom/cloud/IotCloudBridge.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/IotCloudSettingsModel.h"
#include "tests/intercom/LifecycleTestSupport.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace bridge_test {

using settings_test::WaitUntil;

// Puts a real cloud bridge between real services and a real broker, so a test can drive it and
// compare its exact output. SetUp writes a device record under a prefix of this process, starts
// the broker and builds the services over one connection, which stays unstarted until Start. Tests
// hand requests straight to the bridge with Send and read what it published from a separate
// subscriber. Settle is the sync point between the two: it sends a numbered marker over the
// bridge's own connection and waits for it to arrive. Result and Error build the expected answers
// from the UUID of the record.
constexpr char kMarkerTopic[] = "test/bridge/marker";

// A device data record: board revision text, serial number, UUID and hardware version.
inline std::vector<uint8_t> DeviceData(uint16_t hardware) {
    std::vector<uint8_t> data(kDeviceDataSize, 0);
    // The version is stored low byte first: 0x0107 becomes 0x07, then 0x01.
    data[DeviceDataField::kHardwareRevision] = static_cast<uint8_t>(hardware & 0xFF);
    data[DeviceDataField::kHardwareRevision + 1] = static_cast<uint8_t>(hardware >> 8);
    // Both text copies leave out the literal's terminating zero, so the lengths must be kept in
    // step with the literals.
    memcpy(data.data() + DeviceDataField::kBoardRevisionText, "QXB-7", 5);
    memcpy(data.data() + DeviceDataField::kSerialNumber, "SN0123456789ABCD", 16);
    for (size_t i = 0; i < kUuidSize; ++i) {
        data[DeviceDataField::kUuid + i] = static_cast<uint8_t>(0x10 + i);
    }
    return data;
}

// Method and params are pasted in as they are, so params must already be valid JSON.
// Request("unlock", "{}", 7) gives {"jsonrpc":"2.0","method":"unlock","params":{},"id":7}.
inline std::string Request(const std::string& method, const std::string& params, unsigned id) {
    return "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\",\"params\":" + params +
           ",\"id\":" + std::to_string(id) + "}";
}

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        shm_ = "c22b" + std::to_string(getpid()) + "_";
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::vector<uint8_t> data = DeviceData(0x0107);
        SystemHelper::WriteDeviceData(data.data());
        // Read after the record is written, so that the answers expected by Result and Error carry
        // this record's UUID.
        GetDeviceUuidText(uuid_);
        // A fatal failure in SetUp keeps the test body from running, so tests may rely on the
        // broker being up.
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        // Needs settings_ to exist, and gives each test a filled cloud section before its bridge
        // is built. A test that wants other values calls SetCloud again.
        SetCloud(true, "cloud.example", 8883, "", "");
        time_ = std::make_unique<TimeSettingsService>(connection_, 60000);
        aliases_ = std::make_unique<CallersAliasesService>(connection_, *settings_);
        doors_ = std::make_unique<DoorControlService>(*settings_, connection_);
    }
    void TearDown() override {
        // The bridge goes first because it was given references to the services below it, and
        // settings_ goes last because aliases and doors were built on it.
        bridge_.reset();
        doors_.reset();
        aliases_.reset();
        time_.reset();
        settings_.reset();
        SystemHelper::WriteDeviceData(nullptr);
    }

    // The bridge, the subscriber and the connection, in that order.
    void Start(const std::vector<std::string>& topics, uint32_t statusDelayMs = 60000,
               DisplayImageTransfer* image = nullptr) {
        bridge_ = std::make_unique<IotCloudBridge>(*settings_, connection_, *aliases_, *time_,
                                                   uart_, *doors_, image, statusDelayMs);
        std::vector<std::string> all = topics;
        all.push_back(kMarkerTopic);
        // Subscribed before the connection starts, so messages the bridge sends as soon as it is
        // connected are not missed.
        out_ = std::make_unique<TestSubscriber>(broker_.Port(), all);
        ASSERT_TRUE(out_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
        // The connection's subscriptions are in place once its own marker came back.
        Settle();
    }

    void SetCloud(bool tls, const char* host, int port, const char* user, const char* password,
                  bool ignorePlan = false) {
        // Changes the record directly instead of sending a settings message. The lock is held from
        // reading the block to writing it back, so no other holder sees half a change.
        std::lock_guard<std::recursive_mutex> lock(settings_->Lock());
        IotCloudSettingsModel model(&settings_->Record().iot_cloud);
        model.use_tls->value = tls;
        model.host->SetValue(host);
        model.port->value = port;
        model.username->SetValue(user);
        model.password->SetValue(password);
        model.ignore_plan->value = ignorePlan;
        WriteModelBlock(model, &settings_->Record().iot_cloud);
    }

    void Send(const std::string& topic, const std::string& payload) {
        // Calls the handler on the test's own thread without going through the broker, so the
        // handler has returned when Send does.
        bridge_->OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }

    // Everything the connection published before has arrived once the marker has.
    void Settle() {
        // Each call uses a new number, "1", then "2", so a marker left from an earlier call cannot
        // end the wait.
        const std::string marker = std::to_string(++markers_);
        connection_.Publish(kMarkerTopic, marker.c_str(), 0);
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const TestMessage& m : out_->Messages()) {
                    if (m.topic == kMarkerTopic && m.payload == marker) {
                        return true;
                    }
                }
                return false;
            },
            60000));
    }

    // Reads through out_, as Topics and Settle do, so Start must have been called first.
    std::vector<std::string> On(const std::string& topic) const { return out_->Payloads(topic); }
    // Topics in arrival order, markers left out.
    std::vector<std::string> Topics() const {
        std::vector<std::string> found;
        for (const TestMessage& m : out_->Messages()) {
            if (m.topic != kMarkerTopic) {
                found.push_back(m.topic);
            }
        }
        return found;
    }

    // The whole text is built in a fixed member order, because tests compare it as a string and
    // not as parsed JSON.
    std::string Result(unsigned id, const char* status = "success") const {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"result\":{\"uuid\":\"" +
               uuid_ + "\",\"status\":\"" + status + "\"}}";
    }
    std::string Error(unsigned id, int code, const std::string& message) const {
        return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"error\":{\"uuid\":\"" +
               uuid_ + "\",\"code\":" + std::to_string(code) + ",\"msg\":\"" + message + "\"}}";
    }

    settings_test::DeviceRoot root_;
    LogCapture log_;
    std::string shm_;
    char uuid_[kUuidTextSize] = {};
    // Members are destroyed in reverse order, so the broker outlives the connection and the
    // subscriber that talk to it.
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    lifecycle_test::RecordingUart uart_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<TimeSettingsService> time_;
    std::unique_ptr<CallersAliasesService> aliases_;
    std::unique_ptr<DoorControlService> doors_;
    std::unique_ptr<IotCloudBridge> bridge_;
    std::unique_ptr<TestSubscriber> out_;
    int markers_ = 0;
};

}  // namespace bridge_test
