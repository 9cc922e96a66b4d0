// The REST API program as a child of the test: its environment under a scratch root, its output
// in a file, and requests by curl with the body through a file.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quenta_test {

using Clock = std::chrono::steady_clock;

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds within) {
    auto end = Clock::now() + within;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class QuentaProcess {
public:
    ~QuentaProcess() { Kill(); }

    void Start(const std::string& output,
               const std::vector<std::pair<std::string, std::string>>& env) {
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
            execl(QUENTA_PROGRAM, QUENTA_PROGRAM, static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    void Kill() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    void Signal(int number) { kill(pid_, number); }
    // The exit status (128 + signal when killed), or -1 when it did not end within the time.
    int WaitExit(std::chrono::milliseconds within) {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, within)) {
            return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool WaitLine(const std::string& line, int count = 1,
                  std::chrono::milliseconds within = std::chrono::seconds(10)) const {
        return WaitUntil([&] { return CountOf(Output(), line) >= count; }, within);
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

struct CurlReply {
    int status = 0;
    std::string body;
};

// One request by curl (at most maxSeconds); the body goes through a file, so no shell quoting
// touches it. An empty user sends no credentials; upload sends the body as the multipart file
// "file".
inline CurlReply Curl(const std::string& folder, int port, const std::string& method,
                      const std::string& path, const std::string& body,
                      const std::string& user = "api", const std::string& password = "pw",
                      int maxSeconds = 20, bool upload = false) {
    static std::atomic<int> serial{0};
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string in = folder + "/curl-in-" + tag;
    const std::string out = folder + "/curl-out-" + tag;
    std::ofstream(in, std::ios::binary) << body;
    std::string command = "curl -s -m " + std::to_string(maxSeconds) + " -o '" + out +
                          "' -w '%{http_code}' -X " + method;
    if (upload) {
        command += " -F 'file=@" + in + "'";
    } else {
        command += " -H 'Content-Type: application/json' --data-binary @'" + in + "'";
    }
    if (!user.empty()) {
        command += " -u '" + user + ":" + password + "'";
    }
    command += " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
    CurlReply reply;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return reply;
    }
    char code[16] = {};
    size_t n = fread(code, 1, sizeof code - 1, pipe);
    pclose(pipe);
    code[n] = '\0';
    reply.status = std::atoi(code);
    std::ifstream text(out, std::ios::binary);
    std::stringstream content;
    content << text.rdbuf();
    reply.body = content.str();
    std::remove(in.c_str());
    std::remove(out.c_str());
    return reply;
}

}  // namespace quenta_test
