// The configuration program run whole: a child process with its output in a file, on the test's
// device root, shared-memory names and broker; and the device data it waits for.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace sysconfig_test {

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

inline int CountOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A shared-memory prefix of this test alone; set for the test process too, so that it writes the
// device data and reads the marker under the program's names.
inline std::string UniqueShmPrefix() {
    static std::atomic<int> counter{0};
    return "mk" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_";
}

// The device data record the intercom would publish.
inline void WriteDeviceData(const std::string& name, const uint8_t (&mac)[6],
                            const uint8_t (&uuid)[16]) {
    uint8_t data[kDeviceDataSize] = {};
    memcpy(data + DeviceDataField::kBoardRevisionText, name.data(), name.size());
    memcpy(data + DeviceDataField::kMac, mac, 6);
    memcpy(data + DeviceDataField::kUuid, uuid, 16);
    SystemHelper::WriteDeviceData(data);
}

// The system-ready segment's bytes, empty when there is none.
inline std::string ReadyMarker(const std::string& shmPrefix) {
    return ReadText("/dev/shm/" + shmPrefix + "SystemAvailability");
}

inline bool IsMarker(const std::string& bytes) {
    if (bytes.size() < 33 || bytes[32] != '\0') {
        return false;
    }
    for (size_t i = 0; i < 32; ++i) {
        if (!isxdigit(static_cast<unsigned char>(bytes[i])) || islower(bytes[i])) {
            return false;
        }
    }
    return true;
}

class MarliskProcess {
public:
    MarliskProcess() = default;
    ~MarliskProcess() { Kill(); }
    MarliskProcess(const MarliskProcess&) = delete;
    MarliskProcess& operator=(const MarliskProcess&) = delete;

    // argvPrefix runs the program through another (ip netns exec ...).
    void Start(const std::string& output,
               const std::vector<std::pair<std::string, std::string>>& env,
               const std::vector<std::string>& argvPrefix = {}) {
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
            std::vector<std::string> argv = argvPrefix;
            argv.push_back(MARLISK_PROGRAM);
            std::vector<char*> args;
            for (std::string& a : argv) {
                args.push_back(a.data());
            }
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
    }
    // SIGTERM and wait: the exit status (128 + signal when killed).
    int Stop(int timeoutMs = 10000) {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, SIGTERM);
        int status = 0;
        bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeoutMs);
        if (!ended) {
            Kill();
            return -2;
        }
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
    std::string Output() const { return ReadText(output_); }
    bool WaitLog(const std::string& text, int count = 1, int timeoutMs = 10000) const {
        return WaitUntil([&] { return CountOf(Output(), text) >= count; }, timeoutMs);
    }

private:
    pid_t pid_ = -1;
    std::string output_;
};

}  // namespace sysconfig_test
