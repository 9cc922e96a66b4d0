// A loopback UDP syslog receiver on an ephemeral port; every datagram is one line.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

class SyslogReceiver {
public:
    // On the given port, or an ephemeral one with 0; Port() is 0 when the port was taken.
    explicit SyslogReceiver(int port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            return;
        }
        socklen_t size = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~SyslogReceiver() { close(fd_); }
    SyslogReceiver(const SyslogReceiver&) = delete;
    SyslogReceiver& operator=(const SyslogReceiver&) = delete;

    int Port() const { return port_; }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    // Collects datagrams until one holds the text: that line, or "" when none did within the time.
    std::string WaitFor(const std::string& text,
                        std::chrono::milliseconds within = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (const std::string& line : lines_) {
                if (line.find(text) != std::string::npos) {
                    return line;
                }
            }
            if (!ReceiveOne(deadline)) {
                return "";
            }
        }
    }
    // Every line that came within the time.
    std::vector<std::string> Drain(int withinMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(withinMs);
        while (ReceiveOne(deadline)) {
        }
        return lines_;
    }
    // Every line, with those already queued: a loopback datagram is queued when it is sent, so
    // after a later line came elsewhere this holds every line sent here before it.
    const std::vector<std::string>& Queued() {
        while (ReceiveOne(std::chrono::steady_clock::now())) {
        }
        return lines_;
    }
    const std::vector<std::string>& Lines() const { return lines_; }

private:
    // Waits for one datagram until the deadline (one already queued is taken at any time);
    // false when none came.
    bool ReceiveOne(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd watch{fd_, POLLIN, 0};
        if (poll(&watch, 1, left > 0 ? static_cast<int>(left) : 0) <= 0) {
            return false;
        }
        char chunk[2048];
        const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            lines_.emplace_back(chunk, static_cast<size_t>(n));
        }
        return true;
    }

    int fd_ = -1;
    int port_ = 0;
    std::vector<std::string> lines_;
};
