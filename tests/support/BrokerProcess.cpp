/*
 * Runs a real mosquitto broker on a loopback port for the length of a test. A start picks a port,
 * writes a config into a scratch folder, spawns the broker with its output going to a log there,
 * and polls until that log and a test connection both show it is up. Users have to be added before
 * the start, because the config is written at launch and names the password file only if there are
 * any. After a successful start the port is kept, so a stopped broker comes back at the same
 * address. The environment guard at the end publishes a port to code that reads it from there.
 */
#include "tests/support/BrokerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// Applies to each launch, so a first start that times out on all five ports can take five minutes.
constexpr int kStartTimeoutMs = 60000;
constexpr int kRunTimeoutMs = 60000;
constexpr int kPortAttempts = 5;

sockaddr_in LoopbackAddress(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Binds a loopback socket to the port (0: the kernel chooses) and lets it go: the port it got,
// 0 when something listens or lingers there.
int BindLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    sockaddr_in addr = LoopbackAddress(port);
    socklen_t size = sizeof(addr);
    int bound = 0;
    // SO_REUSEADDR is not set, so bind also fails while old connections on the port are still in
    // TIME_WAIT. The port is read back because for 0 the address holds the kernel's choice only on
    // the socket.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
        bound = ntohs(addr.sin_port);
    }
    close(fd);
    return bound;
}

}  // namespace

int EphemeralPortLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // 32768 is the usual Linux default, used when the range cannot be read.
    return range >> low ? low : 32768;
}

int PickFreePort() {
    // A port from the kernel's own range may be given to some connection's local end between
    // the pick and the server's bind, so the picks come from below it. A lock file held until
    // this process ends keeps every other test process off the port, and this one off it twice.
    constexpr int kLowest = 20000;
    // With the usual low end of 32768 this is 12768 ports, 20000 to 32767.
    const int span = EphemeralPortLow() - kLowest;
    if (span < 1000) {
        return BindLoopback(0);  // no room below the kernel's range: let it choose
    }
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    const std::string folder = ((error ? "/tmp" : temp) / "panel-test-ports").string();
    // mkdir's mode is cut by the umask, so whoever creates the folder sets the mode again. The
    // sticky bit keeps users from deleting each other's lock files.
    if (mkdir(folder.c_str(), 0777) == 0) {
        chmod(folder.c_str(), 01777);  // shared by every user's test runs
    }
    // A random start keeps parallel test processes from queueing for the same ports; the scan then
    // wraps, so after 32767 comes 20000.
    const int start = static_cast<int>(std::random_device{}() % static_cast<unsigned>(span));
    for (int i = 0; i < span; ++i) {
        const int port = kLowest + (start + i) % span;
        const std::string path = folder + "/" + std::to_string(port);
        // flock needs no write access, so a file created by another user will do. O_CLOEXEC keeps
        // the descriptor out of started programs, which could otherwise hold the lock after this
        // process is gone.
        const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            continue;
        }
        // flock belongs to this one open of the file, so a second open is refused even within the
        // same process. The bind is tried under the lock, so two pickers never probe one port
        // together.
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && BindLoopback(port) == port) {
            return port;  // fd stays open: the lock lasts as long as the process
        }
        close(fd);
    }
    // Every candidate was taken or no lock file could be opened; this port comes without a lock.
    return BindLoopback(0);
}

bool AcceptsConnections(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr = LoopbackAddress(port);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

namespace {

// A file that cannot be opened reads as empty text, which Launch relies on before the first log
// exists.
std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

namespace child_process {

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
    // The sbin folders are often absent from an ordinary user's PATH, yet servers are commonly
    // installed there.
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

// Returns the child's pid, or -1 when fork fails. The argument array is built before the fork
// because in a child of a threaded process allocating memory may deadlock. Its pointers lead into
// argv's strings.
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
    // Has the kernel kill the child when the parent goes, so a crashed test leaves no broker.
    // Linux ties this to the forking thread, so that thread must live as long as the child should.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect; then no signal would come, and the
    // changed parent pid gives it away.
    if (getppid() != parent) {
        _exit(127);
    }
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull < 0 || dup2(devNull, 0) < 0 || dup2(outFd, 1) < 0 || dup2(outFd, 2) < 0) {
        _exit(127);
    }
    // Closes whatever else was inherited. The copies on 0 to 2 made by dup2 are below this range
    // and stay open across exec.
    close_range(3, ~0U, 0);
    // execv does not search PATH, so the first argument has to be a full path. An empty one from
    // FindProgram fails here and shows up as exit status 127.
    execv(args[0], args.data());
    _exit(127);
}

// Asks politely, polls for up to two seconds, then kills. Both ways reap the child, so no zombie
// is left.
int End(pid_t pid) {
    int status = 0;
    kill(pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < deadline) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        // A negative result means there is no such child to wait for, so waiting longer would be
        // pointless.
        if (done == pid || done < 0) {
            return status;
        }
        usleep(2000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
}

// Returns the raw wait status, not the exit code (exit code 1 arrives as 256 on Linux), or -1 if
// the program could not be run or timed out.
int RunToEnd(const std::vector<std::string>& argv, std::string& output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        output = "pipe failed";
        return -1;
    }
    pid_t pid = Spawn(argv, fds[1]);
    // While this process held the write end, the read below would never see the end of the output.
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
        // The time left is worked out anew each round, so steady output cannot stretch the limit.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check, which decides whether
        // to give up.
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
        End(pid);
        output += "\n(timed out)";
        return -1;
    }
    int status = 0;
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

}  // namespace child_process

