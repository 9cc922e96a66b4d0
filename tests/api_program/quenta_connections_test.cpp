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
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "tests/api_program/LanClient.h"
#include "tests/api_program/QuentaHarness.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;

// The connection caps Quenta serves with.
constexpr int kPerAddress = 48;
constexpr int kInAll = 128;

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
    // The client connections Quenta holds open: its sockets on the HTTP port, the listening one
    // left out, so that its broker and log sockets coming and going do not count.
    int OpenSockets() {
        std::set<std::string> clients;
        std::ifstream table("/proc/" + std::to_string(program_.Pid()) + "/net/tcp");
        char port[8];
        snprintf(port, sizeof port, ":%04X", httpPort_);
        for (std::string line; std::getline(table, line);) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, port) == 0 &&
                state != "0A" && inode != "0") {
                clients.insert("socket:[" + inode + "]");
            }
        }
        int count = 0;
        const std::string folder = "/proc/" + std::to_string(program_.Pid()) + "/fd";
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::error_code error;
            count += clients.count(std::filesystem::read_symlink(entry.path(), error).string());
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

    const std::string frames_ = root_.Path() + "/frames";
};

TEST_F(QuentaConnectionsTest, ConnectionsAreCappedPerAddressAndInAll) {
    const int before = OpenSockets();
    // One host opens far more connections than its share: the program keeps only its share. A
    // new one takes the place of the host's oldest connection that has sent nothing: the host's
    // newest is served.
    {
        std::vector<std::unique_ptr<LanClient>> flood = Open("127.0.0.2", 400);
        ASSERT_TRUE(WaitUntil([&] { return OpenSockets() <= before + kPerAddress; }, 60s))
            << OpenSockets() - before;
        int status = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                LanClient over(httpPort_, "127.0.0.2");
                over.Send(Request("/v1/doors", false));
                status = over.Read(5s).status;
                return status == 401;
            },
            60s))
            << status;
        EXPECT_LE(OpenSockets(), before + kPerAddress);
        // Other hosts are served all along.
        EXPECT_EQ(401, Ask("127.0.0.9").status);
    }
    // Every connection of the flood is let go.
    ASSERT_TRUE(WaitUntil([&] { return OpenSockets() == before; }, 60s)) << OpenSockets() - before;

    // Hosts each within their share fill the cap in all and are served: a new host takes the
    // place of an idle connection, and the program holds no more than the cap.
    std::vector<std::unique_ptr<LanClient>> first = Open("127.0.0.3", kPerAddress);
    std::vector<std::unique_ptr<LanClient>> second = Open("127.0.0.4", kPerAddress);
    std::vector<std::unique_ptr<LanClient>> third = Open("127.0.0.5", kInAll - 2 * kPerAddress);
    ExpectServed(first, "first host");
    ExpectServed(second, "second host");
    ExpectServed(third, "third host");
    LanClient late(httpPort_, "127.0.0.6");
    late.Send(Request("/v1/doors", false));
    EXPECT_EQ(401, late.Read(60s).status);
    EXPECT_LE(OpenSockets(), before + kInAll);
}

TEST_F(QuentaConnectionsTest, PipelinedRequestsAreAnsweredWholeAndInOrder) {
    std::string frame = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600000, 'j') + "\xFF\xD9";
    for (size_t i = 4; i + 2 < frame.size(); i += 7) {
        frame[i] = static_cast<char>('a' + i % 26);
    }
    std::ofstream(frames_ + "/ImageReceiver/frame.jpg", std::ios::binary) << frame;
    // Logins count once the account list has come: a path no route takes is refused before the
    // credentials are looked at, so a route asks. Asked from another address: refusals until then
    // would slow the address the test asks from down.
    ASSERT_TRUE(WaitUntil(
        [&] {
            LanClient probe(httpPort_, "127.0.0.8");
            return probe.connected() && probe.Send(Request("/v1/image", true)) &&
                   probe.Read().status == 200;
        },
        kServingWithin))
        << program_.Output();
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
                EXPECT_TRUE(client.WaitClosed(60s));
                EXPECT_EQ("", client.Unread());
                break;
            }
        }
    }
}

}  // namespace
