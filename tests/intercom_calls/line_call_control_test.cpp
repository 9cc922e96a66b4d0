// The handset-line leg against a real broker and a recording board link: the line frame with the
// apartment's settings, its repeats until the right acknowledgement, the board's line events
// coming back as the panel's own "events/sip", and the handset's door key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "intercom/calls/DialedNumberProcessing.h"
#include "platform/os/Crc.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom/CallServicesFixture.h"
#include "tests/support/MqttWait.h"

namespace {

using namespace calls_test;

std::vector<uint8_t> LineEvent(uint8_t flags, uint8_t kind = 0) {
    std::vector<uint8_t> payload(6, 0);
    payload[4] = flags;
    payload[5] = kind;
    return payload;
}

class LineCallControlTest : public CallServicesTest {
protected:
    void SetUp() override {
        CallServicesTest::SetUp();
        sip_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"events/sip", "controls/sip/pickup",
                                                     TestSubscriber::kSettleTopic});
        ASSERT_TRUE(sip_->Start());
        EditSettings([](MainSettingsRecord& r) {
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 100; ++j) {
                    const int d = j == 0 ? 100 : 10 * (j % 10) + j / 10;
                    r.ukd_device.hundred[i][j] = static_cast<uint16_t>(100 * i + d);
                }
            }
            r.ukd_device.kkmtype = 1;
            r.app_audio.ukdEchoCompensation = 1;
        });
    }
    std::vector<SentFrame> LineFrames() {
        std::vector<SentFrame> result;
        for (const SentFrame& f : uart_.Frames()) {
            if (f.command == 0x2A)
                result.push_back(f);
        }
        return result;
    }
    // An 0xA4 acknowledgement naming a payload length and CRC.
    static std::vector<uint8_t> Ack(uint16_t length, uint8_t crc) {
        return {0xA4, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8), crc};
    }
    bool SipSeen(const std::string& payload) {
        return WaitUntil(
            [&] {
                for (const TestMessage& m : sip_->Messages()) {
                    if (m.topic == "events/sip" && m.payload == payload)
                        return true;
                }
                return false;
            },
            60000);
    }

    std::unique_ptr<TestSubscriber> sip_;
};

// The dial's delay and the line frame's repeats count on a clock the test moves.
class LineFrameRepeatTest : public LineCallControlTest {
protected:
    LineFrameRepeatTest() { callsClock_ = &clock_; }

    ManualClock clock_;
};

TEST_F(LineFrameRepeatTest, LineFrameCarriesTheLegAndRepeatsUntilItsAcknowledgement) {
    AddAliases(
        {"{\"k\":\"14\",\"v\":\"57\",\"ct\":1,\"uc\":\"\",\"akc\":\"\",\"os\":3,"
         "\"dtuc\":0}"});
    calls_->OnPanelEvents(KeypadEvent(0x0001, "14*").data());
    const auto dialStep = std::chrono::milliseconds(DialedNumberProcessing::kProcessDelayMs);
    ASSERT_TRUE(MoveUntil(
        clock_, [&] { return !LineFrames().empty(); }, dialStep));
    const std::vector<uint8_t> frame = LineFrames()[0].payload;
    ASSERT_EQ(frame.size(), 33u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data() + 4)), "57");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.data() + 11)), "57");
    EXPECT_EQ(frame[31], 0);
    EXPECT_EQ(frame[32], 1);
    EXPECT_TRUE(calls_->Dialler().LineLegPlaced());

    // A wrong CRC changes nothing: the frame comes again a second later.
    EXPECT_FALSE(calls_->OnShortFrame(Ack(33, uart_.CheckByteOfNoFrame(33)).data()));
    const auto retry = std::chrono::milliseconds(CallProcessingService::kLineRetryMs);
    const size_t first = LineFrames().size();
    clock_.Advance(retry);
    ASSERT_GT(LineFrames().size(), first);
    const std::vector<uint8_t> last = LineFrames().back().payload;
    EXPECT_TRUE(calls_->OnShortFrame(Ack(33, CalcCrc8(0xFF, last.data(), 33)).data()));
    const size_t sent = LineFrames().size();
    clock_.Advance(retry * 3);
    EXPECT_EQ(LineFrames().size(), sent);
}

TEST_F(LineCallControlTest, BoardLineEventsBecomeThePanelsOwnSipEvents) {
    AddAliases(
        {"{\"k\":\"14\",\"v\":\"57\",\"ct\":1,\"uc\":\"\",\"akc\":\"\",\"os\":3,"
         "\"dtuc\":0}"});
    calls_->OnPanelEvents(KeypadEvent(0x0001, "14*").data());
    ASSERT_TRUE(WaitUntil([&] { return !LineFrames().empty(); }, 60000));

    calls_->OnUkdEvents(LineEvent(0x04).data());
    EXPECT_TRUE(
        SipSeen("{\"state\":5,\"number\":\"57\",\"id\":\"14\",\"type\":1,"
                "\"sipProxyVolume\":0,\"reason\":0}"));
    EXPECT_TRUE(WaitUntil([&] { return calls_->GetPanelState() == 3; }, 60000));
    calls_->OnUkdEvents(LineEvent(0x20).data());
    EXPECT_TRUE(
        SipSeen("{\"state\":6,\"number\":\"57\",\"id\":\"14\",\"type\":1,"
                "\"sipProxyVolume\":0,\"reason\":0}"));
    EXPECT_TRUE(WaitUntil([&] { return calls_->GetPanelState() == 4; }, 60000));

    // The door key opens the alias's outputs from the handset.
    calls_->OnUkdEvents(LineEvent(0x08).data());
    EXPECT_TRUE(WaitUntil([&] { return On("controls/script/cmd").size() == 2; }, 60000));
    EXPECT_TRUE(log_.WaitFor("[C] Rs485Ukd. unlock pressed, key:14, number:'57', outs:3"));

    calls_->OnUkdEvents(LineEvent(0x10).data());
    EXPECT_TRUE(
        SipSeen("{\"state\":3,\"number\":\"57\",\"id\":\"14\",\"type\":1,"
                "\"sipProxyVolume\":0,\"reason\":14}"));
    EXPECT_TRUE(WaitUntil([&] { return calls_->GetPanelState() == 0; }, 60000));
    // An answer after the hang-up is not a call any more.
    const size_t before = sip_->Messages().size();
    calls_->OnUkdEvents(LineEvent(0x20).data());
    // The event is handled as it comes: what it published is ahead of this mark.
    ASSERT_TRUE(test_support::SettleThrough(connection_, *sip_));
    EXPECT_EQ(sip_->Messages().size(), before);
}

}  // namespace
