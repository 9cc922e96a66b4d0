// The board service on its own, with the frames it sends recorded: what reaches the board for
// broker requests and board frames, the confirmations and their repeats, the status frames after
// the identity report, and its log lines. Garbage on any of its topics sends nothing.
#include "intercom/access/DoorControlService.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/periph/BoardOutputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/periph/UartModule.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "shared/boardlink/ZorProtocol.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using Bytes = std::vector<uint8_t>;

// The two terms are kept apart so that a test can subtract 12 * 3600 again and land on midnight,
// as the free passage test does for its start and end dates.
constexpr long kFixedNow = 1704067200 + 12 * 3600;  // Monday noon

// Handed to the service as timings.now, so the wall time in status frames, the device info and the
// free passage check stays the same however far a ManualClock is advanced.
long FixedNow() {
    return kFixedNow;
}

// One recorded send: the command byte and a copy of its payload, whose first four bytes are the
// stamp that Body leaves out.
struct Frame {
    uint8_t command;
    Bytes payload;
};

// The serial link without a device: frames are recorded instead of written.
class RecordingUart : public UartModule {
public:
    // Takes the place of the write to the port. The bytes are copied under the lock because the
    // caller's buffer need not outlive the call, and because a repeat timer may send while a test
    // is reading.
    void SendFrame(uint8_t command, const uint8_t* payload, size_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back({command, Bytes(payload, payload + length)});
    }
    // Returns copies in sending order, so a test can keep a frame or call back() on the result
    // while more frames are being recorded. An unknown command gives an empty list.
    std::vector<Frame> Frames(uint8_t command) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<Frame> found;
        for (const Frame& f : frames_) {
            if (f.command == command) {
                found.push_back(f);
            }
        }
        return found;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    // Forgets the recorded frames without touching the service: a command still waiting for its
    // acknowledgement stays pending and may be sent again after this.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

// Each byte becomes three characters, so 0x2A gives "2A " and pair needs four with the terminator.
// The last byte keeps its space too, which is why the expected strings in the tests end with one.
std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < count; ++i) {
        snprintf(pair, sizeof pair, "%02X ", bytes[i]);
        text += pair;
    }
    return text;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

// Bytes 4.. of a payload (after the stamp).
std::string Body(const Frame& frame) {
    // The payload must hold at least the four stamp bytes; with fewer, the unsigned subtraction
    // would wrap to a huge count. An 11-byte script command leaves 7 bytes to compare.
    return Hex(frame.payload.data() + 4, frame.payload.size() - 4);
}

// Builds a 27-byte panel event of type 3: stamp in bytes 0 to 3, the type in byte 4, the input
// bits in bytes 5 and 6 and the output bits in bytes 7 and 8. The words are copied with memcpy
// because offsets 5 and 7 are not aligned for uint16_t. PanelIo(0, 0x02) reports the output of
// Relay 2 as on.
Bytes PanelIo(uint16_t inputs, uint16_t outputs) {
    Bytes payload(27, 0);
    payload[4] = 3;
    memcpy(&payload[5], &inputs, 2);
    memcpy(&payload[7], &outputs, 2);
    return payload;
}

