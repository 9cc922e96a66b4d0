// The keypad display of the board service against a real broker: the display state block for
// calls, openings, motion and the backlight, its repeats until confirmed, and the visitor call
// cancelled when a door opens.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/boardlink/ZorProtocol.h"
#include "shared/settings/RelayProfileModel.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Bytes = std::vector<uint8_t>;

// Keeps the payloads of 0x2F frames, the display blocks, and drops other commands so that block
// counts stay exact. The mutex is needed because repeats are sent while the test thread is polling
// or sleeping.
class RecordingUart : public UartModule {
public:
    void SendFrame(uint8_t command, const uint8_t* payload, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (command == 0x2F)
            blocks_.push_back(Bytes(payload, payload + length));
    }
    // Returns a copy, so a test can index its snapshot while further blocks are being added.
    std::vector<Bytes> Blocks() {
        std::lock_guard<std::mutex> lock(mutex_);
        return blocks_;
    }

private:
    std::mutex mutex_;
    std::vector<Bytes> blocks_;
};

// "text|b28 b29 b30 b31 b32 b33 b34" of a block.
std::string Shown(const Bytes& block) {
    // The text field is bytes 4 to 27. A text filling all 24 bytes has no terminator, so strnlen
    // sets the bound.
    std::string text(reinterpret_cast<const char*>(block.data() + 4),
                     strnlen(reinterpret_cast<const char*>(block.data() + 4), 24));
    text += "|";
    // Reads up to index 34, so a block must have at least 35 bytes. "12|0 16 0 0 0 2 0" means text
    // "12", b29 = 16, b33 = 2 and zeros elsewhere.
    for (size_t i = 28; i < 35; ++i)
        text += std::to_string(block[i]) + (i < 34 ? " " : "");
    return text;
}

// The number is pasted in unescaped, so it must not contain quotes or backslashes. The type
// matters for state 3, where 1 and 0 give different blocks.
std::string CallEvent(int state, const std::string& number = "", int type = 0) {
    return "{\"state\":" + std::to_string(state) + ",\"secondNumber\":\"\",\"number\":\"" + number +
           "\",\"id\":\"\",\"type\":" + std::to_string(type) + ",\"reason\":0}";
}

// A 0x34 payload: stamp, signal, output bit, origin, argument.
Bytes Signal(uint8_t signal, uint16_t outputBit, uint8_t origin, int32_t argument) {
    // Offsets: stamp 0-3, left zero, signal 4, output bit 5-6, origin 7, argument 8-11. The output
    // bit sits at an odd offset, hence memcpy and not a cast pointer.
    Bytes payload(12, 0);
    payload[4] = signal;
    std::memcpy(&payload[5], &outputBit, 2);
    payload[7] = origin;
    std::memcpy(&payload[8], &argument, 4);
    return payload;
}

