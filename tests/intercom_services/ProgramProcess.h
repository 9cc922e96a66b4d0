// Programs run whole by the tests: a child process with its output in a file, and the intercom
// program set up for the test's device root and broker.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace settings_test {

// A child process with stdout and stderr in a file. It dies with the test and holds none of the
// test's pipes, should the test itself fail.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Start(const std::string& output, const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
        output_ = output;
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) {
                args.push_back(const_cast<char*>(a.c_str()));
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // SIGTERM and wait: the exit status (128 + signal when killed), -1 when it was not running.
    int Stop() {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    pid_t Pid() const { return pid_; }
    std::string Output() const { return ReadFile(output_); }
    // The default leaves room for a loaded machine: the program comes onto the broker only after
    // the board's identity report.
    bool Wait(const std::string& text, int count = 1, int timeoutMs = 30000) const {
        return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeoutMs);
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

// The intercom program on the test's device root and broker; each start logs to a file of its own.
class IntercomProgram : public ChildProcess {
public:
    IntercomProgram(const DeviceRoot& root, const TestBroker& broker, std::string shmPrefix = "")
        : IntercomProgram(
              root, [&broker] { return broker.Port(); }, std::move(shmPrefix)) {}
    // On a broker of another kind (the Postrel stand-in): its port, read at each start.
    IntercomProgram(const DeviceRoot& root, std::function<int()> port, std::string shmPrefix = "")
        : root_(root),
          port_(std::move(port)),
          shm_(shmPrefix.empty() ? "ipt" + std::to_string(getpid()) + "_" : std::move(shmPrefix)) {}
    // The program holds its broker connection until the board reports its identity: without a
    // board of the test's own on the serial device, a simulated one is started for it. That board
    // reports its identity and acknowledges, and stays quiet otherwise (no settings block, no
    // mode flags), so the program publishes nothing on the board's account. kNoBoard leaves the
    // serial device missing.
    enum BoardMode { kOwnBoard, kNoBoard };
    void Start(BoardMode mode = kOwnBoard) {
#ifdef BOARD_SIMULATOR
        const std::string link = root_.Root().Path() + "/dev/ttyUSB0";
        if (mode == kOwnBoard && access(link.c_str(), F_OK) != 0 && !board_.Running()) {
            board_.Start(root_.Root().Path() + "/own-board.log",
                         {BOARD_SIMULATOR, "--link", link, "--no-settings-reply",
                          "--mode-flags-interval", "0"});
            board_.Wait("ready");
        }
#else
        (void)mode;
#endif
        ChildProcess::Start(root_.Root().Path() + "/program" + std::to_string(++runs_) + ".log",
                            {INTERCOM_PROGRAM},
                            {{"PANEL_ROOT", root_.Root().Path()},
                             {"PANEL_SHM_PREFIX", shm_},
                             {"PANEL_BROKER_PORT", std::to_string(port_())},
                             {"PANEL_COMMANDS", "record:" + root_.Commands()}});
    }
    std::string Log() const {
        return Output();
    }
    bool WaitLog(const std::string& line, int count = 1, int timeoutMs = 30000) const {
        return Wait(line, count, timeoutMs);
    }

private:
    const DeviceRoot& root_;
    std::function<int()> port_;
    std::string shm_;
    int runs_ = 0;
    ChildProcess board_;
};

}  // namespace settings_test