// Fixture that wires the settings, the board service and the door controller together around a
// recording link. SetUp makes the settings alone; each test calls Create itself, so that it can
// choose the intervals and the clock or fill the settings record first.
class BoardManagementServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSystemLogEnabled(false);
        // The identity report writes the device data segment: under this process's own name, swept
        // at the end of the run, never the device's.
        setenv("PANEL_SHM_PREFIX", ("bms" + std::to_string(getpid()) + "_").c_str(), 1);
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
    }
    // The door controller goes first because it holds a raw pointer to the board service, and both
    // were built on a reference to the settings, which therefore go last. The variable is removed
    // once nothing is left that was created under it.
    void TearDown() override {
        doors_.reset();
        service_.reset();
        settings_.reset();
        unsetenv("PANEL_SHM_PREFIX");
    }

    // The defaults of a minute keep repeats and status frames out of tests that are not about
    // them, so such a test can count exact numbers of frames. A test of the timing passes short
    // intervals together with clock_ and advances it by hand. One retryMs serves script, clear and
    // hard reset commands alike.
    void Create(uint32_t retryMs = 60000, uint32_t statusMs = 60000,
                TimerClock& clock = TimerClock::Steady()) {
        PeriphBoardTimings timings;
        timings.identityRequestMs = 60000;
        timings.statusMs = statusMs;
        timings.scriptRetryMs = retryMs;
        timings.clearRetryMs = retryMs;
        timings.hardResetRetryMs = retryMs;
        timings.now = &FixedNow;
        service_ = std::make_unique<PeriphBoardManagementService>(*settings_, connection_, board_,
                                                                  nullptr, nullptr, timings, clock);
        // Script commands reach the board through the door controller, as in the program.
        doors_ = std::make_unique<DoorControlService>(*settings_, connection_);
        // Without this link the door controller would have no way to pass a script command or
        // relay level on to the service, and from there to the recording link.
        doors_->SetBoardLink(service_.get());
    }
    // Delivers a payload the way the connection would, but directly and on the calling thread. The
    // door controller is asked first; a topic it does not have goes to the board service,
    // including one that neither of them knows. The length is passed separately, so a payload is
    // not cut by its content.
    int Message(const char* topic, const std::string& payload) {
        MqttHandler& handler = doors_->HasTopic(topic) ? static_cast<MqttHandler&>(*doors_)
                                                       : static_cast<MqttHandler&>(*service_);
        return handler.OnMessage(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    // Acknowledges the last frame of the command as the board does; true when it was taken.
    bool Acknowledge(uint8_t command) {
        const auto frames = board_.Frames(command);
        if (frames.empty()) {
            return false;
        }
        // The acknowledgement is computed from the payload of the newest frame, because after a
        // repeat the service may be waiting for that one and no longer for an earlier one. The
        // return value is the service's own verdict, false when nothing matching is pending.
        const Bytes& payload = frames.back().payload;
        uint8_t ack[kZorAckFrameSize];
        ZorProtocolEncodeAck(ack, payload.data(), static_cast<uint16_t>(payload.size()),
                             static_cast<uint16_t>(payload.size()));
        return service_->OnShortFrame(ack);
    }
    // Acknowledges until the service takes it (a repeat may replace the frame meanwhile).
    void Confirm(uint8_t command) {
        // ASSERT_TRUE needs a function returning void, so the result is not handed back; a failure
        // here leaves Confirm and marks the test as failed.
        ASSERT_TRUE(WaitUntil([&] { return Acknowledge(command); }, 60000));
    }
    // Runs the change on the live settings record while the settings lock is held, so the service
    // cannot read a half-written record. Tests use it for reading as well. References into the
    // record must not be kept after the call.
    template <class F>
    void Locked(F change) {
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        change(settings_->Record());
    }

    // Members are destroyed in reverse order, so the device root, the log capture, the connection,
    // the recording link and the clock, which stand first, outlive the objects that use them.
    DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    RecordingUart board_;
    ManualClock clock_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<PeriphBoardManagementService> service_;
    std::unique_ptr<DoorControlService> doors_;
};

// Interval for tests that drive clock_ by hand. No real time is waited for, so the value matters
// only relative to the steps of the clock.
constexpr uint32_t kRetryMs = 30;

TEST_F(BoardManagementServiceTest, GarbageOnEveryTopicSendsNothing) {
    Create();
    // The list mixes broken JSON, control bytes, an overlong text and deep nesting with
    // well-formed JSON whose members have the wrong type. {"name":"QX-5050","area":"2"} is the
    // closest to a real request: the product name fits, but the area is a string and not a number.
    const std::vector<std::string> garbage = {
        "",
        "{",
        "}",
        "null",
        "[",
        "[1,2",
        "\x01\x02",
        "\"text\"",
        "{\"x\":",
        std::string(5000, 'a'),
        "[{\"name\":1}]",
        "{\"dest\":5}",
        "{\"seconds\":\"x\"}",
        "{\"name\":\"QX-5050\",\"area\":\"2\"}",
        "[[[[[[[[[[[[[[[[[[[[",
    };
    // The script commands and the relay levels are the door controller's.
    std::set<const char*> topics = service_->GetTopics();
    // The count pins the whole subscription list: adding or dropping a topic of the board service
    // has to be matched here. The next checks pin which of the two handlers owns the script and
    // relay topics.
    EXPECT_EQ(topics.size(), 13u);
    EXPECT_FALSE(service_->HasTopic("controls/script/cmd"));
    EXPECT_FALSE(service_->HasTopic("device/do/set"));
    EXPECT_TRUE(doors_->HasTopic("device/do/set"));
    topics.insert(doors_->GetTopics().begin(), doors_->GetTopics().end());
    for (const char* topic : topics) {
        for (const std::string& payload : garbage) {
            Message(topic, payload);
            EXPECT_EQ(board_.Count(), 0u) << topic << " " << payload.substr(0, 40);
            // Emptied after each payload so that a frame sent by one of them is reported once,
            // with its own topic and text, and does not fail every check that follows.
            board_.Clear();
        }
    }
    EXPECT_EQ(service_->GetModeFlags(), 0);
    // Goes to the board service through the fallback in Message; 0 is the answer expected for a
    // message it does not take.
    EXPECT_EQ(Message("settings/sip/set", "{}"), 0);
}

TEST_F(BoardManagementServiceTest, ScriptCommandIsRepeatedUntilTheBoardConfirmsIt) {
    Create(kRetryMs, 60000, clock_);
    Message("controls/script/cmd",
            R"({"dest":"Relay 1","cmd":42,"src":1,"key":"","message":"type: 1, code: DEADBEEF"})");
    ASSERT_EQ(board_.Frames(0x33).size(), 1u);
    // The repeat is due at exactly 30 ms. At 29 ms there is still one frame, the next millisecond
    // brings the second, and another full interval the third.
    clock_.Advance(std::chrono::milliseconds(kRetryMs - 1));
    ASSERT_EQ(board_.Frames(0x33).size(), 1u);
    clock_.Advance(std::chrono::milliseconds(1));
    clock_.Advance(std::chrono::milliseconds(kRetryMs));
    ASSERT_EQ(board_.Frames(0x33).size(), 3u);
    for (const Frame& frame : board_.Frames(0x33)) {
        ASSERT_EQ(frame.payload.size(), 11u);
        // Byte 0 is the command (42 = 0x2A), bytes 1 and 2 the output index (0 for Relay 1, low
        // byte first) and byte 3 the source from "src". Repeats must carry the same body, so all
        // three frames are checked.
        EXPECT_EQ(Body(frame), "2A 00 00 01 00 00 00 ");
    }
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard tx ScriptCommand c:42, a:0"));
    ASSERT_TRUE(Acknowledge(0x33));
    // Five more intervals would give five more frames if the acknowledgement had not ended the
    // repeats.
    for (int i = 0; i < 5; ++i) {
        clock_.Advance(std::chrono::milliseconds(kRetryMs));
    }
    EXPECT_EQ(board_.Frames(0x33).size(), 3u);
    // An acknowledgement of nothing pending is not taken.
    EXPECT_FALSE(Acknowledge(0x33));

    // An external relay goes by its index; a destination that is no output sends nothing.
    board_.Clear();
    // The raw string needs the delimiter j because the text contains a closing bracket followed by
    // a quote, after (Ext, which would end a plain raw string early.
    Message("controls/script/cmd",
            R"j({"dest":"Relay 3(Ext)","cmd":100,"src":5,"key":"","message":"admin"})j");
    ASSERT_EQ(board_.Frames(0x33).size(), 1u);
    // Command 100 is 0x64. Relay 3(Ext) has index 5 in the outputs table, and the second 05 is the
    // source, which happens to have the same value.
    EXPECT_EQ(Body(board_.Frames(0x33)[0]), "64 05 00 05 00 00 00 ");
    EXPECT_TRUE(log_.WaitFor("[N] On custom mode. Username:admin, From:Web"));
    // Ends the repeats of this command before the recording is emptied, so that a late repeat
    // cannot be mistaken for a frame of the refused Relay 4 request below.
    Confirm(0x33);
    board_.Clear();
    Message("controls/script/cmd", R"({"dest":"Relay 4","cmd":42,"src":1,"key":"","message":""})");
    EXPECT_TRUE(log_.WaitFor("[E] PeriphBoard tx ScriptCommand error, addr:-1"));
    EXPECT_EQ(board_.Count(), 0u);
}

TEST_F(BoardManagementServiceTest, EachConfirmationStopsOnlyItsOwnRepeats) {
    Create(kRetryMs, 60000, clock_);
    // Both commands are left pending at the same time, which is what shows that each keeps its own
    // timer and its own confirmed state.
    service_->SendClearDevice(2);
    service_->SendDeviceHardReset(0x7001);
    EXPECT_FALSE(service_->IsClearConfirmed());
    EXPECT_FALSE(service_->IsHardResetConfirmed());
    ASSERT_EQ(Body(board_.Frames(0x27)[0]), "02 ");
    // The device id travels as four bytes, low byte first: 0x7001 becomes 01 70 00 00.
    ASSERT_EQ(Body(board_.Frames(0x32)[0]), "01 70 00 00 ");
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard tx DeviceHardReset (dev:00007001)"));
    ASSERT_TRUE(Acknowledge(0x32));
    EXPECT_TRUE(service_->IsHardResetConfirmed());
    EXPECT_FALSE(service_->IsClearConfirmed());
    for (int i = 0; i < 5; ++i) {
        clock_.Advance(std::chrono::milliseconds(kRetryMs));
    }
    EXPECT_EQ(board_.Frames(0x32).size(), 1u);
    // One first send plus one repeat for each of the five intervals makes 6, while the
    // acknowledged hard reset stays at its single frame.
    EXPECT_EQ(board_.Frames(0x27).size(), 6u);
    ASSERT_TRUE(Acknowledge(0x27));
    EXPECT_TRUE(service_->IsClearConfirmed());
}

TEST_F(BoardManagementServiceTest, ClearAndHardResetRequests) {
    Create();
    struct Case {
        const char* topic;
        const char* payload;
        uint8_t command;  // 0: nothing sent
        const char* line;
    };
    // The rows vary one thing at a time around an accepted request. Areas 19 and 2 are sent, 7 is
    // refused by area; another product name or interface 5 is refused as a whole. Area 1 with
    // ignoredMembers set turns into a factory reset request, and a hard reset without a device id
    // is an error.
    const Case cases[] = {
        {"device/clear",
         R"({"name":"QX-5050","area":19,"ignoredMembers":false,"whichIsInterface":2,"whoIsUser":"bob"})",
         0x27, "[I] SL3 data has been deleted from the device. Username:bob, From:Api"},
        {"device/clear",
         R"({"name":"QX-5050","area":2,"ignoredMembers":false,"whichIsInterface":6,"whoIsUser":""})",
         0x27, "[I] PeriphBoard tx ClearDevice (area:2)"},
        {"device/clear",
         R"({"name":"QX-5050","area":7,"ignoredMembers":false,"whichIsInterface":1,"whoIsUser":""})",
         0, "[E] ClearDevice area error"},
        {"device/clear",
         R"({"name":"QX-5051","area":2,"ignoredMembers":false,"whichIsInterface":1,"whoIsUser":""})",
         0, "[E] ClearDevice error"},
        {"device/clear",
         R"({"name":"QX-5050","area":2,"ignoredMembers":false,"whichIsInterface":5,"whoIsUser":""})",
         0, "[E] ClearDevice error"},
        // A factory reset is asked for, never sent to the board.
        {"device/clear",
         R"({"name":"QX-5050","area":1,"ignoredMembers":true,"whichIsInterface":1,"whoIsUser":"al"})",
         0, "[C] Factory reset started from 'web app', username:al"},
        {"device/hardreset", "{}", 0, "[E] DeviceHardReset error"},
    };
    for (const Case& c : cases) {
        // Frames and lines of the previous row must go first: two rows expect the same error line,
        // and the frame counts are per row. Create's one-minute retry keeps repeats of earlier
        // rows out of the counts.
        board_.Clear();
        log_.Clear();
        Message(c.topic, c.payload);
        EXPECT_TRUE(log_.WaitFor(c.line)) << c.payload;
        if (c.command != 0) {
            EXPECT_EQ(board_.Frames(c.command).size(), 1u) << c.payload;
        } else {
            EXPECT_EQ(board_.Count(), 0u) << c.payload;
        }
    }
}

TEST_F(BoardManagementServiceTest, RelayOutputsFollowTheLastPanelEvent) {
    Create();
    const char* setRelay2 = R"([{"name":"Relay 2","state":1},{"name":"Relay 9","state":1}])";
    // The relay frame is built from the outputs last reported by the board, so the test sets that
    // starting point before asking for a change.
    service_->OnPanelEvents(PanelIo(0, 0).data());
    Message("device/do/set", setRelay2);
    ASSERT_EQ(board_.Frames(0x30).size(), 1u);
    // The first word is the resulting state of the outputs, the second the bits that differ from
    // the last panel event. From 0x00, switching Relay 2 on gives 0x02 and 0x02. Relay 9 is not in
    // the outputs table and is left out without spoiling the rest of the request.
    EXPECT_EQ(Body(board_.Frames(0x30)[0]), "02 00 02 00 ");

    service_->OnPanelEvents(PanelIo(0, 0x02).data());
    board_.Clear();
    Message("device/do/set", setRelay2);
    ASSERT_EQ(board_.Frames(0x30).size(), 1u);
    // The board already reports Relay 2 as on, so the resulting state is still 0x02 but no bit
    // differs. The frame is sent all the same.
    EXPECT_EQ(Body(board_.Frames(0x30)[0]), "02 00 00 00 ");

    // Free passage holding Relay 2 keeps it as it is.
    Locked([](MainSettingsRecord& r) {
        // The record is reset first so that no date range or other leftover limits the mode. The
        // mon flag matches the fixed clock, which stands on a Monday, and 0x02 is the output bit
        // of Relay 2.
        r.free_passage_mode = {};
        r.free_passage_mode.active = 1;
        r.free_passage_mode.outputsSet = 0x02;
        r.free_passage_mode.mon = 1;
    });
    ASSERT_TRUE(service_->IsFreePassageActive());
    board_.Clear();
    Message("device/do/set", R"([{"name":"Relay 2","state":0}])");
    EXPECT_EQ(board_.Count(), 0u);
    Message("device/do/set", R"([{"name":"Relay 1","state":1}])");
    ASSERT_EQ(board_.Frames(0x30).size(), 1u);
    // Relay 2 is still on in the last panel event, so adding Relay 1 gives state 0x03 with 0x01 as
    // the bit that differs.
    EXPECT_EQ(Body(board_.Frames(0x30)[0]), "03 00 01 00 ");
    // So are its script commands, also for the external relay of the same number.
    board_.Clear();
    Message("controls/script/cmd",
            R"j({"dest":"Relay 2(Ext)","cmd":42,"src":1,"key":"","message":""})j");
    EXPECT_EQ(board_.Count(), 0u);
    Message("controls/script/cmd",
            R"({"dest":"Relay 2","cmd":101,"src":6,"key":"","message":"x"})");
    // Being held does not block everything: command 101 from source 6 still reaches Relay 2,
    // unlike command 42 from source 1 above.
    EXPECT_EQ(board_.Frames(0x33).size(), 1u);
}

TEST_F(BoardManagementServiceTest, StatusFramesStartWithTheIdentityReport) {
    constexpr uint32_t kStatusMs = 40;
    Create(60000, kStatusMs, clock_);
    Locked([](MainSettingsRecord& r) {
        r.auto_key_collection_mode.active = 1;
        r.door_open_any_key_mode.active = 0;
        r.ukd_notify_mode.active = 1;
        r.free_passage_mode = {};
        r.common.lightSensorModeEnable = 1;
    });
    Message("controls/infrared", R"({"brightness":1,"mode":1})");
    // Four status intervals pass without a report from the board, and no status frame may go out
    // in that time.
    for (int i = 0; i < 4; ++i) {
        clock_.Advance(std::chrono::milliseconds(kStatusMs));
    }
    EXPECT_TRUE(board_.Frames(0x10).empty());

    // A report of zeros is enough to start the status frames; no UUID or serial number is needed
    // for that.
    Bytes identity(97, 0);
    service_->OnDeviceIdDataReceived(identity.data());
    clock_.Advance(std::chrono::milliseconds(kStatusMs));
    ASSERT_GE(board_.Frames(0x10).size(), 1u);
    clock_.Advance(std::chrono::milliseconds(kStatusMs));
    ASSERT_GE(board_.Frames(0x10).size(), 2u);
    const Frame status = board_.Frames(0x10).back();
    // Four bytes of stamp, one byte of flags at offset 4 and four bytes of time at offset 5.
    ASSERT_EQ(status.payload.size(), 9u);
    // Night by the infrared flag, auto key collection and analog notification enabled.
    EXPECT_EQ(status.payload[4] & 0xF6, 0x02 | 0x04 | 0x10);
    uint32_t time;
    memcpy(&time, &status.payload[5], 4);
    // The time comes from timings.now and not from clock_, so the intervals advanced above do not
    // show in it.
    EXPECT_EQ(time, static_cast<uint32_t>(kFixedNow));
}

TEST_F(BoardManagementServiceTest, IdentityReportsAndStatusText) {
    Create();
    // Before any report: no keypad, NFC not secured, no identity, no certificates.
    EXPECT_EQ(service_->GetStatusText(),
              "No keypad! NFC not secured. System Fault. No 'IoT Cloud' certificates! ");
    Bytes virgin(97, 0);
    virgin[42] = 1;
    // The same report comes twice, and the count of one further down shows that an unchanged state
    // is not logged again.
    service_->OnDeviceIdDataReceived(virgin.data());
    service_->OnDeviceIdDataReceived(virgin.data());
    EXPECT_EQ(CountOf(Join(log_.Lines()), "[I] PeriphBoard PERIPHBRD_VIRGIN"), 1);
    // A zero UUID logs no identity lines.
    EXPECT_FALSE(log_.Contains("[C] Board model"));

    for (const char* file : {"/storage0/certs/mqtt/cafile.pem", "/storage0/certs/mqtt/certfile.pem",
                             "/storage0/certs/mqtt/keyfile.pem"}) {
        // The files hold a single character: being present is enough for the status text, their
        // content is not looked at. The temporary stream is closed at the end of the statement, so
        // the file exists before the status is asked for.
        std::ofstream(root_.Root().Make(file)) << "x";
    }
    Bytes report(97, 0);
    for (int i = 0; i < 16; ++i) {
        report[65 + i] = static_cast<uint8_t>(0xA0 + i);
    }
    // The serial number fills its 16 bytes from 49 to 64 with no terminator, and the UUID starts
    // right behind it at 65. Reading it as a C string would run on into the UUID, so the log line
    // below also checks the length limit.
    memcpy(&report[49], "SN00000000000042", 16);
    service_->OnDeviceIdDataReceived(report.data());
    service_->OnModeFlags(0x0003);
    // The certificate files, a report with a UUID and the mode flags 0x0003 together clear the
    // four faults that the text listed at the start.
    EXPECT_EQ(service_->GetStatusText(), "Ready");
    EXPECT_NE(Join(log_.Lines())
                  .find("[C] DeviceId: a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf, sn: SN00000000000042"),
              std::string::npos)
        << Join(log_.Lines());
    uint8_t copy[97];
    service_->CopyIdentity(copy);
    // The four stamp bytes are left out of the comparison, which leaves 93 of the 97.
    EXPECT_EQ(memcmp(copy + 4, report.data() + 4, 93), 0);
}

TEST_F(BoardManagementServiceTest, DeviceInfoHasItsKeysInOrderAndDropsCachesThroughTheRoot) {
    Create();
    // The path is resolved below the test's device root, so the request writes to an ordinary file
    // there and the kernel's caches on the test machine are left alone.
    const std::string caches = root_.Root().Make("/proc/sys/vm/drop_caches");
    std::ofstream(caches) << "0";
    Message("device/info/refresh", "{\"dropMemCaches\":1}");
    EXPECT_EQ(ReadFile(caches), "3");

    const std::string info = service_->BuildDeviceInfo();
    const char* const keys[] = {"uuid",
                                "serial_number",
                                "state",
                                "time",
                                "worktime",
                                "camera_model",
                                "camera_sw",
                                "camera_hw",
                                "board_model",
                                "board_sw",
                                "board_hw",
                                "product",
                                "totalMem",
                                "freeMem",
                                "cpuLoad",
                                "ip",
                                "netmask",
                                "gateway",
                                "mac",
                                "dns1",
                                "dns2",
                                "pppIp",
                                "virgin_status",
                                "periph_board_rev",
                                "pppd_uptime",
                                "bcast",
                                "free_storage_0",
                                "free_storage_1",
                                "gpio_config"};
    size_t at = 0;
    for (const char* key : keys) {
        // Each search starts at the previous key, so a key that has moved forward is not found and
        // the order is checked along with the presence. The quotes and the colon belong to the
        // pattern, which keeps "ip" from matching inside "pppIp".
        const size_t found = info.find("\"" + std::string(key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << info;
        at = found;
    }
    // No identity report has arrived in this test, hence the empty uuid here and virgin_status
    // being true below.
    EXPECT_NE(info.find("\"uuid\":\"\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"camera_model\":385908865"), std::string::npos) << info;
    EXPECT_NE(info.find("\"product\":\"QX-5050\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"gpio_config\":890692352"), std::string::npos) << info;
    EXPECT_NE(info.find("\"virgin_status\":true"), std::string::npos) << info;
    EXPECT_NE(info.find("\"time\":" + std::to_string(kFixedNow)), std::string::npos) << info;
}

TEST_F(BoardManagementServiceTest, BoardLogRecordsByLevel) {
    Create();
    // Ten records of 136 bytes follow the stamp, each a four-byte level and 132 bytes of text.
    // Record 7, for example, starts at 4 + 7 * 136 = 956 and its text at 960.
    Bytes payload(1368, 0);
    const uint32_t levels[10] = {0, 1, 2, 3, 4, 5, 7, 4, 1, 0xFFFFFFFF};
    for (int i = 0; i < 10; ++i) {
        uint8_t* record = &payload[4 + i * 136];
        memcpy(record, &levels[i], 4);
        snprintf(reinterpret_cast<char*>(record + 4), 132, "record %d", i);
    }
    // A text without its terminator ends with its field.
    memset(&payload[4 + 7 * 136 + 4], 'z', 132);
    service_->OnBoardLog(payload.data());
    std::vector<std::string> lines;
    for (const std::string& line : log_.Lines()) {
        if (line.find("PB_V2") != std::string::npos) {
            lines.push_back(line);
        }
    }
    // Level 1 is logged as W, 2 as E, 3 as C and 4 as I. Records 0, 5, 6 and 9, with levels 0, 5,
    // 7 and 0xFFFFFFFF, are dropped and do not end the list: record 8 still appears after them.
    const std::vector<std::string> expected = {"[W] PB_V2:: record 1",
                                               "[E] PB_V2:: record 2",
                                               "[C] PB_V2:: record 3",
                                               "[I] PB_V2:: record 4",
                                               "[I] PB_V2:: " + std::string(132, 'z'),
                                               "[W] PB_V2:: record 8"};
    EXPECT_EQ(lines, expected);

    // The single-record form has the same layout, with the level at byte 4 and the text from byte
    // 8, in a frame of 64 bytes.
    Bytes single(64, 0);
    single[4] = 2;
    strcpy(reinterpret_cast<char*>(&single[8]), "one");
    service_->OnBoardLogV2(single.data());
    EXPECT_TRUE(log_.WaitFor("[E] PB_V2:: one"));
}

TEST_F(BoardManagementServiceTest, ScriptSignalsAndModeFlagsLogTheirLines) {
    Create();
    struct Signal {
        uint8_t signal;
        uint16_t address;
        uint8_t origin;
        const char* line;  // null: none of the history lines
    };
    // For relay signals the address is a bit mask that becomes a relay number: 0x10 is the second
    // external relay and gives 2, while 0x03 has two bits set and gives -1. For button signals the
    // origin names the input: 1 is A, 3 is B and 6 is C. Origin 7 and signal 0x80 match nothing
    // and add no history line.
    const Signal signals[] = {
        {1, 0x01, 0, "[H] EVENT:104:1:Open door by exit button"},
        {1, 0x10, 0, "[N] Open door by exit button: relay: 2"},
        {2, 0x04, 0, "[H] EVENT:109:3:Pass was completed"},
        {4, 0x00, 3, "[H] EVENT:102:Input B:Exit button pressed"},
        {4, 0x00, 6, "[N] Input C:Exit button pressed"},
        {8, 0x00, 1, "[H] EVENT:103:Input A:Exit button released"},
        {9, 0x03, 0, "[H] EVENT:204:-1:Door was left open"},
        {4, 0x00, 7, nullptr},
        {0x80, 0x01, 7, nullptr},
    };
    for (const Signal& s : signals) {
        log_.Clear();
        Bytes payload(12, 0);
        payload[4] = s.signal;
        memcpy(&payload[5], &s.address, 2);
        payload[7] = s.origin;
        service_->OnScriptSignal(payload.data());
        if (s.line != nullptr) {
            EXPECT_TRUE(log_.WaitFor(s.line)) << s.line << "\n" << Join(log_.Lines());
        } else {
            EXPECT_EQ(CountOf(Join(log_.Lines()), "[H]"), 0);
        }
    }

    // Above the two lowest bits, 0x0763 has five set: 0x20, 0x40, 0x100, 0x200 and 0x400. Five
    // modes are announced for them, and searching onward from the last match checks their order.
    service_->OnModeFlags(0x0763);
    const std::vector<std::string> on = {"[I] PeriphBoard rx On emergency mode",
                                         "[I] PeriphBoard rx On custom mode",
                                         "[I] PeriphBoard rx On door opening mode with any key",
                                         "[I] PeriphBoard rx On free passage mode",
                                         "[I] PeriphBoard rx On analog notification mode"};
    size_t at = 0;
    const std::string all = Join(log_.Lines());
    for (const std::string& line : on) {
        const size_t found = all.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << all;
        at = found;
    }
    EXPECT_EQ(service_->GetModeFlags(), 0x0763);
    log_.Clear();
    // The same flags again must log nothing: lines are written for changes, not for every report.
    service_->OnModeFlags(0x0763);
    EXPECT_TRUE(log_.Lines().empty());
    service_->OnModeFlags(0x0003);
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard rx Off emergency mode"));
    EXPECT_TRUE(log_.WaitFor("[I] PeriphBoard rx Off analog notification mode"));
}

TEST_F(BoardManagementServiceTest, SipRegistrationLines) {
    Create();
    struct Case {
        const char* event;
        const char* line;  // null: no history line
    };
    // State 2 is a registration and state 1 a failure. Type 0 is reported as account 1 and type 64
    // as account 2; type 5 is neither and leaves no history line. Reason 103 is logged as 404 and
    // 106 as 0, while a reason without a translation, such as 7, leaves the code out of the line.
    const Case cases[] = {
        {R"({"state":2,"number":"","id":"","type":0,"sipProxyVolume":0,"reason":0})",
         "[H] EVENT:300:1:Successfully registered at SIP server"},
        {R"({"state":2,"number":"","id":"","type":64,"sipProxyVolume":0,"reason":0})",
         "[H] EVENT:300:2:Successfully registered at SIP server"},
        {R"({"state":1,"number":"","id":"","type":0,"sipProxyVolume":0,"reason":103})",
         "[H] EVENT:301:1:404:Register SIP server failed"},
        {R"({"state":1,"number":"","id":"","type":64,"sipProxyVolume":0,"reason":106})",
         "[H] EVENT:301:2:0:Register SIP server failed"},
        {R"({"state":1,"number":"","id":"","type":0,"sipProxyVolume":0,"reason":7})",
         "[H] EVENT:301:1:Register SIP server failed"},
        {R"({"state":2,"number":"","id":"","type":5,"sipProxyVolume":0,"reason":0})", nullptr},
        {R"({"state":1,"number":"","id":"","type":5,"sipProxyVolume":0,"reason":101})", nullptr},
    };
    for (const Case& c : cases) {
        log_.Clear();
        Message("events/sip", c.event);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.WaitFor(c.line)) << c.event << "\n" << Join(log_.Lines());
        } else {
            EXPECT_EQ(CountOf(Join(log_.Lines()), "[H]"), 0) << c.event;
        }
    }
}

TEST_F(BoardManagementServiceTest, DoorLeftOpenTimeRewritesTheRelayScripts) {
    Create();
    const char* script = "void unlock_command(){relay(1);wait(5000);signal(9);relay(0);}";
    // The three scripts cover one with a wait before signal(9), one where that wait is missing,
    // and an empty one. The fields are zeroed first so that no tail of an earlier, longer script
    // stays behind the new text.
    Locked([&](MainSettingsRecord& r) {
        memset(r.device_io.out0, 0, sizeof r.device_io.out0);
        strcpy(r.device_io.out0, script);
        memset(r.device_io.out1, 0, sizeof r.device_io.out1);
        strcpy(r.device_io.out1, "void unlock_command(){relay(1);x);signal(9);}");
        memset(r.device_io.out2, 0, sizeof r.device_io.out2);
    });
    Message("settings/qvnevents204/set", R"({"seconds":61})");
    // 61 seconds is not accepted, and the script must stay exactly as it was.
    Locked([&](MainSettingsRecord& r) { EXPECT_STREQ(r.device_io.out0, script); });
    Message("settings/qvnevents204/set", R"({"seconds":12})");
    Locked([&](MainSettingsRecord& r) {
        // Seconds become milliseconds, 12 to 12000, and the new number is one digit longer than
        // 5000, so the rest of the script has to move along and not be overwritten.
        EXPECT_STREQ(r.device_io.out0,
                     "void unlock_command(){relay(1);wait(12000);signal(9);relay(0);}");
    });
    EXPECT_TRUE(log_.WaitFor("[I] ReplaceQvnEvents204Time. Out0Scripts. replace time to 12000"));
    EXPECT_TRUE(log_.WaitFor("[E] ReplaceQvnEvents204Time. no prefix"));
}

// The same service connected to a real broker, for what it publishes.
class BoardManagementBrokerTest : public BoardManagementServiceTest {
protected:
    // The fixture's own setup comes first, then the broker, because its port is known only once it
    // has started. BrokerPortEnv is kept as a member so that it lasts for the whole test.
    void SetUp() override {
        BoardManagementServiceTest::SetUp();
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
    }
    void Connect(const std::vector<std::string>& topics, TimerClock& clock = TimerClock::Steady()) {
        // The subscriber has to be listening before the service is created and the connection
        // started, since some tests check what is published right then. The service exists before
        // the connection starts, and waiting for its subscriptions ends the setup.
        subscriber_ = std::make_unique<TestSubscriber>(broker_.Port(), topics);
        ASSERT_TRUE(subscriber_->Start());
        Create(60000, 60000, clock);
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    std::vector<std::string> Payloads(const std::string& topic) {
        return subscriber_->Payloads(topic);
    }

    // Destruction runs upwards from here: the subscriber first, then the port setting, and the
    // broker last.
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> subscriber_;
};

TEST_F(BoardManagementBrokerTest, OutsideButtonDialsOnItsFallingEdgeAtMostOncePerSecond) {
    Locked([](MainSettingsRecord& r) {
        r.common.discreteInputForOutsideButton = 1;
        memset(r.common.outsideButtonNumber, 0, sizeof r.common.outsideButtonNumber);
        strcpy(r.common.outsideButtonNumber, "1001");
    });
    Connect({"controls/sip/dial/alias", "events/call", TestSubscriber::kSettleTopic}, clock_);
    // The event is a temporary that lives until the end of the call, so its pointer is valid for
    // just as long as the service handles it.
    auto press = [&](uint16_t inputs) { service_->OnPanelEvents(PanelIo(inputs, 0).data()); };
    press(0x02);  // Input B was 1 before any event as well: no edge
    press(0x00);
    press(0x02);
    press(0x00);  // within the second: no second dial
    ASSERT_TRUE(WaitUntil([&] { return Payloads("events/call").size() == 1; }, 60000));
    // One millisecond short of the limit, so the next falling edge is refused. It must not start
    // the second anew either: the dial expected after one more millisecond counts from the first
    // dial, at 999 + 1 = 1000 ms.
    clock_.Advance(std::chrono::milliseconds(999));
    press(0x02);
    press(0x00);  // still within the second
    clock_.Advance(std::chrono::milliseconds(1));
    press(0x02);
    press(0x01);  // another input changing does not count
    press(0x00);
    ASSERT_TRUE(WaitUntil([&] { return Payloads("events/call").size() == 2; }, 60000));
    EXPECT_EQ(Payloads("controls/sip/dial/alias"), (std::vector<std::string>{"1001", "1001"}));
    EXPECT_EQ(Payloads("events/call")[0],
              R"({"state":6,"secondNumber":"1001","number":"","id":"","type":0,"reason":0})");

    // No dial in emergency mode; an input out of range is refused with its line.
    service_->OnModeFlags(0x20);
    // The second since the last dial is allowed to pass, so that emergency mode is what prevents a
    // dial here and not the limit on repeats.
    clock_.Advance(std::chrono::seconds(1));
    press(0x02);
    press(0x00);
    Locked([](MainSettingsRecord& r) { r.common.discreteInputForOutsideButton = 3; });
    service_->OnModeFlags(0x00);
    press(0x08);
    press(0x00);
    EXPECT_TRUE(log_.WaitFor(
        "[W] PeriphBoardManagementService:: Incorrect DiscreteInputForOutsideButton."));
    // Sends a marker through the same connection and waits for it at the subscriber. A dial
    // published earlier would have arrived by then, which makes the unchanged count of 2
    // meaningful.
    ASSERT_TRUE(test_support::SettleThrough(connection_, *subscriber_));
    EXPECT_EQ(Payloads("events/call").size(), 2u);
}

TEST_F(BoardManagementBrokerTest, DismantlingIsLoggedAndReportedAndTypeFourAsksForAReset) {
    Connect({"events/device"});
    // The same 27-byte event as in PanelIo, but with type 2 in byte 4 and later type 4. Both are
    // published as the same device event, hence the count of two; type 4 asks for the factory
    // reset as well.
    Bytes event(27, 0);
    event[4] = 2;
    service_->OnPanelEvents(event.data());
    EXPECT_TRUE(log_.WaitFor("[H] EVENT:200:Dismantling attempt"));
    EXPECT_TRUE(log_.WaitFor("[N] Accelerometer. Event:Dismantling attempt"));
    EXPECT_FALSE(log_.Contains("[C] Factory reset started from 'periph board', username:"));
    event[4] = 4;
    service_->OnPanelEvents(event.data());
    EXPECT_TRUE(log_.WaitFor("[C] Factory reset started from 'periph board', username:"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto p = Payloads("events/device");
            return std::count(p.begin(), p.end(), R"({"state":0,"event":1,"message":""})") == 2;
        },
        60000));
    // A panel reboot is asked for, never done; the board's devices get the hard reset frame.
    Message("device/hardreset", R"({"deviceId":32768,"whichIsInterface":2,"whoIsUser":"eve"})");
    service_->OnBoardLost();
    const std::string all = Join(log_.Lines());
    // One reboot sequence per process life: the lost board's request comes second and is ignored.
    EXPECT_NE(all.find("[C] Device was rebooted by API, username:eve"), std::string::npos) << all;
    EXPECT_EQ(all.find("no peripheral board"), std::string::npos) << all;
    EXPECT_EQ(board_.Count(), 0u);
    Message("device/hardreset", R"({"deviceId":36865,"whichIsInterface":2,"whoIsUser":"eve"})");
    ASSERT_EQ(board_.Frames(0x32).size(), 1u);
    // 36865 is 0x9001, sent low byte first.
    EXPECT_EQ(Body(board_.Frames(0x32)[0]), "01 90 00 00 ");
}

// Secure card data taken is answered with the device state, while its message is handled; data
// refused is not, and once the service is gone nothing is announced.
TEST_F(BoardManagementBrokerTest, SecureCardDataTakenIsAnsweredWithTheDeviceState) {
    Connect({"events/device", TestSubscriber::kSettleTopic});
    // Connecting already publishes the state once; waiting for it gives the later counts a fixed
    // base of one.
    ASSERT_TRUE(WaitUntil([&] { return Payloads("events/device").size() == 1; }, 60000));
    auto secure = [&](const std::string& key) {
        const std::string text = R"({"username":"api","interface":2,"settings":)"
                                 R"({"aesSector":1,"aesBlock":4,"keyHex":")" +
                                 key + R"("}})";
        // Goes straight to the settings service, which tells the board service about accepted
        // data. It returns 1 for data taken and 0 for data refused.
        return settings_->OnMessage("settings/nfcsecure/set", text.c_str(),
                                    static_cast<int>(text.size()));
    };
    EXPECT_EQ(0, secure(std::string(32, '0')));
    ASSERT_TRUE(test_support::SettleThrough(connection_, *subscriber_));
    EXPECT_EQ(1u, Payloads("events/device").size());
    EXPECT_EQ(1, secure("00112233445566778899AABBCCDDEEFF"));
    ASSERT_TRUE(WaitUntil([&] { return Payloads("events/device").size() == 2; }, 60000));
    EXPECT_EQ(Payloads("events/device")[0], Payloads("events/device")[1]);
    // The door controller's pointer must be cleared before the service is destroyed, or it would
    // be left pointing at freed memory. The settings live on and still accept the data.
    doors_->SetBoardLink(nullptr);
    service_.reset();
    EXPECT_EQ(1, secure("00112233445566778899AABBCCDDEEFF"));
    ASSERT_TRUE(test_support::SettleThrough(connection_, *subscriber_));
    EXPECT_EQ(2u, Payloads("events/device").size());
}

