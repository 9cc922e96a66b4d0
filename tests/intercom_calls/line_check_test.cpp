// The handset-line checks against a real broker and a recording board link: an apartment dialled
// in check mode answers on "device/ukd/status" or measures its line with a voltage frame that is
// repeated until acknowledged, and the board's result is judged against the line's voltages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Crc.h"
#include "storage/MainSettingsRecord.h"
#include "tests/intercom/CallServicesFixture.h"

namespace {

using namespace calls_test;

// Builds one alias entry for AddAliases. The ct value decides how a check ends in these tests: 1
// is measured, 101 is reported as blocked, and 0 and 64 as failed.
std::string TypedAlias(const std::string& k, const std::string& v, int ct) {
    return "{\"k\":\"" + k + "\",\"v\":\"" + v + "\",\"ct\":" + std::to_string(ct) +
           ",\"uc\":\"\",\"akc\":\"\",\"os\":0,\"dtuc\":0}";
}

// A 0x3D result: stamp, 16 bytes of voltage text, flags.
std::vector<uint8_t> Result(const std::string& voltage, uint8_t flags = 0) {
    std::vector<uint8_t> payload(21, 0);
    // Copies at most 16 characters into bytes 4 to 19. A text of full length therefore has no
    // closing zero, and the flags byte follows it directly.
    std::memcpy(payload.data() + 4, voltage.data(), voltage.size() < 16 ? voltage.size() : 16);
    payload[20] = flags;
    return payload;
}

class LineCheckTest : public CallServicesTest {
protected:
    // The base class comes first, because the broker and the call services used below are set up
    // there. The subscriber is started before a test sends anything, so the counts in WaitStatus
    // begin at zero.
    void SetUp() override {
        CallServicesTest::SetUp();
        status_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"device/ukd/status", "device/line/voltage/status"});
        ASSERT_TRUE(status_->Start());
        EditSettings([](MainSettingsRecord& r) {
            // Apartments 1..100 sit on the lines of the same numbers.
            for (int j = 0; j < 100; ++j) {
                // The table is indexed with the two digits swapped: entry 75 gives 10 * 5 + 7 =
                // 57, entry 10 gives 1, and entry 0 stands for 100.
                const int d = j == 0 ? 100 : 10 * (j % 10) + j / 10;
                r.ukd_device.hundred[0][j] = static_cast<uint16_t>(d);
            }
            std::memset(r.ukd_device.digitHandset, 0, sizeof(r.ukd_device.digitHandset));
            r.ukd_device.digitHandset[190] = 57;  // line 57 of the digital line
            r.ukd_device.kkmtype = 1;
            r.ukd_device.mode = 1;
            r.ukd_device.ringType = 2;
            // Ring type, ring volume and the three audio volumes all have different values, so two
            // fields swapped in the frame would show in the byte comparison.
            r.ukd_device.ringVolume = 9;
            r.ukd_device.analogLineVoltageIdle = 531;
            r.ukd_device.analogLineVoltageLifted = 1084;
            r.ukd_device.analogLineVoltageButtonPressed = 1577;
            r.ukd_device.digiLineVoltageLifted = 2839;  // 10.00 V
            r.app_audio.ukdVolume = 11;
            r.app_audio.ukdMic = 12;
            r.app_audio.sipProxyVolume = 13;
        });
        AddAliases({TypedAlias("12", "12", 0), TypedAlias("57", "57", 1),
                    TypedAlias("66", "66", 101), TypedAlias("70", "70;3", 2),
                    TypedAlias("80", "80", 64)});
    }
    // Hands the message straight to the call services without the broker. What the handler does at
    // once can be checked right after the call; replies published to the broker still have to be
    // waited for.
    void Send(const std::string& topic, const std::string& payload) {
        calls_->OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }
    std::vector<std::string> Status(const std::string& topic) { return status_->Payloads(topic); }
    // The count is the total on that topic since SetUp, so a test with several checks has to keep
    // a running number.
    bool WaitStatus(const std::string& topic, size_t count) {
        return WaitUntil([&] { return Status(topic).size() >= count; }, 60000);
    }
    // Returns a copy of the 0x3D frames recorded so far, oldest first, repeats and stop frames
    // included.
    std::vector<SentFrame> VoltageFrames() {
        std::vector<SentFrame> result;
        for (const SentFrame& f : uart_.Frames()) {
            if (f.command == 0x3D)
                result.push_back(f);
        }
        return result;
    }
    // Checks the apartment and waits for its voltage frame.
    SentFrame CheckAndMeasure(const std::string& number, int kind = 1) {
        // Counting first tells the new frame from those of earlier checks. A frame still being
        // repeated would also raise the count, so the previous one has to be acknowledged before
        // this is called again. The wait uses EXPECT because ASSERT cannot be used in a function
        // that returns a value.
        const size_t before = VoltageFrames().size();
        Send("device/ukd/check",
             "{\"number\":\"" + number + "\",\"type\":" + std::to_string(kind) + "}");
        EXPECT_TRUE(WaitUntil([&] { return VoltageFrames().size() > before; }, 60000));
        return VoltageFrames().back();
    }
    static std::vector<uint8_t> Ack(const SentFrame& f) {
        // The check byte covers the whole payload, stamp included, starting from 0xFF. Two repeats
        // differ in their stamps, so an acknowledgement has to be built from the frame it is meant
        // for. The high length byte can stay 0 because the payload has 33 bytes.
        const uint8_t crc = CalcCrc8(0xFF, f.payload.data(), f.payload.size());
        return {0xA4, static_cast<uint8_t>(f.payload.size()), 0, crc};
    }

    std::unique_ptr<TestSubscriber> status_;
};

