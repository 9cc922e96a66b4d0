#include "tests/support/TestBroker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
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

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStartTimeoutMs = 5000;
constexpr int kRunTimeoutMs = 5000;
constexpr int kPortAttempts = 5;

// Absolute path of a program: PATH first, then the sbin folders that PATH may lack.
std::string FindProgram(const std::string& name) {
    std::vector<std::string> folders;
    if (const char* path = getenv("PATH")) {
        std::stringstream list(path);
        std::string folder;
        while (std::getline(list, folder, ':')) {
            if (!folder.empty()) {
                folders.push_back(folder);
            }
        }
    }
    for (const char* extra : {"/usr/sbin", "/usr/local/sbin", "/sbin", "/usr/bin"}) {
        folders.push_back(extra);
    }
    for (const std::string& folder : folders) {
        std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Starts argv (argv[0] an absolute path) with stdin from /dev/null and stdout/stderr on outFd. The
// child dies with this process, so a crashed test leaves no broker behind.
pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);
    }
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(outFd, 2) < 0) {
        _exit(127);
    }
    close_range(3, ~0U, 0);
    execv(args[0], args.data());
    _exit(127);
}

// Ends a child: SIGTERM, then SIGKILL when it lingers. Returns its wait status.
int EndChild(pid_t pid) {
    int status = 0;
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || done < 0) {
            return status;
        }
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

int PickFreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t size = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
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
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs argv to its end (killing it after the timeout) and collects its output.
int RunToEnd(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        output = "pipe failed";
        return -1;
    }
    pid_t pid = Spawn(argv, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        output = "fork failed";
        return -1;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(kRunTimeoutMs);
    bool timedOut = false;
    char buffer[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (timedOut) {
        EndChild(pid);
        output += "\n(timed out)";
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

void AddLogin(std::vector<std::string>& argv, const std::string& user,
              const std::string& password) {
    if (!user.empty()) {
        argv.insert(argv.end(), {"-u", user});
        if (!password.empty()) {
            argv.insert(argv.end(), {"-P", password});
        }
    }
}

}  // namespace

TestBroker::TestBroker(std::vector<std::string> extraConfig)
    : extraConfig_(std::move(extraConfig)) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/panel-broker-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
    }
}

TestBroker::~TestBroker() {
    Stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

std::string TestBroker::WriteConfig() const {
    std::string path = folder_ + "/mosquitto.conf";
    std::ofstream out(path, std::ios::trunc);
    out << "listener " << port_ << " 127.0.0.1\n";
    bool anonymousSet = false;
    for (const std::string& line : extraConfig_) {
        anonymousSet = anonymousSet || line.rfind("allow_anonymous", 0) == 0;
    }
    if (!anonymousSet) {
        out << (hasUsers_ ? "allow_anonymous false\n" : "allow_anonymous true\n");
    }
    if (hasUsers_) {
        out << "password_file " << folder_ << "/passwd\n";
    }
    out << "persistence false\n";
    out << "set_tcp_nodelay true\n";  // small messages go out at once, not after delayed ACKs
    if (geteuid() == 0) {
        out << "user root\n";  // else it drops to "mosquitto", which cannot read our files
    }
    for (const std::string& line : extraConfig_) {
        out << line << "\n";
    }
    return out.good() ? path : "";
}

bool TestBroker::Launch(std::string& error) {
    std::string config = WriteConfig();
    std::string program = FindProgram("mosquitto");
    if (config.empty() || program.empty()) {
        error = program.empty() ? "mosquitto not found" : "cannot write the broker config";
        return false;
    }
    std::string logPath = folder_ + "/broker.log";
    int logFd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (logFd < 0) {
        error = "cannot open " + logPath;
        return false;
    }
    size_t logStart = ReadFileText(logPath).size();
    pid_ = Spawn({program, "-c", config}, logFd);
    close(logFd);
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error = "mosquitto ended (" + DescribeStatus(status) + ") on port " +
                    std::to_string(port_) + ":\n" + ReadFileText(logPath).substr(logStart);
            return false;
        }
        // "running" comes once every listener is open; the connection proves it is ours.
        std::string log = ReadFileText(logPath);
        if (log.find(" running", logStart) != std::string::npos && AcceptsConnections(port_)) {
            return true;
        }
        usleep(5000);
    }
    Stop();
    error = "mosquitto did not accept connections on port " + std::to_string(port_) + " within " +
            std::to_string(kStartTimeoutMs) + " ms:\n" + ReadFileText(logPath).substr(logStart);
    return false;
}

::testing::AssertionResult TestBroker::Start() {
    if (Running()) {
        return ::testing::AssertionSuccess();
    }
    if (folder_.empty()) {
        return ::testing::AssertionFailure() << "no scratch folder for the broker (mkdtemp failed)";
    }
    std::string error;
    if (port_ != 0) {
        if (Launch(error)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "broker restart failed: " << error;
    }
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port_ = PickFreePort();
        if (port_ != 0 && Launch(error)) {
            return ::testing::AssertionSuccess();
        }
    }
    port_ = 0;
    return ::testing::AssertionFailure()
           << "broker start failed after " << kPortAttempts << " ports: " << error;
}

