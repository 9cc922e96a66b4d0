// One TCP connection to the REST API program from a loopback address of the test's choice, written
// and read raw: for what a hostile LAN host or a careless client sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

namespace quenta_test {

struct Answer {
    int status = 0;
    std::string head;
    std::string body;
};

// One TCP connection to Quenta from a loopback address of the test's choice (all of 127/8 reaches
// the loopback device), written and read raw.
class LanClient {
public:
    // receiveBuffer: a small one makes the program's writes wait for the client's reads.
    LanClient(int port, const std::string& from, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        remote.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                     connect(fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) == 0;
    }
    ~LanClient() { Close(); }
    LanClient(const LanClient&) = delete;
    LanClient& operator=(const LanClient&) = delete;

    bool connected() const { return connected_; }
    // For a test that reads the socket raw or looks at what waits in it.
    int fd() const { return fd_; }
    // Ends the connection from this side, at once.
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Ends the connection from this side with a reset, as a client that gives up at once does.
    void Reset() {
        if (fd_ >= 0) {
            const linger abort{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        Close();
    }
    // Ends this side's stream only: the client still reads.
    void HalfClose() { shutdown(fd_, SHUT_WR); }
    // Sends from `at` what the socket takes now, without waiting, and moves `at` past it (back to
    // the start once all went): the bytes taken, -1 once the peer is gone.
    ssize_t Push(const std::string& text, size_t& at) {
        const ssize_t n =
            send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            return errno == EAGAIN ? 0 : -1;
        }
        at = (at + static_cast<size_t>(n)) % text.size();
        return n;
    }
    // False when the peer took not all of it (it closed, or it stopped reading for a long time).
    bool Send(const std::string& text) {
        size_t done = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (done < text.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd watch{fd_, POLLOUT, 0};
            if (poll(&watch, 1, 100) <= 0) {
                continue;
            }
            ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return done == text.size();
    }
    // The next whole answer (head and Content-Length body); status 0 when none came whole before
    // the peer closed or the time was up.
    Answer Read(std::chrono::milliseconds within = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        Answer answer;
        while (true) {
            const size_t end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t length = ContentLength(pending_.substr(0, end + 2));
                if (pending_.size() >= end + 4 + length) {
                    answer.status = std::atoi(pending_.c_str() + 9);
                    answer.head = pending_.substr(0, end + 2);
                    answer.body = pending_.substr(end + 4, length);
                    pending_.erase(0, end + 4 + length);
                    return answer;
                }
            }
            if (closed_ || !Receive(deadline)) {
                return answer;
            }
        }
    }
    // Whether the peer closed the connection within the time; what came before is kept.
    // Whether the program's side of the connection took all that was sent within the time: a
    // client whose handshake the kernel dropped (the program's queue of connections to accept
    // full) resends it for many seconds, unknown to the program meanwhile.
    bool Delivered(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (true) {
            tcp_info info{};
            socklen_t size = sizeof info;
            if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
                return false;
            }
            if (info.tcpi_unacked == 0) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            poll(nullptr, 0, 10);
        }
    }
    bool WaitClosed(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!closed_ && Receive(deadline)) {
        }
        return closed_;
    }
    // Waits until the peer has said something or closed: its verdict on the connection.
    void AwaitVerdict(std::chrono::milliseconds within) {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!closed_ && pending_.empty() && Receive(deadline)) {
        }
    }
    const std::string& Unread() const { return pending_; }

private:
    static size_t ContentLength(std::string head) {
        for (char& c : head) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        const size_t at = head.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 17, nullptr, 10);
    }
    // One read; false when the time is up.
    bool Receive(std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd watch{fd_, POLLIN, 0};
            if (poll(&watch, 1, 50) <= 0) {
                continue;
            }
            char chunk[16384];
            ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                closed_ = true;
            } else {
                pending_.append(chunk, static_cast<size_t>(n));
            }
            return true;
        }
        return false;
    }

    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

}  // namespace quenta_test
