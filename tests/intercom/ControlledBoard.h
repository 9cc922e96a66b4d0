// The board simulator for program tests, with its standard input on a pipe for the frames a test
// asks it to send, and its output read back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace settings_test {

class ControlledBoard : public ProgramUnderTest {
public:
    ControlledBoard() { TakeInput(); }
    // options follow the link; by default the board sends no mode flags of its own.
    void Start(const std::string& link, const std::string& output,
               const std::vector<std::string>& options = {"--mode-flags-interval", "0"}) {
        std::vector<std::string> argv = {BOARD_SIMULATOR, "--link", link};
        argv.insert(argv.end(), options.begin(), options.end());
        StartCommand(output, argv);
        ASSERT_TRUE(WaitLog("ready")) << Output();
    }
    void Send(const std::string& line) { ASSERT_TRUE(ProgramUnderTest::Send(line)); }
    // Sends the line and returns once the board has taken it: lines are taken in order, and an
    // empty raw write behind it reports itself.
    void Apply(const std::string& line) {
        Send(line);
        Send("raw ");
        ASSERT_TRUE(WaitLog("tx raw 0", ++applied_)) << Output();
    }
    // The payloads of the frames of a command the board received, as "XX XX ..." (short ones).
    std::vector<std::string> Received(const std::string& code) const {
        std::vector<std::string> found;
        std::istringstream in(Output());
        std::string line;
        const std::string prefix = "rx 0x" + code + " data ";
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line.substr(prefix.size()));
        }
        return found;
    }

private:
    int applied_ = 0;
};

// The whole intercom program on a broker and shared memory of its test's own, its board a
// controlled simulator on the root's serial device.
class ProgramWithBoardTest : public ::testing::Test {
protected:
    // shmTag keeps this test's shared memory apart.
    explicit ProgramWithBoardTest(const std::string& shmTag)
        : shm_(shmTag + std::to_string(getpid()) + "_") {}
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
    }
    void TearDown() override { unsetenv("PANEL_SHM_PREFIX"); }
    // The board with exactly these options.
    void StartBoard(const std::vector<std::string>& options = {}) {
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log",
                     options);
    }
    void Board(const std::string& line) { board_.Send(line); }

    const std::string shm_;
    DeviceRoot root_;
    TestBroker broker_;
    ControlledBoard board_;
    IntercomProgram program_{root_, broker_, shm_};
};

}  // namespace settings_test