void TestBroker::Stop() {
    if (pid_ > 0) {
        EndChild(pid_);
        pid_ = -1;
    }
}

::testing::AssertionResult TestBroker::AddUser(const std::string& user,
                                               const std::string& password) {
    std::vector<std::string> argv = {FindProgram("mosquitto_passwd"), "-b"};
    if (!hasUsers_) {
        argv.push_back("-c");
    }
    argv.insert(argv.end(), {folder_ + "/passwd", user, password});
    std::string output;
    int status = RunToEnd(argv, output);
    if (status != 0) {
        return ::testing::AssertionFailure()
               << "mosquitto_passwd failed (" << DescribeStatus(status) << "): " << output;
    }
    hasUsers_ = true;
    return ::testing::AssertionSuccess();
}

std::string TestBroker::Output() const {
    return ReadFileText(folder_ + "/broker.log");
}

::testing::AssertionResult TestBroker::Publish(const std::string& topic, const std::string& payload,
                                               bool retain, int qos, const std::string& user,
                                               const std::string& password) const {
    std::vector<std::string> argv = {FindProgram("mosquitto_pub"),
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(port_),
                                     "-q",
                                     std::to_string(qos),
                                     "-t",
                                     topic,
                                     "-m",
                                     payload};
    if (retain) {
        argv.push_back("-r");
    }
    AddLogin(argv, user, password);
    std::string output;
    int status = RunToEnd(argv, output);
    if (status == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "mosquitto_pub on " << topic << " failed ("
                                         << DescribeStatus(status) << "): " << output;
}

BrokerPortEnv::BrokerPortEnv(int port) {
    if (const char* old = getenv("PANEL_BROKER_PORT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("PANEL_BROKER_PORT", std::to_string(port).c_str(), 1);
}

BrokerPortEnv::~BrokerPortEnv() {
    if (hadPrevious_) {
        setenv("PANEL_BROKER_PORT", previous_.c_str(), 1);
    } else {
        unsetenv("PANEL_BROKER_PORT");
    }
}

TestSubscriber::TestSubscriber(int port, std::vector<std::string> topics, std::string user,
                               std::string password)
    : port_(port),
      topics_(std::move(topics)),
      user_(std::move(user)),
      password_(std::move(password)) {}

TestSubscriber::~TestSubscriber() {
    if (pid_ > 0) {
        EndChild(pid_);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
}

::testing::AssertionResult TestSubscriber::Start(int timeoutMs) {
    std::string stdbuf = FindProgram("stdbuf");
    std::string sub = FindProgram("mosquitto_sub");
    if (stdbuf.empty() || sub.empty()) {
        return ::testing::AssertionFailure() << "stdbuf or mosquitto_sub not found";
    }
    // Line buffering, so the SUBACK debug line comes at once; one line per message:
    // "MSG <retain> <payload in hex> <topic>".
    std::vector<std::string> argv = {stdbuf, "-oL",         sub,  "-d",
                                     "-h",   "127.0.0.1",   "-p", std::to_string(port_),
                                     "-F",   "MSG %r %x %t"};
    for (const std::string& topic : topics_) {
        argv.insert(argv.end(), {"-t", topic});
    }
    AddLogin(argv, user_, password_);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return ::testing::AssertionFailure() << "pipe failed";
    }
    pid_ = Spawn(argv, fds[1]);
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return ::testing::AssertionFailure() << "fork failed";
    }
    int readFd = fds[0];
    reader_ = std::thread([this, readFd] { ReadOutput(readFd); });
    std::unique_lock<std::mutex> lock(mutex_);
    bool ready = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [this] { return subscribed_ || ended_; });
    if (ready && subscribed_) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "mosquitto_sub did not subscribe on port " << port_ << ":\n"
           << transcript_;
}

bool TestSubscriber::WaitFor(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return messages_.size() >= count || ended_;
    }) && messages_.size() >= count;
}

std::vector<TestMessage> TestSubscriber::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

namespace {

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace

void TestSubscriber::ReadOutput(int fd) {
    std::string pending;
    char buffer[4096];
    while (true) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            std::lock_guard<std::mutex> lock(mutex_);
            if (line.rfind("MSG ", 0) == 0) {
                // "MSG r hex topic": the hex part is empty for an empty payload.
                size_t hexStart = 6;
                size_t hexEnd = line.find(' ', hexStart);
                if (line.size() > 5 && hexEnd != std::string::npos) {
                    TestMessage message;
                    message.retained = line[4] == '1';
                    message.payload = FromHex(line.substr(hexStart, hexEnd - hexStart));
                    message.topic = line.substr(hexEnd + 1);
                    messages_.push_back(std::move(message));
                }
            } else {
                transcript_ += line + "\n";
                if (line.find("received SUBACK") != std::string::npos) {
                    subscribed_ = true;
                }
            }
            changed_.notify_all();
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
}
