// FTP servers for tests: Debian's pyftpdlib as the real server, and a scripted socket server
// whose test writes the dialogue itself, for replies a real server does not give.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/BrokerProcess.h"
#include "tests/support/ProgramUnderTest.h"

namespace ftp_test {

// A loopback TCP listener on a port the kernel picks.
inline int Listen(int& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Waits at most timeoutMs for fd to become readable.
inline bool Readable(int fd, int timeoutMs) {
    pollfd item{fd, POLLIN, 0};
    return poll(&item, 1, timeoutMs) > 0;
}

inline std::string ReadFile(const std::string& path) {
    return test_support::ReadBytes(path);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// pyftpdlib serving a scratch folder with write rights, anonymously or for one login.
class PyFtpServer {
public:
    explicit PyFtpServer(const std::string& user = "", const std::string& password = "") {
        char pattern[] = "/tmp/ftp-test-XXXXXX";
        folder_ = mkdtemp(pattern) != nullptr ? pattern : "";
        for (int attempt = 0; attempt < 5 && pid_ <= 0; ++attempt) {
            port_ = PickFreePort();
            std::vector<std::string> argv = {
                "/usr/bin/python3",    "-m", "pyftpdlib", "-i",   "127.0.0.1", "-p",
                std::to_string(port_), "-w", "-d",        folder_};
            if (!user.empty()) {
                argv.insert(argv.end(), {"-u", user, "-P", password});
            }
            int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
            pid_ = child_process::Spawn(argv, out);
            close(out);
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            while (pid_ > 0 && !AcceptsConnections(port_)) {
                if (std::chrono::steady_clock::now() > until) {
                    child_process::End(pid_);
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~PyFtpServer() {
        if (pid_ > 0) {
            child_process::End(pid_);
        }
        std::string command = "rm -rf '" + folder_ + "'";
        if (!folder_.empty() && system(command.c_str()) != 0) {
        }
    }
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    const std::string& Folder() const { return folder_; }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// One scripted control connection: the script reads the client's lines and answers as it likes;
// afterwards every further line is recorded until the client closes (or five seconds of silence).
class ScriptedFtpServer {
public:
    class Session {
    public:
        explicit Session(ScriptedFtpServer& server, int fd) : server_(server), fd_(fd) {}
        ~Session() {
            if (dataFd_ >= 0) {
                close(dataFd_);
            }
            if (dataListener_ >= 0) {
                close(dataListener_);
            }
        }
        void Send(const std::string& text) {
            if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) < 0) {
            }
        }
        // One client line without its line end; "" when none came within five seconds.
        std::string ReadLine() { return server_.ReadLine(fd_); }
        // The greeting and a login that takes any user and password, up to the type command's
        // answer.
        void GreetAndLogin() {
            Send("220 ready\r\n");
            ReadLine();
            Send("331 password\r\n");
            ReadLine();
            Send("230 ok\r\n");
            ReadLine();
            Send("200 type\r\n");
        }
        // Passive mode, the client's data connection and its transfer command, answered 150;
        // false when the client never connected.
        bool StartTransfer() {
            OfferPassive();
            if (!AcceptData()) {
                return false;
            }
            ReadLine();
            Send("150 go\r\n");
            return true;
        }
        // Opens a data listener on loopback and announces it, naming host h1.h2.h3.h4.
        void OfferPassive(const std::string& hostNumbers = "127,0,0,1") {
            int port = 0;
            dataListener_ = Listen(port);
            Send("227 Entering Passive Mode (" + hostNumbers + "," + std::to_string(port / 256) +
                 "," + std::to_string(port % 256) + ").\r\n");
        }
        bool AcceptData() {
            if (dataListener_ < 0 || !Readable(dataListener_, 5000)) {
                return false;
            }
            dataFd_ = accept4(dataListener_, nullptr, nullptr, SOCK_CLOEXEC);
            server_.dataConnections_ += dataFd_ >= 0 ? 1 : 0;
            return dataFd_ >= 0;
        }
        void SendData(const std::string& bytes) {
            if (send(dataFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) {
            }
        }
        // Everything the client sends on the data connection until it closes it.
        std::string ReadDataToEnd() {
            std::string bytes;
            char buffer[4096];
            while (Readable(dataFd_, 5000)) {
                ssize_t got = recv(dataFd_, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                bytes.append(buffer, static_cast<size_t>(got));
            }
            return bytes;
        }
        // Drops the control connection with a reset, so the client's next send fails.
        void Reset() {
            linger value{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &value, sizeof value);
            close(fd_);
            fd_ = -1;
        }
        int Fd() const { return fd_; }
        int DataFd() const { return dataFd_; }
        void CloseData() {
            close(dataFd_);
            dataFd_ = -1;
        }
        // Holds the connection open without a word until the client closes it.
        void Silence() {
            while (!server_.ReadLine(fd_, 30000).empty()) {
            }
        }

    private:
        ScriptedFtpServer& server_;
        int fd_;
        int dataListener_ = -1;
        int dataFd_ = -1;
    };

    explicit ScriptedFtpServer(const std::function<void(Session&)>& script) {
        listener_ = Listen(port_);
        thread_ = std::thread([this, script] {
            if (!Readable(listener_, 30000)) {
                return;
            }
            int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            Session session(*this, fd);
            script(session);
            if (session.Fd() >= 0) {
                for (std::string line = ReadLine(fd); !line.empty(); line = ReadLine(fd)) {
                    if (line.rfind("QUIT", 0) == 0) {
                        session.Send("221 Goodbye.\r\n");
                    }
                }
                close(fd);
            }
        });
    }
    ~ScriptedFtpServer() {
        Finish();
        close(listener_);
    }

    int Port() const { return port_; }
    // Waits for the dialogue to end (the client gone); then the lines are complete.
    void Finish() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int DataConnections() const { return dataConnections_; }

private:
    std::string ReadLine(int fd, int timeoutMs = 60000) {
        std::string line;
        char byte;
        while (Readable(fd, timeoutMs) && recv(fd, &byte, 1, 0) == 1) {
            if (byte == '\n') {
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
                return line;
            }
            line += byte;
        }
        return std::string();
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<int> dataConnections_{0};
};

}  // namespace ftp_test
