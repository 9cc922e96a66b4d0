// The intercom program with the board simulator and a real broker, on the handset line and the
// keypad: line checks measured by the board, line audio both ways through the frame layer, the
// tenant notification line by line, the keypad display and the administration menu.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lumaret/Lumaret.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Turns bytes into the form the board's log is compared in: two capital digits a byte, one space
// between bytes, none at the ends. Byte i starts at character 3 * i, so the substr(12) used
// throughout these tests skips the four stamp bytes. The loop variable is unsigned because a
// negative char shifted right would index before the digits.
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (unsigned char b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::string ReadBinary(const std::string& path) {
    return test_support::ReadBytes(path);
}

// Writes raw 16-bit samples in host byte order, two bytes each and without a header. The stream
// closes on return, so the file is complete before a later command makes the board or the program
// read it.
void WriteSamples(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

class LineAudioProgramTest : public ::testing::Test {
protected:
    // The broker and the subscriber are up before the program starts, so its first messages are
    // counted too. The environment variables also come first, since a child process gets its copy
    // of them when it is launched.
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        frames_ = root_.Root().Path() + "/frames";
        std::filesystem::create_directories(frames_);
        setenv("PANEL_FRAMES", frames_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        out_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"device/ukd/status", "device/line/voltage/status",
                                     "controls/facedetection", "settings/ports/set",
                                     "settings/mode/ukdnotify/set", "aliases/list/changed",
                                     "events/sip", "settings/mode/ukdnotify/get"});
        ASSERT_TRUE(out_->Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Output();
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
        // Its settings go out after its subscriptions: from then on it takes what is sent.
        ASSERT_TRUE(WaitOn("settings/mode/ukdnotify/get", 1, 60000)) << program_.Output();
    }
    // The program stops before its variables are cleared. They belong to the whole test process
    // and would otherwise carry over into the next test run in it.
    void TearDown() override {
        program_.Stop();
        unsetenv("PANEL_SHM_PREFIX");
        unsetenv("PANEL_FRAMES");
    }
    std::vector<std::string> On(const std::string& topic) const { return out_->Payloads(topic); }
    // The count is a total since SetUp, not a number of new messages. A test waiting for something
    // new adds to the size it took beforehand, or to the number it already knows has come.
    bool WaitOn(const std::string& topic, size_t count, int timeoutMs = 60000) {
        return WaitUntil([&] { return On(topic).size() >= count; }, timeoutMs);
    }
    // Waits for one list change more than there was before publishing, so the alias is in place
    // when the helper returns and repeated calls each wait for their own change. A failed ASSERT
    // here leaves only the helper; the calling test runs on.
    void AddAlias(const std::string& k, const std::string& v, int ct) {
        const size_t before = On("aliases/list/changed").size();
        ASSERT_TRUE(broker_.Publish(
            "aliases/add", "{\"username\":\"admin\",\"interface\":2,\"settings\":[{\"k\":\"" + k +
                               "\",\"v\":\"" + v + "\",\"ct\":" + std::to_string(ct) +
                               ",\"uc\":\"\",\"akc\":\"\",\"os\":0,\"dtuc\":0}]}"));
        ASSERT_TRUE(WaitOn("aliases/list/changed", before + 1));
    }

    // The apartment's own line settings: the analog voltages and full volumes.
    void SetLineSettings(const std::string& k) {
        const size_t before = On("aliases/list/changed").size();
        // The voltages are raw readings: 531, 1084 and 1577 come back in the check's message as
        // 1.87, 3.82 and 5.56. In the board frame they stand in the order ai, al, ab, low byte
        // first, so 531, which is 0x0213, appears as 13 02.
        ASSERT_TRUE(broker_.Publish(
            "aliases/settings/update",
            "{\"aliasSettings\":{\"k\":\"" + k +
                "\",\"rt\":0,\"rv\":6,\"al\":1084,\"ai\":531,\"ab\":1577,\"dl\":1084,"
                "\"uv\":15,\"um\":15,\"pv\":15}}"));
        ASSERT_TRUE(WaitOn("aliases/list/changed", before + 1));
    }

    // The process id keeps the shared memory names of test processes running at the same time
    // apart.
    std::string shm_ = "lap" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    std::string frames_;
    TestBroker broker_;
    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> out_;
    // Members are built in the order they are declared, and this one takes root_, broker_ and
    // shm_, so it has to stay below them. Being last, it is also destroyed first, while the broker
    // and the board still exist.
    IntercomProgram program_{root_, broker_, shm_};
};

TEST_F(LineAudioProgramTest, LineCheckIsMeasuredByTheBoardAndJudged) {
    AddAlias("57", "57", 1);
    SetLineSettings("57");
    AddAlias("12", "12", 0);
    // Alias 12 was added with ct 0, so its check is answered with a failed status. Alias 57, with
    // ct 1, is the one that gets as far as a measurement.
    ASSERT_TRUE(broker_.Publish("device/ukd/check", "{\"number\":\"12\",\"type\":1}"));
    ASSERT_TRUE(WaitOn("device/ukd/status", 1)) << program_.Output();
    EXPECT_EQ(On("device/ukd/status")[0],
              "{\"status\":0,\"message\":\"apartment: 12, status: failed\"}");

    // The measurement is repeated every second until the board acknowledges it.
    board_.Send("hold 3D");
    ASSERT_TRUE(broker_.Publish("device/ukd/check", "{\"number\":\"57\",\"type\":1}"));
    ASSERT_TRUE(board_.WaitLog("rx 0x3D data", 2, 60000)) << program_.Output() << board_.Output();
    // While 3D is held the board gives no acknowledgement, which is what lets a second frame
    // arrive. Releasing it ends the repeats, so the list of frames read next can serve as a base
    // for later counts.
    board_.Send("release 3D");
    ASSERT_TRUE(board_.WaitLog("tx ack len 33", 1, 60000));
    const std::vector<std::string> frames = board_.Received("3D");
    ASSERT_GE(frames.size(), 2u);
    // Apartment and line number take seven bytes each, padded with zeros, hence the explicit
    // length of 14: without it the string would end at the first zero. After them come rt 0, rv 6
    // and the three voltages.
    const std::string expected = Hex(std::string("57\0\0\0\0\0"
                                                 "57\0\0\0\0\0",
                                                 14)) +
                                 " 00 06 13 02 3C 04 29 06";
    EXPECT_EQ(frames[0].substr(12, expected.size()), expected) << frames[0];
    EXPECT_EQ(frames[0].substr(frames[0].size() - 5), "01 00");
    // The comparison starts behind the stamp, because a repeat is sent with a fresh one while the
    // rest must stay the same.
    EXPECT_EQ(frames[1].substr(12), frames[0].substr(12));

    board_.Send("voltage 2.5");
    // Two messages are expected: an empty one, then the judged result. 2.5 lies between idle 1.87
    // and lifted 3.82, which reads as the phone being down.
    ASSERT_TRUE(WaitOn("device/line/voltage/status", 2)) << program_.Output();
    EXPECT_EQ(On("device/line/voltage/status"),
              (std::vector<std::string>{
                  "{\"message\":\"\",\"lineNumber\":\"\"}",
                  "{\"message\":\"apartment: 57, line: 57, voltage: 2.5, status: phone down, "
                  "settings: idle: 1.87, lifted: 3.82, button pressed: 5.56\",\"lineNumber\":"
                  "\"57\"}"}));
    // The board is told to stop: the frame without its address.
    ASSERT_TRUE(board_.WaitLog("rx 0x3D data", static_cast<int>(frames.size()) + 1, 60000));
    // Seven bytes print as 7 * 3 - 1 = 20 characters, so this covers the apartment field alone.
    EXPECT_EQ(board_.Received("3D").back().substr(12, 20), "00 00 00 00 00 00 00");

    // A bare request with an empty apartment stops the board measuring.
    const size_t sent = board_.Received("3D").size();
    ASSERT_TRUE(
        broker_.Publish("device/line/voltage/check", "{\"message\":\"\",\"lineNumber\":\"\"}"));
    ASSERT_TRUE(board_.WaitLog("rx 0x3D data", static_cast<int>(sent) + 1, 60000));
    // Here 14 bytes, 41 characters, must be zero: the line number is cleared along with the
    // apartment.
    EXPECT_EQ(board_.Received("3D").back().substr(12, 41),
              "00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(LineAudioProgramTest, KeypadDisplayAndAdministrationMenu) {
    ASSERT_TRUE(broker_.Publish("events/call",
                                "{\"state\":1,\"secondNumber\":\"\",\"number\":\"12\",\"id\":\"\","
                                "\"type\":0,\"reason\":0}"));
    ASSERT_TRUE(board_.WaitLog("rx 0x2F data", 1, 60000)) << program_.Output();
    const std::string block = board_.Received("2F").back();
    // The number sits in a field of 24 bytes, two digits and 22 zeros here, followed by seven more
    // bytes. The explicit lengths keep the zeros in the strings.
    EXPECT_EQ(block.substr(12),
              Hex(std::string("12", 2) + std::string(22, '\0')) + " 00 10 00 00 00 02 00");
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The whole list is searched rather than its last entry, since other payloads on this
            // topic may come before or after the pause.
            for (const std::string& p : On("controls/facedetection"))
                if (p == "{\"paused\":true}")
                    return true;
            return false;
        },
        60000));

    board_.Send("admin");
    ASSERT_TRUE(board_.WaitLog("rx 0x36 len 1436", 1, 60000)) << program_.Output();
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard tx RequestAdminSettings"));
    board_.Send("menu 8 1432=1");
    ASSERT_TRUE(WaitOn("settings/ports/set", 1)) << program_.Output();
    // The menu's reset travels as an ordinary settings request with the ports 554, 80 and 443. It
    // has an empty user name and interface 13, which sets it apart from the requests this file
    // publishes with interface 1 or 2.
    EXPECT_EQ(On("settings/ports/set")[0],
              "{\"username\":\"\",\"interface\":13,\"settings\":{\"rtspPort\":554,\"httpPort\":80,"
              "\"httpsPort\":443}}");
    ASSERT_TRUE(board_.WaitLog("rx 0x38 data", 1, 60000));
    // The answer repeats the menu command's number, 8, as its single byte after the stamp. That
    // makes the five bytes counted further down.
    EXPECT_EQ(board_.Received("38").back().substr(12), "08");
    // Both soft reset choices at once: nothing. The board's next command is taken after it, so
    // once the next ports reset is done a reset of the first would have shown.
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoardManagementService::HandleAdminMenuPortsReset"));
    board_.Send("menu 9 1433=1 1434=1");
    board_.Send("menu 8 1432=1");
    ASSERT_TRUE(WaitOn("settings/ports/set", 2)) << program_.Output();
    ASSERT_TRUE(board_.WaitLog("rx 0x38 data", 2, 60000)) << program_.Output();
    // The two port resets account for both answers, so an exact count of 2 shows that the menu 9
    // command between them got none.
    EXPECT_EQ(CountOf(board_.Output(), "rx 0x38 len 5"), 2);
    EXPECT_EQ(board_.Received("38").back().substr(12), "08");
    EXPECT_EQ(CountOf(program_.Output(), "AdminMenuCommand, soft reset"), 0) << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "HandleAdminMenuSoftReset"), 0);
}