using child_process::DescribeStatus;
using child_process::FindProgram;

BrokerProcess::BrokerProcess(std::vector<std::string> extraConfig)
    : extraConfig_(std::move(extraConfig)) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/panel-broker-XXXXXX";
    // mkdtemp replaces the X's in place. On failure folder_ stays empty, and Start reports that.
    if (mkdtemp(pattern.data()) != nullptr) {
        folder_ = pattern;
    }
}

BrokerProcess::~BrokerProcess() {
    // The broker must be gone before the folder that holds its log and config is removed.
    Stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

bool BrokerProcess::AddUser(const std::string& user, const std::string& password,
                            std::string& error) {
    std::vector<std::string> argv = {FindProgram("mosquitto_passwd"), "-b"};
    // -c creates the password file anew and would wipe existing users, so it is passed only until
    // one user has been added successfully.
    if (!hasUsers_) {
        argv.push_back("-c");
    }
    argv.insert(argv.end(), {folder_ + "/passwd", user, password});
    std::string output;
    int status = child_process::RunToEnd(argv, output);
    if (status != 0) {
        error = "mosquitto_passwd failed (" + DescribeStatus(status) + "): " + output;
        return false;
    }
    hasUsers_ = true;
    return true;
}

std::string BrokerProcess::WriteConfig() const {
    std::string path = folder_ + "/mosquitto.conf";
    std::ofstream out(path, std::ios::trunc);
    out << "listener " << port_ << " 127.0.0.1\n";
    bool anonymousSet = false;
    for (const std::string& line : extraConfig_) {
        // Prefix test: a caller's own allow_anonymous line replaces the default, so the config
        // never has both.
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

bool BrokerProcess::Launch(std::string& error) {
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
    // The log is appended to across restarts. Its length is taken before the spawn so that "
    // running" from an earlier run is not mistaken for this one, and errors quote this run alone.
    size_t logStart = ReadFileText(logPath).size();
    pid_ = child_process::Spawn({program, "-c", config}, logFd);
    close(logFd);
    if (pid_ < 0) {
        error = "fork failed";
        return false;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has already reaped the child; its pid may be reused, so Stop must not signal
            // it.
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

bool BrokerProcess::Start(std::string& error) {
    if (Running()) {
        return true;
    }
    if (folder_.empty()) {
        error = "no scratch folder for the broker (mkdtemp failed)";
        return false;
    }
    // A port is still set only after an earlier start succeeded. A restart tries no other port,
    // since clients already know this one.
    if (port_ != 0) {
        if (Launch(error)) {
            return true;
        }
        error = "broker restart failed: " + error;
        return false;
    }
    // A port is free when picked but may be taken before the broker binds it: try a few.
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        // The port must be set before Launch, which writes it into the config.
        port_ = PickFreePort();
        if (port_ != 0 && Launch(error)) {
            return true;
        }
    }
    // Without this the next Start would take the restart path on a port that never worked.
    port_ = 0;
    error = "broker start failed after " + std::to_string(kPortAttempts) + " ports: " + error;
    return false;
}

void BrokerProcess::Stop() {
    if (pid_ > 0) {
        child_process::End(pid_);
        pid_ = -1;
    }
}

std::string BrokerProcess::Output() const {
    return ReadFileText(folder_ + "/broker.log");
}

BrokerPortEnv::BrokerPortEnv(int port) {
    // The old value is copied, as setenv may invalidate getenv's pointer. The flag tells a
    // variable that was unset from one that was empty.
    if (const char* old = getenv("PANEL_BROKER_PORT")) {
        previous_ = old;
        hadPrevious_ = true;
    }
    setenv("PANEL_BROKER_PORT", std::to_string(port).c_str(), 1);
}

// Puts back what the constructor found, so nested guards must end in reverse order of creation.
BrokerPortEnv::~BrokerPortEnv() {
    if (hadPrevious_) {
        setenv("PANEL_BROKER_PORT", previous_.c_str(), 1);
    } else {
        unsetenv("PANEL_BROKER_PORT");
    }
}
