// A network namespace of one test with an "eth0" (one end of a veth pair, the test's address on
// it and a default route), entered by the test's own thread so that the broker and the peers it
// starts live there too; the program runs in it through "ip netns exec", which also gives it the
// namespace's hosts and resolver files. Deleted when the test ends, whatever happened.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/BrokerProcess.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace sysconfig_test {

constexpr char kIpTool[] = "/usr/sbin/ip";

inline int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr) {
    std::string text;
    int status = child_process::RunToEnd(argv, text);
    if (output != nullptr) {
        *output = text;
    }
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LanNamespace {
public:
    LanNamespace() {
        static std::atomic<int> counter{0};
        name_ = "mk27_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
    }
    ~LanNamespace() { Delete(); }
    LanNamespace(const LanNamespace&) = delete;
    LanNamespace& operator=(const LanNamespace&) = delete;

    // Makes the namespace with eth0 at address/24, lo up, a default route through gateway, and
    // the hosts file; enters it with this thread.
    bool Create(const std::string& address = "192.168.1.50",
                const std::string& gateway = "192.168.1.1") {
        if (RunTool({kIpTool, "netns", "add", name_}) != 0) {
            return false;
        }
        made_ = true;
        std::filesystem::create_directories(Etc());
        std::ofstream(Etc() + "/hosts") << "127.0.0.1 localhost\n";
        std::ofstream(Etc() + "/resolv.conf")
            << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
        std::vector<std::vector<std::string>> steps = {
            {kIpTool, "-n", name_, "link", "set", "lo", "up"},
            {kIpTool, "-n", name_, "link", "add", "eth0", "type", "veth", "peer", "name", "peer0"},
            {kIpTool, "-n", name_, "link", "set", "peer0", "up"},
            {kIpTool, "-n", name_, "addr", "add", address + "/24", "dev", "eth0"},
            {kIpTool, "-n", name_, "link", "set", "eth0", "up"},
            {kIpTool, "-n", name_, "route", "add", "default", "via", gateway},
        };
        for (const auto& step : steps) {
            if (RunTool(step) != 0) {
                return false;
            }
        }
        original_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        int target = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        bool entered = original_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) {
            close(target);
        }
        return entered;
    }
    void Delete() {
        if (original_ >= 0) {
            setns(original_, CLONE_NEWNET);
            close(original_);
            original_ = -1;
        }
        if (made_) {
            RunTool({kIpTool, "netns", "del", name_});
            made_ = false;
        }
        std::error_code ignored;
        std::filesystem::remove_all(Etc(), ignored);
    }
    const std::string& Name() const { return name_; }
    std::string Etc() const { return "/etc/netns/" + name_; }
    std::vector<std::string> ExecPrefix() const { return {kIpTool, "netns", "exec", name_}; }
    // A tool run in the namespace (the test thread is in it already).
    std::vector<std::string> Lines(const std::vector<std::string>& argv) const {
        std::string out;
        RunTool(argv, &out);
        return SplitLines(out);
    }

private:
    std::string name_;
    bool made_ = false;
    int original_ = -1;
};

}  // namespace sysconfig_test
