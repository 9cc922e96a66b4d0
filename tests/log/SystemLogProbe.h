// A system log daemon and a standard error file of a test's own, so that no line reaches the
// machine's log and the copy on standard error can be read back byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

// Listens on a socket path as a log daemon does: datagrams, or a stream with NUL-ended records.
class LogDaemonProbe {
public:
    explicit LogDaemonProbe(const std::string& path, int type = SOCK_DGRAM)
        : path_(path), type_(type) {
        socket_ = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        struct sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        unlink(path.c_str());
        bound_ = bind(socket_, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0 &&
                 (type != SOCK_STREAM || listen(socket_, 4) == 0);
    }
    ~LogDaemonProbe() { Stop(); }

    bool Bound() const { return bound_; }

    // Gone as a crashed daemon is: the socket closed and the path removed.
    void Stop() {
        if (peer_ >= 0) {
            close(peer_);
            peer_ = -1;
        }
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
            unlink(path_.c_str());
        }
    }

    // The next record (without a stream's NUL), or false after the timeout.
    bool Receive(std::string* record, int timeoutMs = 60000) {
        if (type_ == SOCK_DGRAM) {
            if (!Readable(socket_, timeoutMs)) {
                return false;
            }
            char buffer[65536];
            ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
            if (n < 0) {
                return false;
            }
            record->assign(buffer, static_cast<size_t>(n));
            return true;
        }
        if (peer_ < 0) {
            if (!Readable(socket_, timeoutMs)) {
                return false;
            }
            peer_ = accept(socket_, nullptr, nullptr);
        }
        record->clear();
        char c;
        while (Readable(peer_, timeoutMs) && recv(peer_, &c, 1, 0) == 1) {
            if (c == '\0') {
                return true;
            }
            record->push_back(c);
        }
        return false;
    }

private:
    static bool Readable(int fd, int timeoutMs) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) == 1;
    }

    std::string path_;
    int type_;
    int socket_ = -1;
    int peer_ = -1;
    bool bound_ = false;
};

// Points standard error at a file until Take() gives back what was written.
class StandardErrorFile {
public:
    explicit StandardErrorFile(const std::string& path) : path_(path) {
        fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StandardErrorFile() { Restore(); }

    std::string Take() {
        Restore();
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    void Restore() {
        if (saved_ >= 0) {
            fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }

    std::string path_;
    int saved_ = -1;
};

// The rest of a system log record after "<pri>Mmm dd hh:mm:ss " with a time from before to after
// as the C library writes it, or "" when the record does not start so.
inline std::string AfterSystemLogHeader(const std::string& record, int pri, time_t before,
                                        time_t after) {
    std::string start = "<" + std::to_string(pri) + ">";
    if (record.compare(0, start.size(), start) != 0) {
        return "";
    }
    for (time_t t = before; t <= after; ++t) {
        struct tm local;
        char stamp[32];
        localtime_r(&t, &local);
        size_t n = strftime(stamp, sizeof stamp, "%h %e %T ", &local);
        if (record.compare(start.size(), n, stamp) == 0) {
            return record.substr(start.size() + n);
        }
    }
    return "";
}
