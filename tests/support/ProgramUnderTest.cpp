#include "tests/support/ProgramUnderTest.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "common/system/SystemReady.h"

namespace test_support {

int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// Not a stream: a failed read (a process's /proc file once the process has ended) throws out of
// a stream's buffer iterator, and tests scan other processes' files.
std::string ReadBytes(const std::string& path) {
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    close(fd);
    return bytes;
}

}  // namespace test_support

using test_support::CountOf;
using test_support::WaitUntil;

ProgramUnderTest::ProgramUnderTest(std::string program, int stopWaitMs)
    : program_(std::move(program)), stopWaitMs_(stopWaitMs) {}

ProgramUnderTest::~ProgramUnderTest() {
    Kill();
}

void ProgramUnderTest::SetDevice(std::string root, std::string shmPrefix,
                                 std::function<int()> brokerPort, std::string commands) {
    device_.clear();
    if (!root.empty()) {
        device_.emplace_back("PANEL_ROOT", std::move(root));
    }
    if (!shmPrefix.empty()) {
        device_.emplace_back("PANEL_SHM_PREFIX", std::move(shmPrefix));
    }
    brokerPort_ = std::move(brokerPort);
    if (!commands.empty()) {
        device_.emplace_back("PANEL_COMMANDS", "record:" + commands);
    }
}

void ProgramUnderTest::SetEnv(const std::string& name, const std::string& value) {
    extra_.emplace_back(name, value);
}

void ProgramUnderTest::UseQuietBoard(std::string simulator, std::string link, std::string output) {
    boardSimulator_ = std::move(simulator);
    boardLink_ = std::move(link);
    boardOutput_ = std::move(output);
}

void ProgramUnderTest::Start(const std::string& output, const Environment& env,
                             const std::vector<std::string>& argvPrefix) {
    if (!boardSimulator_.empty() && access(boardLink_.c_str(), F_OK) != 0 &&
        !(board_ && board_->Running())) {
        board_ = std::make_unique<ProgramUnderTest>();
        board_->StartCommand(boardOutput_, {boardSimulator_, "--link", boardLink_,
                                            "--no-settings-reply", "--mode-flags-interval", "0"});
        board_->WaitLog("ready");
    }
    if (clearReadyMarker_) {
        SetSystemReady(false);
    }
    Environment all = device_;
    if (brokerPort_) {
        all.emplace_back("PANEL_BROKER_PORT", std::to_string(brokerPort_()));
    }
    all.insert(all.end(), extra_.begin(), extra_.end());
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> argv = argvPrefix;
    argv.push_back(program_);
    Launch(output, argv, all);
}

void ProgramUnderTest::StartCommand(const std::string& output, const std::vector<std::string>& argv,
                                    const Environment& env) {
    Launch(output, argv, env);
}

// The child dies with the test and holds none of the test's pipes, should the test itself fail.
// Its arguments and environment are made before the fork: the test's other threads may hold the
// allocator's lock at that moment, so the child calls nothing but the system until exec.
void ProgramUnderTest::Launch(const std::string& output, const std::vector<std::string>& argv,
                              const Environment& env) {
    output_ = output;
    reaped_ = false;
    // The test's own environment with env set over it in turn: a later setting of a name wins.
    auto setLater = [&env](const std::string& name, size_t after) {
        for (size_t i = after; i < env.size(); ++i) {
            if (env[i].first == name) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> variables;
    for (char** v = environ; *v != nullptr; ++v) {
        const std::string variable = *v;
        if (!setLater(variable.substr(0, variable.find('=')), 0)) {
            variables.push_back(variable);
        }
    }
    for (size_t i = 0; i < env.size(); ++i) {
        if (!setLater(env[i].first, i + 1)) {
            variables.push_back(env[i].first + "=" + env[i].second);
        }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& v : variables) {
        envp.push_back(const_cast<char*>(v.c_str()));
    }
    envp.push_back(nullptr);
    int in[2] = {-1, -1};
    if (takeInput_) {
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
        if (pipe2(in, O_CLOEXEC) != 0) {
            in[0] = in[1] = -1;
        }
    }
    const char* file = output.empty() ? "/dev/null" : output.c_str();
    const int flags = O_WRONLY | O_CREAT | (output.empty() ? 0 : O_TRUNC);
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int null = open("/dev/null", O_RDWR);
        int fd = open(file, flags, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        dup2(in[0] >= 0 ? in[0] : null, 0);
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    if (in[0] >= 0) {
        close(in[0]);
        input_ = in[1];
    }
}

bool ProgramUnderTest::Send(const std::string& line) {
    const std::string text = line + "\n";
    return input_ >= 0 &&
           write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool ProgramUnderTest::Reap(bool block) const {
    if (pid_ <= 0) {
        return false;
    }
    if (!reaped_ && waitpid(pid_, &status_, block ? 0 : WNOHANG) == pid_) {
        reaped_ = true;
    }
    return reaped_;
}

int ProgramUnderTest::TakeStatus() {
    pid_ = -1;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

// The ThreadSanitizer runtime of this compiler sets up a thread's signal state lazily and without
// a lock: a signal that lands while it does so is dropped. That happens early in a program's life,
// just when some tests stop it, so under it an unanswered stop is sent again.
#if defined(__SANITIZE_THREAD__)
constexpr int kStopResendMs = 2000;
#else
constexpr int kStopResendMs = 0;
#endif

int ProgramUnderTest::Stop(int timeoutMs, bool signal) {
    if (pid_ <= 0) {
        return -1;
    }
    if (signal && !reaped_) {
        kill(pid_, SIGTERM);
    }
    const int resendMs = signal ? kStopResendMs : 0;
    if (timeoutMs == kForever && resendMs == 0) {
        Reap(true);
        return TakeStatus();
    }
    for (int waited = 0;;) {
        int slice = resendMs > 0 ? resendMs : timeoutMs;
        if (timeoutMs != kForever) {
            slice = std::min(slice, timeoutMs - waited);
        }
        if (WaitUntil([&] { return Reap(false); }, slice)) {
            return TakeStatus();
        }
        waited += slice;
        if (timeoutMs != kForever && waited >= timeoutMs) {
            Kill();
            return -2;
        }
        kill(pid_, SIGTERM);
    }
}

int ProgramUnderTest::WaitExit(int timeoutMs) {
    if (pid_ <= 0 || !WaitUntil([&] { return Reap(false); }, timeoutMs)) {
        return -1;
    }
    return TakeStatus();
}

void ProgramUnderTest::Kill() {
    if (pid_ > 0) {
        if (!reaped_) {
            kill(pid_, SIGKILL);
            Reap(true);
        }
        pid_ = -1;
    }
}

void ProgramUnderTest::Signal(int number) {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, number);
    }
}

// An end it sees is kept, so that Stop and WaitExit still report its status.
bool ProgramUnderTest::Running() const {
    return pid_ > 0 && !Reap(false);
}

std::string ProgramUnderTest::Output() const {
    return test_support::ReadBytes(output_);
}

bool ProgramUnderTest::WaitLog(const std::string& text, int count, int timeoutMs) const {
    return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeoutMs);
}