// Events and signals are handed directly to the service, and the blocks they cause are read from
// board_. The broker carries the other direction: what the service publishes on the face detection
// and call cancel topics arrives at out_, with a delay, so tests wait for it.
class KeypadDisplayTest : public ::testing::Test {
protected:
    // The order matters: the broker's port is known once it has started, and it must be passed on
    // before Create starts the connection. The subscriber is running before any service exists, so
    // no publication is missed.
    void SetUp() override {
        SetSystemLogEnabled(false);
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"controls/facedetection", "controls/sip/cancel/alias"});
        ASSERT_TRUE(out_->Start());
    }
    void TearDown() override {
        // The service was given a reference to the settings, so it has to go first.
        service_.reset();
        settings_.reset();
    }
    // With the default of 60000 ms no repeat falls into a normal test run, so tests can count
    // blocks exactly. The repeat test passes 100 instead.
    void Create(uint32_t retryMs = 60000) {
        PeriphBoardTimings timings;
        timings.identityRequestMs = 60000;
        timings.statusMs = 60000;
        timings.displayRetryMs = retryMs;
        service_ = std::make_unique<PeriphBoardManagementService>(*settings_, connection_, board_,
                                                                  nullptr, nullptr, timings);
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    // Bypasses the broker, so the resulting block can be checked as soon as the call returns.
    void Message(const char* topic, const std::string& payload) {
        service_->OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    std::string Last() {
        const std::vector<Bytes> blocks = board_.Blocks();
        return blocks.empty() ? "none" : Shown(blocks.back());
    }
    std::vector<std::string> Published(const std::string& topic) { return out_->Payloads(topic); }
    // Changes the live settings record under its lock, because the service shares it. Tests also
    // use this after Create, and the next event already follows the new values.
    template <class F>
    void Locked(F change) {
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        change(settings_->Record());
    }
    // Builds the acknowledgement from the newest block's 35 bytes and returns whether the service
    // accepted it. At least one block must have been sent, since back() on an empty vector is
    // undefined.
    bool Acknowledge() {
        const std::vector<Bytes> blocks = board_.Blocks();
        uint8_t ack[kZorAckFrameSize];
        ZorProtocolEncodeAck(ack, blocks.back().data(), 35, 35);
        return service_->OnShortFrame(ack);
    }

    DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    RecordingUart board_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<PeriphBoardManagementService> service_;
    std::unique_ptr<TestSubscriber> out_;
};

TEST_F(KeypadDisplayTest, CallStatesShowTheirBlocksAndMoveFaceDetection) {
    Locked([](MainSettingsRecord& r) {
        r.common.useDifferentCallPicture = 1;
        r.audio_notify.enableEndConversationSound = 0;
    });
    Create();
    struct Case {
        std::string event;
        std::string shown;
    };
    // The order of the rows is part of the test. State 2 first gives 18 in b29, but 7 once state 3
    // has come before it. State 3 itself ends in 19 for type 1 and in 6 for type 0.
    const Case cases[] = {
        {CallEvent(1, "12"), "12|0 16 0 0 0 2 0"},
        {CallEvent(2), "|1 18 0 0 0 18 0"},
        {CallEvent(3, "", 1), "|0 6 0 0 0 19 0"},
        {CallEvent(2), "|1 7 0 0 0 18 0"},  // after a connected call
        {CallEvent(3, "", 0), "|0 6 0 0 0 6 0"},
        {CallEvent(4), "SOS|0 20 0 0 0 7 0"},
        {CallEvent(5), "con|0 19 0 0 0 8 0"},
        {CallEvent(7), "|0 5 0 0 0 3 0"},
        {CallEvent(15), "|0 5 0 0 0 3 0"},
        {CallEvent(16), "|0 5 0 0 0 3 0"},
        {CallEvent(8), "____|0 6 0 0 0 68 6"},
        {CallEvent(9), "____|0 6 0 0 0 69 6"},
        {CallEvent(10), "|1 7 0 0 0 74 6"},
        {CallEvent(11), "|1 17 0 0 0 15 0"},
        {CallEvent(12), "|1 17 0 0 0 10 0"},
        {CallEvent(13, "****"), "****|0 0 0 0 0 76 6"},
    };
    size_t count = 0;
    for (const Case& c : cases) {
        Message("events/call", c.event);
        // Exactly one new block per event; a missing or doubled one stops the test here, before
        // later rows are compared against the wrong block.
        ASSERT_EQ(board_.Blocks().size(), ++count) << c.event;
        EXPECT_EQ(Last(), c.shown) << c.event;
    }
    EXPECT_EQ(board_.Blocks()[0].size(), 35u);
    EXPECT_TRUE(log_.WaitFor("[H] EVENT:705:SOS button pressed"));
    EXPECT_TRUE(log_.WaitFor("[N] Dial to concierge"));

    // No block for other states, for a number of 23 characters (which still pauses face
    // detection) or while the emergency mode holds the panel.
    Message("events/call", CallEvent(6));
    Message("events/call", CallEvent(14));
    Message("events/call", CallEvent(1, std::string(23, '7')));
    // Flag 0x20 holds the panel, so calls and door events add no block until the flags return to
    // 0.
    service_->OnModeFlags(0x20);
    Message("events/call", CallEvent(1, "12"));
    Message("events/access", R"({"state":2,"message":"","id":"","outs":1})");
    EXPECT_EQ(board_.Blocks().size(), count);
    // 22 characters is the longest number shown. Under the flag it gives nothing; repeated after
    // the flag is cleared, it gives the one block counted below.
    Message("events/call", CallEvent(1, std::string(22, '7')));
    service_->OnModeFlags(0x00);
    Message("events/call", CallEvent(1, std::string(22, '7')));
    EXPECT_EQ(board_.Blocks().size(), count + 1);

    const std::string paused = R"({"paused":true})";
    const std::string resumed = R"({"paused":false})";
    // 1, 2, 3, 2, 3, 7, 15, 16, 8, 9, 10, 11, 12, 13, then 1 with the long number.
    const std::vector<std::string> expected = {paused,  resumed, paused,  resumed, paused,
                                               paused,  paused,  paused,  resumed, paused,
                                               resumed, resumed, resumed, paused,  paused};
    // States 4 and 5 publish nothing, so the 16 rows give 14 messages and the 23 character number
    // the fifteenth. Later events may add more, hence the comparison of the first 15.
    ASSERT_TRUE(WaitUntil([&] { return Published("controls/facedetection").size() >= 15; }, 60000));
    const std::vector<std::string> got = Published("controls/facedetection");
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 15), expected);
}

