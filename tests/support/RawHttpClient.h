// One loopback connection to an HTTP server that writes request text as given, in as many pieces
// as a test wants, and reads what comes back: for requests curl would not send as they are (a body
// cut short, a connection left open mid-body, an expectation of 100 Continue, pipelining).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace test_support {

class RawHttpClient {
public:
    // receiveBuffer: a small one makes the server's writes wait for the client's reads.
    explicit RawHttpClient(int port, int receiveBuffer = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawHttpClient() { Close(); }
    RawHttpClient(const RawHttpClient&) = delete;
    RawHttpClient& operator=(const RawHttpClient&) = delete;

    bool connected() const { return connected_; }
    // False once the server no longer takes bytes (it closed).
    bool Send(const std::string& text) {
        for (size_t done = 0; done < text.size();) {
            ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void Close() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Everything up to the end of the first answer's head (a 1xx answer is a whole head), or what
    // came before the server closed or the time ran out; closed tells whether it closed.
    std::string ReadHead(int timeoutMs, bool* closed = nullptr) {
        ReadUntil([this] { return pending_.find("\r\n\r\n") != std::string::npos; }, timeoutMs,
                  closed);
        const size_t end = pending_.find("\r\n\r\n");
        std::string head = pending_.substr(0, end == std::string::npos ? end : end + 4);
        pending_.erase(0, head.size());
        return head;
    }
    // The next whole answer, its body by Content-Length, or what came before the server closed or
    // the time ran out; closed tells whether it closed.
    std::string ReadAnswer(int timeoutMs, bool* closed = nullptr) {
        bool ended = false;
        std::string head = ReadHead(timeoutMs, &ended);
        const size_t length = ContentLength(head);
        if (!ended) {
            ReadUntil([&] { return pending_.size() >= length; }, timeoutMs, &ended);
        }
        if (closed != nullptr) {
            *closed = ended;
        }
        head += pending_.substr(0, length);
        pending_.erase(0, length);
        return head;
    }
    // Waits for the server to close; true when it did within the time.
    bool WaitClosed(int timeoutMs) {
        bool closed = false;
        ReadUntil([] { return false; }, timeoutMs, &closed);
        return closed;
    }

    static int Status(const std::string& answer) {
        return answer.size() > 12 ? std::atoi(answer.c_str() + 9) : 0;
    }
    static std::string Body(const std::string& answer) {
        const size_t end = answer.find("\r\n\r\n");
        return end == std::string::npos ? "" : answer.substr(end + 4);
    }

private:
    template <class Done>
    void ReadUntil(Done done, int timeoutMs, bool* closed) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        if (closed != nullptr) {
            *closed = false;
        }
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                return;
            }
            char buffer[4096];
            ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                if (closed != nullptr) {
                    *closed = true;
                }
                return;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }
    static size_t ContentLength(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};

}  // namespace test_support
