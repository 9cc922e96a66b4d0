// A small service program run whole: a child process with its output in a file and its own
// environment (device root, shared-memory names, broker port, frames folder).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace program_test {

// Runs a program as a child process and lets a test follow it through its log file and exit
// status. Start forks and sends the child's output to a file; WaitLog polls that file by rereading
// it whole and counting matches. Stop or Kill then ends the child and reaps it, and both set pid_
// back to -1, the mark for no child. The polling helper checks its condition before the clock, so
// a time-out of 0 still gives one look.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class ProgramProcess {
public:
    explicit ProgramProcess(std::string program) : program_(std::move(program)) {}
    ~ProgramProcess() { Kill(); }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    void Start(const std::string& output,
               const std::vector<std::pair<std::string, std::string>>& env) {
        output_ = output;
        // pid_ is overwritten here, so a child from an earlier Start must have been stopped or
        // killed first.
        pid_ = fork();
        if (pid_ == 0) {
            // The setting survives execl, so the program dies with the test thread that forked it
            // even if no destructor runs.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            execl(program_.c_str(), program_.c_str(), static_cast<char*>(nullptr));
            // Reached only when execl fails; Stop then reports 127. _exit skips the exit handlers
            // and stream buffers copied from the test process.
            _exit(127);
        }
    }
    // SIGTERM (unless only waiting) and wait: the exit status (128 + signal when killed), -2
    // when it did not end in time.
    int Stop(int timeoutMs = 15000, bool signal = true) {
        if (pid_ <= 0) {
            return -1;
        }
        if (signal) {
            kill(pid_, SIGTERM);
        }
        int status = 0;
        bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended) {
            Kill();
            return -2;
        }
        pid_ = -1;
        // A child that dies of SIGTERM (15) gives 143, while one that handles the signal gives its
        // own exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void Kill() {
        // The guard matters because kill with -1 would signal every process the user may reach.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Output() const { return ReadBytes(output_); }
    bool WaitLog(const std::string& text, int count = 1, int timeoutMs = 10000) const {
        return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeoutMs);
    }

private:
    std::string program_;
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace program_test