TEST_F(KeypadDisplayTest, AccessMotionAndBacklight) {
    Create();
    struct Case {
        const char* topic;
        std::string payload;
        std::string shown;
    };
    // Access states 2 and 6 look the same, while 4 has 0 in b29. For infrared, mode 0 puts the
    // brightness itself into b32, such as 11, while mode 1 with brightness 12 gives 1.
    const Case cases[] = {
        {"events/access", R"({"state":2,"message":"","id":"","outs":1})", "|1 9 0 4 0 11 0"},
        {"events/access", R"({"state":6,"message":"","id":"","outs":1})", "|1 9 0 4 0 11 0"},
        {"events/access", R"({"state":4,"message":"","id":"","outs":1})", "|1 0 0 4 0 11 0"},
        {"events/access", R"({"state":10,"message":"","id":"","outs":1})",
         "extr_accept|0 0 0 0 0 0 0"},
        {"events/access", R"({"state":11,"message":"","id":"","outs":1})",
         "extr_error|1 9 0 4 0 11 0"},
        {"events/motion_state", R"({"motion":true,"time":1,"rect":{"l":0,"r":0,"t":0,"b":0}})",
         "|0 8 0 0 0 0 0"},
        {"controls/infrared", R"({"brightness":12,"mode":1})", "|0 0 0 0 1 0 0"},
        {"controls/infrared", R"({"brightness":11,"mode":0})", "|0 0 0 0 11 0 0"},
        {"controls/infrared", R"({"brightness":2,"mode":0})", "|0 0 0 0 2 0 0"},
        {"controls/infrared", R"({"brightness":1,"mode":0})", "|0 0 0 0 1 0 0"},
    };
    for (const Case& c : cases) {
        const size_t before = board_.Blocks().size();
        Message(c.topic, c.payload);
        ASSERT_EQ(board_.Blocks().size(), before + 1) << c.payload;
        EXPECT_EQ(Last(), c.shown) << c.payload;
    }
    // Muted notifications; motion during a call and other access states show nothing.
    Locked([](MainSettingsRecord& r) { r.wiegand_reader.muteNotifications = 1; });
    Message("events/access", R"({"state":11,"message":"","id":"","outs":1})");
    EXPECT_EQ(Last(), "extr_error|0 0 0 0 0 0 0");
    const size_t before = board_.Blocks().size();
    Message("events/access", R"({"state":1,"message":"","id":"","outs":1})");
    Message("events/call", CallEvent(3));
    Message("events/motion_state", R"({"motion":true,"time":1,"rect":{"l":0,"r":0,"t":0,"b":0}})");
    // The single added block is the one for call state 3. Access state 1 added none, and neither
    // did the motion, although the same motion message gave a block in the table above.
    EXPECT_EQ(board_.Blocks().size(), before + 1);
}