TEST_F(BoardManagementBrokerTest, FacePauseFollowsTheFlagUnlessACallHoldsIt) {
    Connect({"controls/facedetection"});
    service_->OnModeFlags(0x10);
    service_->OnModeFlags(0x00);
    Message("events/call",
            R"({"state":3,"secondNumber":"","number":"","id":"","type":0,"reason":0})");
    EXPECT_EQ(service_->GetCallState(), 3);
    service_->OnModeFlags(0x10);
    service_->OnModeFlags(0x00);
    // An open door pauses it as well.
    Message("controls/script/cmd", R"({"dest":"Relay 1","cmd":42,"src":9,"key":"","message":""})");
    const std::string paused = R"({"paused":true})";
    const std::string resumed = R"({"paused":false})";
    // The call itself pauses it too (the keypad display's call picture).
    ASSERT_TRUE(WaitUntil([&] { return Payloads("controls/facedetection").size() == 5; }, 60000));
    // In order: flag 0x10 set, flag cleared, the call in state 3, the flag set again, and the door
    // command. Clearing the flag during the call publishes nothing; a resume there would show up
    // as an extra false.
    EXPECT_EQ(Payloads("controls/facedetection"),
              (std::vector<std::string>{paused, resumed, paused, paused, paused}));
}

TEST_F(BoardManagementBrokerTest, FreePassagePastItsEndDateIsSwitchedOff) {
    Locked([](MainSettingsRecord& r) {
        r.free_passage_mode = {};
        r.free_passage_mode.active = 1;
        r.free_passage_mode.outputsSet = 0x01;
        r.free_passage_mode.mon = 1;
        r.free_passage_mode.selectDate = 1;
        // The range runs from midnight seven days before the fixed Monday to midnight on the day
        // before it. The weekday flag alone would allow the mode, so the end date is what rules it
        // out.
        r.free_passage_mode.startDate = kFixedNow - 12 * 3600 - 7 * 86400;
        r.free_passage_mode.endDate = kFixedNow - 12 * 3600 - 86400;
    });
    Connect({"settings/mode/freepassage/set"});
    EXPECT_FALSE(service_->IsFreePassageActive());
    ASSERT_TRUE(
        WaitUntil([&] { return !Payloads("settings/mode/freepassage/set").empty(); }, 60000));
    const std::string change = Payloads("settings/mode/freepassage/set")[0];
    // The service asks for the change through the settings topic like any other client. Comparing
    // the start alone leaves the remaining settings members open.
    EXPECT_EQ(change.find(R"({"username":"root","interface":3,"settings":{"active":false,)"), 0u)
        << change;
}