TEST_F(LineCheckTest, RefusedChecksAnswerWithTheirStatus) {
    struct Case {
        std::string request;
        std::string answer;
    };
    // Apartment 99 has no alias and is not found, while 66 and 80 are refused for their ct. Type 0
    // on a refused apartment gives an empty message, and an empty number is answered like a failed
    // one.
    const Case cases[] = {
        {"{\"number\":\"12\",\"type\":1}",
         "{\"status\":0,\"message\":\"apartment: 12, status: failed\"}"},
        {"{\"number\":\"99\",\"type\":1}",
         "{\"status\":4,\"message\":\"apartment: 99, status: not found\"}"},
        {"{\"number\":\"66\",\"type\":1}",
         "{\"status\":3,\"message\":\"apartment: 66, status: blocked\"}"},
        {"{\"number\":\"80\",\"type\":1}",
         "{\"status\":0,\"message\":\"apartment: 80, status: failed\"}"},
        {"{\"number\":\"12\",\"type\":0}", "{\"status\":0,\"message\":\"\"}"},
        {"{\"number\":\"\",\"type\":1}",
         "{\"status\":0,\"message\":\"apartment: , status: failed\"}"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        Send("device/ukd/check", c.request);
        // The counter goes up before each wait, so every case waits for its own answer and not for
        // the one before it.
        ASSERT_TRUE(WaitStatus("device/ukd/status", ++seen)) << c.request;
        EXPECT_EQ(Status("device/ukd/status").back(), c.answer) << c.request;
        EXPECT_FALSE(calls_->IsLineCheckActive());
    }
    // A visitor typing makes the line busy.
    calls_->OnPanelEvents(KeypadEvent(0x0001, "4").data());
    // The key press must have taken effect before the check is sent; the event on this topic is
    // the sign of that.
    ASSERT_TRUE(WaitUntil([&] { return !On("events/call").empty(); }, 60000));
    Send("device/ukd/check", "{\"number\":\"57\",\"type\":1}");
    ASSERT_TRUE(WaitStatus("device/ukd/status", ++seen));
    EXPECT_EQ(Status("device/ukd/status").back(),
              "{\"status\":2,\"message\":\"apartment: 57, status: line busy\"}");
    // Covers the whole test: none of the refusals above may have sent a measurement frame or a
    // voltage message.
    EXPECT_TRUE(VoltageFrames().empty());
    EXPECT_TRUE(Status("device/line/voltage/status").empty());
}

// The measurement frame's repeats count on a clock the test moves.
class MeasurementRepeatTest : public LineCheckTest {
protected:
    // Set in the constructor because that runs before SetUp, where the base class prepares the
    // services.
    MeasurementRepeatTest() { callsClock_ = &clock_; }

    ManualClock clock_;
};

TEST_F(MeasurementRepeatTest, MeasurementFrameRepeatsUntilAcknowledgedAndTheResultIsJudged) {
    // Messages on this topic from before the check are left out of the later search by starting at
    // this index.
    const size_t calls = On("events/call").size();
    Send("device/ukd/check", "{\"number\":\"57\",\"type\":1}");
    // The check goes through the dial's processing delay.
    const auto dialStep = std::chrono::milliseconds(DialedNumberProcessing::kProcessDelayMs);
    ASSERT_TRUE(MoveUntil(
        clock_, [&] { return !VoltageFrames().empty(); }, dialStep));
    SentFrame frame = VoltageFrames().back();
    ASSERT_EQ(frame.payload.size(), 33u);
    // The 29 bytes after the stamp: apartment and line in seven bytes each, ring type 2, ring
    // volume 9, then four voltages, low byte first. 531 is 2 * 256 + 19, so it stands as 19, 2;
    // likewise 2839 is 11 * 256 + 23. The second 11 is already the handset volume, followed by 12
    // and 13.
    const std::vector<uint8_t> expected = {'5', '7', 0, 0,  0, 0,  0, '5', '7', 0,  0,  0,  0, 0, 2,
                                           9,   19,  2, 60, 4, 41, 6, 23,  11,  11, 12, 13, 1, 0};
    EXPECT_EQ(std::vector<uint8_t>(frame.payload.begin() + 4, frame.payload.end()), expected);
    // The check shows nothing on the keypad.
    EXPECT_EQ(Settle() > 0, true);
    // The comma in the pattern keeps a state such as 10 from matching. State 1 is the one that
    // would put the number on the display.
    for (size_t i = calls; i < On("events/call").size(); ++i)
        EXPECT_EQ(On("events/call")[i].find("\"state\":1,"), std::string::npos);

    // Repeated with a fresh stamp until the acknowledgement names it.
    const auto retry = std::chrono::milliseconds(CallProcessingService::kVoltageRetryMs);
    // Moving the clock by one interval must bring the repeat at once, with no real waiting.
    clock_.Advance(retry);
    ASSERT_GE(VoltageFrames().size(), 2u);
    const SentFrame repeat = VoltageFrames().back();
    EXPECT_EQ(std::vector<uint8_t>(repeat.payload.begin() + 4, repeat.payload.end()), expected);
    // The length stays right and the check byte alone is wrong, so a refusal here shows that the
    // length is not enough to end the repeats.
    std::vector<uint8_t> wrong = Ack(repeat);
    wrong[3] = uart_.CheckByteOfNoFrame(repeat.payload.size());
    EXPECT_FALSE(calls_->OnShortFrame(wrong.data()));
    EXPECT_TRUE(calls_->OnShortFrame(Ack(repeat).data()));
    const size_t acknowledged = VoltageFrames().size();
    // Three intervals pass without a new frame: the accepted acknowledgement has ended the
    // repeats, not just delayed the next one.
    clock_.Advance(retry * 3);
    EXPECT_EQ(VoltageFrames().size(), acknowledged);

    // 2.5 lies above idle 1.87 and below lifted 3.82, hence phone down. The result also ends the
    // check, so both state queries turn false.
    calls_->OnLineStatus(Result("2.5").data());
    ASSERT_TRUE(WaitStatus("device/line/voltage/status", 2));
    EXPECT_EQ(
        Status("device/line/voltage/status"),
        (std::vector<std::string>{
            "{\"message\":\"\",\"lineNumber\":\"\"}",
            "{\"message\":\"apartment: 57, line: 57, voltage: 2.5, status: phone down, "
            "settings: idle: 1.87, lifted: 3.82, button pressed: 5.56\",\"lineNumber\":\"57\"}"}));
    EXPECT_FALSE(calls_->IsLineCheckActive());
    EXPECT_FALSE(calls_->IsVoltageCheckPending());
    // The board is told to stop measuring: the same frame without its address.
    const SentFrame stop = VoltageFrames().back();
    EXPECT_EQ(std::vector<uint8_t>(stop.payload.begin() + 4, stop.payload.begin() + 11),
              std::vector<uint8_t>(7, 0));
    // The line number is still there from byte 11 on; the apartment field alone is cleared when a
    // check ends.
    EXPECT_EQ(stop.payload[11], '5');
    // The stop frame waits for an acknowledgement of its own, like the measurement before it.
    EXPECT_TRUE(calls_->OnShortFrame(Ack(stop).data()));
}

TEST_F(LineCheckTest, ResultsAreJudgedByTheLineModesVoltages) {
    struct Case {
        int mode;
        std::string voltage;
        std::string status;
    };
    // In mode 1 the limits are 1.87, 3.82 and 5.56: 1.5 is below idle, 4.5 and 5.55 lie between
    // lifted and button pressed, and 6 is above them. In mode 2 the order turns round: 5 is below
    // the 10.00 limit and means phone up, 10.5 just above it means phone down, and 12 is too high.
    const Case cases[] = {
        {1, "1.5", "short circuit"}, {1, "4.5", "phone up"},       {1, "6", "line not normal"},
        {1, "5.55", "phone up"},     {2, "1.5", "short circuit"},  {2, "5", "phone up"},
        {2, "10.5", "phone down"},   {2, "12", "line not normal"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        EditSettings(
            [&](MainSettingsRecord& r) { r.ukd_device.mode = static_cast<uint8_t>(c.mode); });
        SentFrame frame = CheckAndMeasure("57");
        EXPECT_EQ(frame.payload[4], '5');
        calls_->OnShortFrame(Ack(frame).data());
        calls_->OnLineStatus(Result(c.voltage).data());
        // Every check adds two messages to this topic, an empty one and the verdict, so the total
        // grows by two each round.
        seen += 2;
        ASSERT_TRUE(WaitStatus("device/line/voltage/status", seen));
        const std::string settings =
            c.mode == 1 ? "settings: idle: 1.87, lifted: 3.82, button pressed: 5.56"
                        : "settings: lifted: 10.00";
        EXPECT_EQ(Status("device/line/voltage/status").back(),
                  "{\"message\":\"apartment: 57, line: 57, voltage: " + c.voltage +
                      ", status: " + c.status + ", " + settings + "\",\"lineNumber\":\"57\"}")
            << c.mode << " " << c.voltage;
        // Acknowledges the stop frame. Left open, it could be repeated during the next round, and
        // CheckAndMeasure would take it for the new measurement.
        calls_->OnShortFrame(Ack(VoltageFrames().back()).data());
    }
    // Another kind of check hands over the bare voltage.
    SentFrame frame = CheckAndMeasure("57", 0);
    calls_->OnShortFrame(Ack(frame).data());
    calls_->OnLineStatus(Result("3.3").data());
    ASSERT_TRUE(WaitStatus("device/line/voltage/status", seen + 2));
    EXPECT_EQ(Status("device/line/voltage/status").back(),
              "{\"message\":\"3.3\",\"lineNumber\":\"57\"}");
    calls_->OnShortFrame(Ack(VoltageFrames().back()).data());
}

TEST_F(LineCheckTest, OutOfRangeEndsTheCheckAndBareResultsPassThrough) {
    SentFrame frame = CheckAndMeasure("57");
    calls_->OnShortFrame(Ack(frame).data());
    // Flag 0x01 outweighs the voltage text: 9.9 is not judged, and the answer goes out on the
    // status topic with code 5.
    calls_->OnLineStatus(Result("9.9", 0x01).data());
    ASSERT_TRUE(WaitStatus("device/ukd/status", 1));
    EXPECT_EQ(Status("device/ukd/status").back(),
              "{\"status\":5,\"message\":\"apartment: 57, status: line out of range\"}");
    EXPECT_FALSE(calls_->IsLineCheckActive());

    // Without a check the board's voltage text is passed on, at most its 16 bytes.
    calls_->OnLineStatus(Result("12345678901234567", 0x02).data());
    ASSERT_TRUE(WaitStatus("device/line/voltage/status", 1));
    EXPECT_EQ(Status("device/line/voltage/status").back(),
              "{\"message\":\"1234567890123456\",\"lineNumber\":\"\"}");
}

TEST_F(LineCheckTest, BareVoltageRequestsMeasureTheApartmentsLineOrStop) {
    // A bare request carries the apartment in its message field. It does not pass through the
    // dial's delay, so the frame is there as soon as Send returns.
    Send("device/line/voltage/check", "{\"message\":\"57\",\"lineNumber\":\"\"}");
    ASSERT_EQ(VoltageFrames().size(), 1u);
    const SentFrame frame = VoltageFrames().back();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.payload.data() + 4)), "57");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame.payload.data() + 11)), "57");
    EXPECT_EQ(frame.payload[18], 2);   // ring type
    EXPECT_EQ(frame.payload[28], 11);  // handset volume
    // A bare request sets the pending state for the voltage alone; the stop request further down
    // clears it again.
    EXPECT_TRUE(calls_->IsVoltageCheckPending());
    calls_->OnShortFrame(Ack(frame).data());

    // The digital line's table in digital mode; an unknown apartment is refused.
    EditSettings([](MainSettingsRecord& r) {
        r.ukd_device.mode = 2;
        // The index swaps the digits as in SetUp: 7 * 10 + 5 = 75 is apartment 57. With its analog
        // entry gone, a frame for 57 can come only from the digital table.
        r.ukd_device.hundred[0][57 % 10 * 10 + 57 / 10] = 0;
    });
    Send("device/line/voltage/check", "{\"message\":\"57\"}");
    ASSERT_EQ(VoltageFrames().size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(VoltageFrames().back().payload.data() + 4)),
              "57");
    calls_->OnShortFrame(Ack(VoltageFrames().back()).data());
    Send("device/line/voltage/check", "{\"message\":\"58\"}");
    // Apartment 58 still has its analog entry but no digital one, and the frame count stays at 2.
    EXPECT_EQ(VoltageFrames().size(), 2u);

    Send("device/line/voltage/check", "{\"message\":\"\",\"lineNumber\":\"\"}");
    ASSERT_EQ(VoltageFrames().size(), 3u);
    const SentFrame stop = VoltageFrames().back();
    // Fourteen zero bytes: a bare stop clears the line number as well, unlike the stop after a
    // finished check.
    EXPECT_EQ(std::vector<uint8_t>(stop.payload.begin() + 4, stop.payload.begin() + 18),
              std::vector<uint8_t>(14, 0));
    EXPECT_FALSE(calls_->IsVoltageCheckPending());
    calls_->OnShortFrame(Ack(VoltageFrames().back()).data());

    // Not while a handset-line call holds the line.
    calls_->SetPanelState(3);
    Send("device/line/voltage/check", "{\"message\":\"57\"}");
    EXPECT_EQ(VoltageFrames().size(), 3u);
    calls_->SetPanelState(0);
}

}  // namespace