TEST_F(LineAudioProgramTest, TenantNotificationCallsTheLinesAndPlaysTheAnnouncement) {
    board_.Send("flags 0103");
    // The announcement file has not been written yet. Raising the mode flag therefore ends in this
    // error, and the program switches the mode off itself by publishing active as false, which is
    // why the test has to publish active as true again.
    ASSERT_TRUE(program_.WaitLog("[E] UkdNotifyProcessing. audio file '" + root_.Root().Path() +
                                 "/storage1/VNotifyTenants.pcm' not exists"))
        << program_.Output();
    ASSERT_TRUE(WaitOn("settings/mode/ukdnotify/set", 1));
    EXPECT_NE(On("settings/mode/ukdnotify/set")[0].find(
                  "{\"username\":\"root\",\"interface\":3,\"settings\":{\"active\":false"),
              std::string::npos);

    // The count is taken before publishing, so the wait is for the request that follows this
    // change and not for the one seen in SetUp.
    const size_t gets = On("settings/mode/ukdnotify/get").size();
    ASSERT_TRUE(broker_.Publish("settings/mode/ukdnotify/set",
                                "{\"username\":\"admin\",\"interface\":1,\"settings\":{"
                                "\"active\":true,\"repeats\":1,\"cycles\":1,\"withDial\":false}}"));
    ASSERT_TRUE(WaitOn("settings/mode/ukdnotify/get", gets + 1));

    // 320 bytes of announcement: one block, doubled.
    std::vector<int16_t> announcement(160);
    // A rising ramp from -16000 to 15800 in steps of 200. It fits 16 bits, and no two samples are
    // equal, so a shifted or dropped sample would show.
    for (int i = 0; i < 160; ++i)
        announcement[i] = static_cast<int16_t>(i * 200 - 16000);
    WriteSamples(root_.Root().Make("/storage1/VNotifyTenants.pcm"), announcement);
    // Recording starts before the flag is lowered and raised again, so the file holds the line
    // audio from its first frame on. The announcement must also be in place by then, or the start
    // would fail as it did above.
    board_.Send("record 3B " + root_.Root().Path() + "/to-line.pcm");
    board_.Send("flags 0003");
    board_.Send("flags 0103");
    ASSERT_TRUE(program_.WaitLog("[I] UkdNotifyProcessing: call number:1")) << program_.Output();
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> calls = board_.Received("2A");
            return !calls.empty() && calls.back().substr(12, 8) == "31 00 00";
        },
        60000))
        << board_.Output();
    const std::string call = board_.Received("2A").back();
    // These five characters are the last two bytes, and the first of them is 2 for a notification
    // call. The measurement frame in the line check carries 1 in that place.
    EXPECT_EQ(call.substr(call.size() - 5, 2), "02");
    // The progress file holds the number being called in two bytes, low byte first. The length is
    // given because the second byte is zero.
    EXPECT_EQ(ReadBinary(root_.Root().Path() + "/storage0/NotifyNumber.dat"),
              std::string("\x01\x00", 2));

    // Flag 20 is the board's event for an answered line. The 2 after it equals the byte checked in
    // the call frame, while the ordinary call in the next test is answered with 0.
    board_.Send("line 20 2");
    // Each recorded frame has 644 bytes: a four-byte stamp and 640 bytes of audio, which is 320
    // samples. The 76 frames are 75 of silence and one of announcement.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadBinary(root_.Root().Path() + "/to-line.pcm").size() >= 76u * 644; },
        60000))
        << program_.Output();
    ASSERT_TRUE(program_.WaitLog("[I] UkdNotifyProcessing: call number:2", 1, 60000))
        << program_.Output();
    const std::string audio = ReadBinary(root_.Root().Path() + "/to-line.pcm");
    ASSERT_EQ(audio.size(), 76u * 644);
    EXPECT_EQ(audio.substr(4, 640), std::string(640, '\0'));
    // Frames count from zero, so frame 74 is the last silent one and frame 75 holds the
    // announcement. Checking frames 0 and 74 covers both ends of the silence.
    EXPECT_EQ(audio.substr(74 * 644 + 4, 640), std::string(640, '\0'));
    std::vector<int16_t> played(320);
    std::memcpy(played.data(), audio.data() + 75 * 644 + 4, 640);
    EXPECT_EQ(played[0], announcement[0]);
    // Doubling puts the mean of two neighbours between them: -16000 and -15800 give -15900. The
    // last sample has no neighbour to its right and is repeated, so played[319] is 15800.
    EXPECT_EQ(played[1], (announcement[0] + announcement[1]) / 2);
    EXPECT_EQ(played[319], announcement[159]);

    // The hang-up frame, then line 2.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> calls = board_.Received("2A");
            return !calls.empty() && calls.back().substr(12, 8) == "32 00 00";
        },
        60000))
        << board_.Output();
    const std::vector<std::string> calls = board_.Received("2A");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2].substr(12, 20), "00 00 00 00 00 00 00");
    EXPECT_EQ(calls.back().substr(12, 8), "32 00 00");

    // The mode flag goes: the progress is forgotten.
    board_.Send("flags 0003");
    // The wait is for the third Stop in the log, so that one logged earlier in this test cannot
    // let the file check run too soon.
    ASSERT_TRUE(program_.WaitLog("[I] UkdNotifyProcessing::Stop", 3, 60000));
    EXPECT_FALSE(std::filesystem::exists(root_.Root().Path() + "/storage0/NotifyNumber.dat"));
}