TEST_F(KeypadDisplayTest, TheNewestBlockIsRepeatedUntilConfirmed) {
    Create(100);
    Message("events/call", CallEvent(1, "1"));
    Message("events/call", CallEvent(1, "12"));
    // Two messages account for two blocks, so reaching four takes at least two repeats. The fourth
    // must show "12", as the newer block has replaced "1".
    ASSERT_TRUE(WaitUntil([&] { return board_.Blocks().size() >= 4; }, 60000));
    const std::vector<Bytes> blocks = board_.Blocks();
    EXPECT_EQ(Shown(blocks[3]), "12|0 16 0 0 0 2 0");
    // An acknowledgement of the replaced block confirms nothing.
    uint8_t old[kZorAckFrameSize];
    ZorProtocolEncodeAck(old, blocks[0].data(), 35, 35);
    EXPECT_FALSE(service_->OnShortFrame(old));
    ASSERT_TRUE(WaitUntil([&] { return Acknowledge(); }, 60000));
    const size_t confirmed = board_.Blocks().size();
    // 350 ms covers three retry periods of 100 ms, so a repeat that was still active would raise
    // the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    EXPECT_EQ(board_.Blocks().size(), confirmed);
}

TEST_F(KeypadDisplayTest, UnlockedDoorsShowThePictureOutsideTheCallsOutputs) {
    // The value 3 covers bits 0x01 and 0x02, so relays 1 and 2 belong to the call and relay 3, bit
    // 0x04, lies outside.
    Locked([](MainSettingsRecord& r) {
        r.common.outputsSet = 3;
        r.common.callCancelType = 0;
    });
    Create();
    struct Case {
        uint16_t outputBit;
        int32_t argument;
        uint8_t origin;
        std::string shown;  // "none" when nothing is sent
        std::string log;
    };
    // An NFC card or unlock code on relay 1 or 2 is logged but not shown; on relay 3 the card
    // gives the picture. The external card reader, argument 7, shows it even on relay 1. Origin 1
    // and the argument 9 give no block, and their empty log text means that the log is not
    // checked.
    const Case cases[] = {
        {0x02, 1, 7, "none", "[I] PeriphBoard. Unlock from NFC card, relay:2"},
        {0x04, 1, 7, "|1 3 0 3 0 9 0", "[I] PeriphBoard. Unlock from NFC card, relay:3"},
        {0x01, 2, 7, "none", "[I] PeriphBoard. Unlock from unlock code, relay:1"},
        {0x04, 6, 7, "|1 3 0 3 0 9 0", "[I] PeriphBoard. Unlock from API, relay:3"},
        {0x01, 7, 7, "|1 3 0 3 0 9 0", "[I] PeriphBoard. Unlock from ext. card reader, relay:1"},
        {0x04, 3, 7, "|1 3 0 3 0 9 0", "[I] PeriphBoard. Unlock from dtmf code, relay:3"},
        {0x04, 5, 7, "|1 3 0 3 0 9 0", "[I] PeriphBoard. Unlock from external, relay:3"},
        {0x04, 2, 1, "none", ""},
        {0x04, 9, 7, "none", ""},
    };
    for (const Case& c : cases) {
        const std::vector<Bytes> before = board_.Blocks();
        // The payload is a temporary that lives until the end of this statement, and the block
        // counts are compared right after it, so the signal must be handled within the call.
        service_->OnScriptSignal(Signal(0x80, c.outputBit, c.origin, c.argument).data());
        const std::vector<Bytes> after = board_.Blocks();
        if (c.shown == "none") {
            EXPECT_EQ(after.size(), before.size()) << c.log;
        } else {
            ASSERT_EQ(after.size(), before.size() + 1) << c.log;
            EXPECT_EQ(Shown(after.back()), c.shown) << c.log;
        }
        if (!c.log.empty()) {
            EXPECT_TRUE(log_.WaitFor(c.log)) << c.log;
        }
    }
    // Any key opens: the card line says so; a muted external reader shows and logs nothing.
    Locked([](MainSettingsRecord& r) {
        r.door_open_any_key_mode.active = 1;
        r.wiegand_reader.muteNotifications = 1;
        r.common.outputsSet = 0;
    });
    service_->OnScriptSignal(Signal(0x80, 0x02, 7, 1).data());
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard. Unlock ANY NFC card, relay:2"));
    EXPECT_EQ(Last(), "|1 3 0 3 0 9 0");
    const size_t before = board_.Blocks().size();
    service_->OnScriptSignal(Signal(0x80, 0x02, 7, 7).data());
    EXPECT_EQ(board_.Blocks().size(), before);

    // The door closes: its picture, and face detection back while no call holds it.
    service_->OnScriptSignal(Signal(0x81, 0x02, 7, 0).data());
    EXPECT_EQ(Last(), "|0 1 0 0 0 78 6");
    service_->OnScriptSignal(Signal(0x82, 0x02, 7, 0).data());
    // Signals 0x81 and 0x82 add one block each, which makes two since the count was taken.
    EXPECT_EQ(board_.Blocks().size(), before + 2);
    // Publications come back through the broker with a delay, so the wait is for the latest one to
    // say resumed, not for a fixed number.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> face = Published("controls/facedetection");
            return face.size() >= 2 && face.back() == R"({"paused":false})";
        },
        60000));
}

