// The board simulator for program tests, with its standard input on a pipe for the frames a test
// asks it to send, and its output read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace settings_test {

class ControlledBoard {
public:
    ~ControlledBoard() {
        if (control_ >= 0)
            close(control_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    void Start(const std::string& link, const std::string& output) {
        output_ = output;
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            dup2(in[0], 0);
            close(in[1]);
            execl(BOARD_SIMULATOR, BOARD_SIMULATOR, "--link", link.c_str(), "--mode-flags-interval",
                  "0", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        control_ = in[1];
        ASSERT_TRUE(Wait("ready")) << Output();
    }
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(write(control_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    std::string Output() const { return ReadFile(output_); }
    bool Wait(const std::string& text, int count = 1, int timeoutMs = 10000) const {
        return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeoutMs);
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
    pid_t pid_ = -1;
    int control_ = -1;
    std::string output_;
};

}  // namespace settings_test