TEST_F(LineAudioProgramTest, AnsweredLineCallCarriesAudioBothWays) {
    std::vector<int16_t> panel(640);
    // Sample 5 is the lowest 16-bit value, so a volume step that clips or negates would change it.
    // The others rise from -16000 by 50 and stay within range.
    for (int i = 0; i < 640; ++i)
        panel[i] = static_cast<int16_t>(i == 5 ? -32768 : i * 50 - 16000);
    WriteSamples(frames_ + "/Intercom.in", panel);
    std::vector<int16_t> line(320 * 3);
    // The largest value is 959 * 31 = 29729, still within 16 bits. The ramp never repeats, so each
    // of the three blocks of 320 samples can be told from the others.
    for (size_t i = 0; i < line.size(); ++i)
        line[i] = static_cast<int16_t>(i * 31);
    WriteSamples(root_.Root().Path() + "/from-line.pcm", line);

    AddAlias("57", "57", 1);
    SetLineSettings("57");
    board_.Send("record 3B " + root_.Root().Path() + "/to-line.pcm");
    ASSERT_TRUE(broker_.Publish("controls/sip/dial/alias", "57"));
    ASSERT_TRUE(board_.WaitLog("rx 0x2A len 33", 1, 60000)) << program_.Output();
    board_.Send("line 20 0");
    // The panel's input reaches the line unchanged at the default volume.
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadBinary(root_.Root().Path() + "/to-line.pcm").size() >= 2u * 644; }, 60000))
        << program_.Output();
    const std::string toLine = ReadBinary(root_.Root().Path() + "/to-line.pcm");
    ASSERT_GE(toLine.size(), 2u * 644);
    std::vector<int16_t> first(320);
    // The first four bytes are the frame's stamp; the 640 after them must equal the first 320
    // samples of the panel's input, the extreme one included.
    std::memcpy(first.data(), toLine.data() + 4, 640);
    EXPECT_EQ(first, std::vector<int16_t>(panel.begin(), panel.begin() + 320));

    // The line's audio reaches the panel's output publisher.
    board_.Send("audio " + root_.Root().Path() + "/from-line.pcm");
    ASSERT_TRUE(board_.WaitLog("audio done", 1, 60000));
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadBinary(frames_ + "/Intercom.out").size() >= 3 * sizeof(AudioOutPacket); },
        60000))
        << program_.Output();
    const std::string out = ReadBinary(frames_ + "/Intercom.out");
    AudioOutPacket packet;
    // The second packet is read, so it must hold the second block, samples 320 to 639. Copying it
    // out avoids reading the struct from a string buffer that need not be aligned for it.
    std::memcpy(&packet, out.data() + sizeof packet, sizeof packet);
    EXPECT_EQ(packet.length, 640u);
    EXPECT_EQ(std::memcmp(packet.output, line.data() + 320, 640), 0);
}

}  // namespace
