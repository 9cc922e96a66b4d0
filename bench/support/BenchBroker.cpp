#include "bench/support/BenchBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(5);

std::string FindMosquitto() {
    for (const char* candidate : {"/usr/sbin/mosquitto", "/usr/local/sbin/mosquitto",
                                  "/usr/bin/mosquitto", "/sbin/mosquitto"}) {
        if (access(candidate, X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

bool AcceptsConnections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

BenchBroker::BenchBroker() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/panel-bench-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
    }
    if (const char* old = getenv("PANEL_BROKER_PORT")) {
        previousPort_ = old;
        hadPreviousPort_ = true;
    }
}

BenchBroker::~BenchBroker() {
    Stop();
    if (hadPreviousPort_) {
        setenv("PANEL_BROKER_PORT", previousPort_.c_str(), 1);
    } else {
        unsetenv("PANEL_BROKER_PORT");
    }
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

bool BenchBroker::Start(std::string& error) {
    if (folder_.empty()) {
        error = "no scratch folder (mkdtemp failed)";
        return false;
    }
    // The port is free when picked but may be taken before the broker binds it: try a few.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = FreeLoopbackPort();
        if (port_ != 0 && Launch(error)) {
            setenv("PANEL_BROKER_PORT", std::to_string(port_).c_str(), 1);
            return true;
        }
    }
    return false;
}

bool BenchBroker::Launch(std::string& error) {
    std::string program = FindMosquitto();
    if (program.empty()) {
        error = "mosquitto not found";
        return false;
    }
    std::string config = folder_ + "/mosquitto.conf";
    {
        std::ofstream out(config, std::ios::trunc);
        out << "listener " << port_ << " 127.0.0.1\n"
            << "allow_anonymous true\n"
            << "persistence false\n"
            << "set_tcp_nodelay true\n"
            // A burst of sets queues up in front of a slow subscriber; the default limit (1000)
            // would drop what is beyond it.
            << "max_queued_messages 100000\n";
        if (geteuid() == 0) {
            out << "user root\n";  // else it drops to "mosquitto", which cannot read the folder
        }
        if (!out.good()) {
            error = "cannot write " + config;
            return false;
        }
    }
    std::string logPath = folder_ + "/broker.log";
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        error = "cannot open " + logPath;
        return false;
    }
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The broker dies with the benchmark, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(logFd, 1) < 0 || dup2(logFd, 2) < 0) {
            _exit(127);
        }
        execl(program.c_str(), program.c_str(), "-c", config.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(logFd);
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    auto deadline = Clock::now() + kStartTimeout;
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "mosquitto ended on port " + std::to_string(port_) + ": " + ReadText(logPath);
            return false;
        }
        // "running" comes once the listener is open; the connection proves it is ours.
        if (ReadText(logPath).find(" running") != std::string::npos && AcceptsConnections(port_)) {
            return true;
        }
        usleep(5000);
    }
    Stop();
    error = "mosquitto did not start on port " + std::to_string(port_) + ": " + ReadText(logPath);
    return false;
}

void BenchBroker::Stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (Clock::now() < deadline) {
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || done < 0) {
            pid_ = -1;
            return;
        }
        usleep(2000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}
