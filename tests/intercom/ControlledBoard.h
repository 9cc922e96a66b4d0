// The board simulator for program tests, with its standard input on a pipe for the frames a test
// asks it to send, and its output read back.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace settings_test {

class ControlledBoard : public ProgramUnderTest {
public:
    ControlledBoard() { TakeInput(); }
    void Start(const std::string& link, const std::string& output) {
        StartCommand(output, {BOARD_SIMULATOR, "--link", link, "--mode-flags-interval", "0"});
        ASSERT_TRUE(WaitLog("ready", 1, 10000)) << Output();
    }
    void Send(const std::string& line) { ASSERT_TRUE(ProgramUnderTest::Send(line)); }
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
};

}  // namespace settings_test
