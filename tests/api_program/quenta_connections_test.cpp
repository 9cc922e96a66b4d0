// The REST API program run whole against clients of a hostile LAN host, on raw sockets: floods of
// idle connections from one or many addresses and requests written before any answer is read.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "tests/api_program/QuentaHarness.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;

// The connection caps Quenta serves with.
constexpr int kPerAddress = 48;
constexpr int kInAll = 128;
// The server lets an idle connection go, and its place in the caps with it: one that holds a
// header table without a request after 10 s, an answered one after 5 s. A refusal proves a cap
// only when it came within that time of the connections that fill it, with a second to spare;
// on a machine too busy for that the step is tried again.
constexpr auto kUnaskedIdle = 9s;
constexpr auto kAnsweredIdle = 4s;
constexpr int kAttempts = 4;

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
    ~LanClient() { close(fd_); }
    LanClient(const LanClient&) = delete;
    LanClient& operator=(const LanClient&) = delete;

    bool connected() const { return connected_; }
    // False when the peer took not all of it (it closed, or it stopped reading for a long time).
    bool Send(const std::string& text) {
        size_t done = 0;
        const auto deadline = Clock::now() + 20s;
        while (done < text.size() && Clock::now() < deadline) {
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
    Answer Read(std::chrono::milliseconds within = 20s) {
        const auto deadline = Clock::now() + within;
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
    bool WaitClosed(std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        while (!closed_ && Receive(deadline)) {
        }
        return closed_;
    }
    // Waits until the peer has said something or closed: its verdict on the connection.
    void AwaitVerdict(std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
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
    bool Receive(Clock::time_point deadline) {
        while (Clock::now() < deadline) {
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

std::string Request(const std::string& path, bool credentials) {
    return "GET " + path + " HTTP/1.1\r\nHost: panel\r\n" +
           (credentials ? "Authorization: Basic YXBpOnB3\r\n" : "") + "\r\n";
}

class QuentaConnectionsTest : public QuentaOnBrokerTest {
protected:
    QuentaConnectionsTest() : QuentaOnBrokerTest("qct") {}

    void SetUp() override {
        PrepareRoot("api:pw\n");
        std::filesystem::create_directories(frames_ + "/ImageReceiver");
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        ASSERT_EQ(1, SetSystemReady(true));
        quenta_test::StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_,
                                 {{"PANEL_FRAMES", frames_}});
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << program_.Output();
    }
    void TearDown() override {
        EndQuenta();
        QuentaOnBrokerTest::TearDown();
    }

    // A request on a connection of its own from that address.
    Answer Ask(const std::string& from, const std::string& path = "/v1/doors") {
        LanClient client(httpPort_, from);
        if (!client.connected() || !client.Send(Request(path, false))) {
            return Answer();
        }
        return client.Read();
    }
    // The sockets Quenta holds open.
    int OpenSockets() {
        int count = 0;
        const std::string folder = "/proc/" + std::to_string(program_.Pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::error_code error;
            if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) ==
                0) {
                ++count;
            }
        }
        return count;
    }
    // n connections from that address, kept open and idle.
    std::vector<std::unique_ptr<LanClient>> Open(const std::string& from, int n) {
        std::vector<std::unique_ptr<LanClient>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<LanClient>(httpPort_, from));
            EXPECT_TRUE(clients.back()->connected()) << from << " " << i;
        }
        return clients;
    }
    // Every one of them is still served: a request on each answers 401.
    void ExpectServed(std::vector<std::unique_ptr<LanClient>>& clients, const std::string& what) {
        for (auto& client : clients) {
            client->Send(Request("/v1/doors", false));
        }
        int served = 0;
        for (auto& client : clients) {
            served += client->Read().status == 401 ? 1 : 0;
        }
        EXPECT_EQ(static_cast<int>(clients.size()), served) << what;
    }
    // The program refused the connection at once: closed, with nothing or a 503 before.
    static void ExpectRefused(LanClient& client, const std::string& what) {
        EXPECT_TRUE(client.WaitClosed(5s)) << what;
        EXPECT_TRUE(client.Unread().empty() || client.Unread().rfind("HTTP/1.1 503", 0) == 0)
            << what << ": " << client.Unread();
    }

    const std::string frames_ = root_.Path() + "/frames";
};

TEST_F(QuentaConnectionsTest, ConnectionsAreCappedPerAddressAndInAll) {
    const int before = OpenSockets();
    // One host opens far more connections than the cap: the program keeps only its share, refuses
    // the rest at once, and the host's own new connections are refused while it holds its share.
    std::vector<std::unique_ptr<LanClient>> flood;
    for (int attempt = 1;; ++attempt) {
        const auto start = Clock::now();
        flood = Open("127.0.0.2", 400);
        ASSERT_TRUE(WaitUntil([&] { return OpenSockets() <= before + kPerAddress; }, 10s))
            << OpenSockets() - before;
        LanClient over(httpPort_, "127.0.0.2");
        over.Send(Request("/v1/doors", false));
        over.AwaitVerdict(5s);
        if (Clock::now() - start < kUnaskedIdle) {
            ExpectRefused(over, "one over the address's share");
            break;
        }
        ASSERT_LT(attempt, kAttempts) << "the flood was never in place within the idle limit";
        flood.clear();
        ASSERT_TRUE(WaitUntil([&] { return OpenSockets() <= before + 1; }, 10s));
    }
    // Other hosts are still served.
    EXPECT_EQ(401, Ask("127.0.0.9").status);
    flood.clear();
    ASSERT_TRUE(WaitUntil([&] { return Ask("127.0.0.2").status == 401; }, 10s));
    // Every connection of the flood is let go.
    ASSERT_TRUE(WaitUntil([&] { return OpenSockets() == before; }, 10s)) << OpenSockets() - before;

    // Hosts each within their share fill the cap in all and are served: the next host is refused
    // until a connection goes.
    std::vector<std::unique_ptr<LanClient>> first;
    std::vector<std::unique_ptr<LanClient>> second;
    std::vector<std::unique_ptr<LanClient>> third;
    for (int attempt = 1;; ++attempt) {
        const auto start = Clock::now();
        first = Open("127.0.0.3", kPerAddress);
        second = Open("127.0.0.4", kPerAddress);
        third = Open("127.0.0.5", kInAll - 2 * kPerAddress);
        ExpectServed(first, "first host");
        ExpectServed(second, "second host");
        ExpectServed(third, "third host");
        LanClient late(httpPort_, "127.0.0.6");
        late.Send(Request("/v1/doors", false));
        late.AwaitVerdict(5s);
        if (Clock::now() - start < kAnsweredIdle) {
            ExpectRefused(late, "one over the cap in all");
            break;
        }
        ASSERT_LT(attempt, kAttempts) << "the cap was never filled within the idle limit";
        third.clear();
        first.clear();
        second.clear();
        ASSERT_TRUE(WaitUntil([&] { return OpenSockets() <= before + 1; }, 10s));
    }
    third.pop_back();
    EXPECT_TRUE(WaitUntil([&] { return Ask("127.0.0.6").status == 401; }, 10s));
}

TEST_F(QuentaConnectionsTest, PipelinedRequestsAreAnsweredWholeAndInOrder) {
    std::string frame = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600000, 'j') + "\xFF\xD9";
    for (size_t i = 4; i + 2 < frame.size(); i += 7) {
        frame[i] = static_cast<char>('a' + i % 26);
    }
    std::ofstream(frames_ + "/ImageReceiver/frame.jpg", std::ios::binary) << frame;
    // The client writes all its requests before it reads anything and takes the answers slowly,
    // so that the camera image leaves in many writes. The image's answer ends its connection
    // ("Connection: close"): what was asked after it on that connection is never answered.
    struct Case {
        std::string path;
        bool credentials;
        int status;
    };
    const std::vector<std::vector<Case>> connections = {
        {{"/v1/doors", false, 401}, {"/nowhere", true, 404}, {"/v1/image", true, 200}},
        {{"/v1/image", true, 200}, {"/v1/doors", false, 401}, {"/v1/image", true, 200}},
    };
    for (const auto& cases : connections) {
        LanClient client(httpPort_, "127.0.0.1", 4096);
        ASSERT_TRUE(client.connected());
        std::string all;
        for (const Case& c : cases) {
            all += Request(c.path, c.credentials);
        }
        ASSERT_TRUE(client.Send(all));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.path);
            const Answer answer = client.Read();
            ASSERT_EQ(c.status, answer.status) << answer.head;
            if (c.path == "/v1/image") {
                EXPECT_TRUE(answer.body == frame) << answer.body.size() << " of " << frame.size();
                EXPECT_TRUE(client.WaitClosed(10s));
                EXPECT_EQ("", client.Unread());
                break;
            }
        }
    }
}

}  // namespace
