// The sound program run whole: a child process with its output in a file, on the test's device
// root, shared-memory names, broker and frames folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/services_sound/SoundTestSupport.h"

namespace sound_test {

// Starts the sound program as a child process and lets a test watch its log and collect its exit
// status. Start forks and redirects output to a file, WaitLog rereads that file until a text
// occurs often enough, and Stop, WaitExit or Kill ends the run. pid_ ties them together: it is
// above 0 only while there is a child to reap.
inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class ChimoraProcess {
public:
    ChimoraProcess() = default;
    ~ChimoraProcess() { Kill(); }
    ChimoraProcess(const ChimoraProcess&) = delete;
    ChimoraProcess& operator=(const ChimoraProcess&) = delete;

    void Start(const std::string& output,
               const std::vector<std::pair<std::string, std::string>>& env) {
        output_ = output;
        // Replaces the stored pid, so end an earlier run before starting again.
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Each start empties the log, so counts never include a previous run. Both output
            // streams share this descriptor and its offset, which keeps their lines from
            // overwriting each other.
            int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            for (const auto& [name, value] : env) {
                setenv(name.c_str(), value.c_str(), 1);
            }
            execl(CHIMORA_PROGRAM, CHIMORA_PROGRAM, static_cast<char*>(nullptr));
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
        // A child that outlasts the time-out is killed and reaped here, so -2 leaves no process
        // behind.
        if (!ended) {
            Kill();
            return -2;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // For a program expected to end by itself; it still gets killed once the time-out passes.
    int WaitExit(int timeoutMs = 15000) { return Stop(timeoutMs, false); }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Reaps the killed child so that no zombie remains, and returns soon because SIGKILL
            // cannot be caught.
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    std::string Output() const { return ReadBytes(output_); }
    bool WaitLog(const std::string& text, int count = 1, int timeoutMs = 30000) const {
        return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeoutMs);
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace sound_test
