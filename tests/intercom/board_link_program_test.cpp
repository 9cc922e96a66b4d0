// The serial link of the running intercom program with the board simulator on a pseudo-terminal
// and a real broker: a damaged frame header in front of good frames holds them up only for a short
// gap or the frame's own time on the line, never until the silence reopens the device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

class BoardLinkProgramTest : public ProgramWithBoardTest {
protected:
    BoardLinkProgramTest() : ProgramWithBoardTest("blp") {}
    void StartProgram() {
        StartBoard({"--mode-flags-interval", "0"});
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[C] Board model")) << program_.Output();
        // The settings exchange of the start is over: from here the board sends only what the
        // test asks for.
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SettingsReceived")) << program_.Output();
    }
    int Opens() const {
        return CountOf(program_.Output(), "[I] UartModule '/dev/ttyUSB0' starting!");
    }
    // Sound messages the program took.
    int Sounds() const { return CountOf(program_.Output(), "[I] PeriphBoard rx SoundMessage: "); }
};

// Within the 8000-byte frame's own time on the line (under 0.1 s) and a margin, well before the
// line's silence (10 s) or the 8000 bytes (some seconds of the board's talk) could end the wait.
constexpr int kFrameTimeMs = 3000;

// A header whose length no frame behind it will ever fill: the program would wait for those bytes
// until 10 s without a frame reopened the device, losing every frame in between. The board sends
// nothing else, so only the pause after the damaged bytes can free the link.
TEST_F(BoardLinkProgramTest, DamagedLengthIsDroppedAfterAPauseAndTheFramesBehindItGoThrough) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        // A settings block's header that says 8000 bytes: inside the receive window.
        {"length 8000, settings block", "5C401F2100"},
        {"length 300, panel events", "5C2C013100"},
    };
    StartProgram();
    const int opens = Opens();
    int sounds = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = std::chrono::steady_clock::now();
        Board("raw " + c.bytes);
        Board("event 2B 07");
        ++sounds;
        // Well before the silence would reopen the device, and not before the line has been
        // quiet for the gap of 50 ms.
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SoundMessage: 7", sounds, 60000))
            << program_.Output();
        EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(50));
        ASSERT_TRUE(board_.WaitLog("rx ack len 5", sounds)) << board_.Output();
        EXPECT_TRUE(program_.WaitLog("[W] ZorProtocolReceive:: bad frame header dropped, total: " +
                                     std::to_string(sounds)))
            << program_.Output();
    }
    // Frames that follow without a pause are taken at once.
    Board("event 2B 08");
    EXPECT_TRUE(program_.WaitLog("[I] PeriphBoard rx SoundMessage: 8")) << program_.Output();
    EXPECT_EQ(Opens(), opens) << program_.Output();
}

}  // namespace

namespace {

// The line never pauses behind the damaged length: a noise byte every 20 ms, and now and then a
// good frame. Each good frame is taken soon after it comes, the damaged header is counted once,
// and the noise is logged, not line after line.
TEST_F(BoardLinkProgramTest, DamagedLengthIsDroppedWhileNoiseKeepsTheLineTalking) {
    StartProgram();
    const int opens = Opens();
    const auto talking = std::chrono::steady_clock::now();
    Board("raw 5C401F2100");
    Board("every 20 raw 00");
    for (int sound = 1; sound <= 3; ++sound) {
        SCOPED_TRACE(sound);
        Board("event 2B 0" + std::to_string(sound));
        ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SoundMessage: " + std::to_string(sound), 1,
                                     kFrameTimeMs))
            << program_.Output();
    }
    Board("every stop");
    EXPECT_TRUE(program_.WaitLog("[W] ZorProtocolReceive:: bad frame header dropped, total: 1"))
        << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "bad frame header dropped"), 1) << program_.Output();
    // 50 noise bytes a second, logged at most once a second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - talking);
    EXPECT_LE(CountOf(program_.Output(), "[W] ZorProtocolReceive:: undefined data"),
              seconds.count() + 2)
        << program_.Output();
    EXPECT_EQ(Opens(), opens) << program_.Output();
}

// Good frames back to back behind the damaged length: the line is never quiet, and the first of
// them is taken once the damaged frame has had its time, the rest as they come.
TEST_F(BoardLinkProgramTest, DamagedLengthIsDroppedWhileGoodFramesFollowBackToBack) {
    StartProgram();
    const int opens = Opens();
    Board("raw 5C401F2100");
    Board("every 10 event 2B 07");
    ASSERT_TRUE(program_.WaitLog("[I] PeriphBoard rx SoundMessage: 7", 1, kFrameTimeMs))
        << program_.Output();
    // Taken on as they come.
    const int taken = Sounds();
    EXPECT_TRUE(WaitUntil([&] { return Sounds() >= taken + 20; }, kFrameTimeMs))
        << program_.Output();
    Board("every stop");
    EXPECT_TRUE(program_.WaitLog("[W] ZorProtocolReceive:: bad frame header dropped, total: 1"))
        << program_.Output();
    EXPECT_EQ(CountOf(program_.Output(), "[W] ZorProtocolReceive:: undefined data"), 0)
        << program_.Output();
    EXPECT_EQ(Opens(), opens) << program_.Output();
}

}  // namespace