TEST_F(KeypadDisplayTest, ADoorOpenedDuringACallCancelsItAfterTheConfiguredDelay) {
    // Relay 3 unlocks for 3000 ms.
    RelayProfileModel profile;
    profile.relay1->value = 0;
    profile.relay2->value = 0;
    profile.relay3->value = 0;
    profile.wait1->value = 3000;
    profile.wait2->value = 3000;
    profile.wait3->value = 3000;
    // WriteScripts fills one buffer with the three relay scripts, which start 1536 bytes apart at
    // 0, 1536 and 3072. They are copied into the settings record, from which the service can learn
    // the 3000 ms unlock time.
    std::vector<char> scripts(RelayProfileModel::kScriptsSize);
    ASSERT_TRUE(profile.WriteScripts(scripts.data()));
    Locked([&](MainSettingsRecord& r) {
        std::memcpy(r.device_io.out0, scripts.data(), sizeof r.device_io.out0);
        std::memcpy(r.device_io.out1, scripts.data() + 1536, sizeof r.device_io.out1);
        std::memcpy(r.device_io.out2, scripts.data() + 3072, sizeof r.device_io.out2);
        r.common.outputsSet = 0;
        r.common.callCancelType = 6;
    });
    Create();
    const std::string cancel = R"({"reason":41})";

    // The clock starts before the signal, so the measured time cannot come out shorter than the
    // real delay. The limit of 4900 ms leaves a little room for timer precision.
    auto start = std::chrono::steady_clock::now();
    service_->OnScriptSignal(Signal(0x80, 0x04, 7, 3).data());
    // The block ends in "9 0" here, where the cancel comes later than the 3000 ms unlock time.
    // With the shorter delays of types 3 and 1 below it ends in "80 6".
    EXPECT_EQ(Last(), "|1 3 0 3 0 9 0");
    ASSERT_TRUE(WaitUntil([&] { return !Published("controls/sip/cancel/alias").empty(); }, 30000));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(4900));
    EXPECT_EQ(Published("controls/sip/cancel/alias")[0], cancel);
    EXPECT_TRUE(log_.WaitFor("[I] ScriptFinishedSignal. cancel call when opening the door"));

    // Type 3 waits 2000 ms, less than the unlock time.
    Locked([](MainSettingsRecord& r) { r.common.callCancelType = 3; });
    start = std::chrono::steady_clock::now();
    service_->OnScriptSignal(Signal(0x80, 0x04, 7, 4).data());
    EXPECT_EQ(Last(), "|1 3 0 3 0 80 6");
    ASSERT_TRUE(
        WaitUntil([&] { return Published("controls/sip/cancel/alias").size() >= 2; }, 30000));
    waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    // The upper limit proves that the changed type took effect, since the previous delay of at
    // least 4900 ms would exceed it.
    EXPECT_LT(waited, std::chrono::milliseconds(4500));

    // Type 1 cancels at once; the end of the call stops a cancel still waiting.
    Locked([](MainSettingsRecord& r) { r.common.callCancelType = 1; });
    service_->OnScriptSignal(Signal(0x80, 0x04, 7, 3).data());
    EXPECT_EQ(Last(), "|1 3 0 3 0 80 6");
    ASSERT_TRUE(
        WaitUntil([&] { return Published("controls/sip/cancel/alias").size() >= 3; }, 60000));
    Locked([](MainSettingsRecord& r) { r.common.callCancelType = 4; });
    service_->OnScriptSignal(Signal(0x80, 0x04, 7, 3).data());
    // Call state 2 has to arrive while the cancel is still waiting. The sleep then gives a cancel
    // that was not stopped time to be published, and the count must stay at the three seen before.
    Message("events/call", CallEvent(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_EQ(Published("controls/sip/cancel/alias").size(), 3u);
}

}  // namespace