TEST(BoardOutputsTest, OutputsTableLookups) {
    using S = BoardOutputs;
    EXPECT_EQ(S::GetOutputIndexByName("Relay 1"), 0);
    // The three panel relays have indexes 0 to 2 and the external ones 3 to 5. Names must match
    // exactly, including case, and a null name gives -1 like an unknown one.
    EXPECT_EQ(S::GetOutputIndexByName("Relay 3(Ext)"), 5);
    EXPECT_EQ(S::GetOutputIndexByName("relay 1"), -1);
    EXPECT_EQ(S::GetOutputIndexByName(nullptr), -1);
    EXPECT_EQ(S::GetOutputRelayNumber(0x20), 3);
    // A mask with two bits has no single relay number and gives -1, the value seen in the door
    // left open line of the script signals.
    EXPECT_EQ(S::GetOutputRelayNumber(0x03), -1);
    EXPECT_EQ(S::GetOutputBit(4), 0x10);
    EXPECT_EQ(S::GetOutputBit(6), 0);
    EXPECT_EQ(S::GetOutputBit(-1), 0);
    // The name lookup does accept several bits and takes the lowest: 0x30 is bits 4 and 5, and bit
    // 4 is Relay 2(Ext). A mask beyond the table, such as 0x40, gives null.
    EXPECT_STREQ(S::GetOutputName(0x30), "Relay 2(Ext)");
    EXPECT_EQ(S::GetOutputName(0x40), nullptr);
}

}  // namespace
