// The REST API program against clients that would fill what waits behind its connection slots:
// the queue of requests for the workers, the slots of connections that send nothing or read
// nothing, the loop's time, the login throttle's table and the program's stop. After each row a
// cached read and a route on a worker from another address are answered, and the program's
// files, threads and memory are back.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text/TopicCatalogue.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/LanClient.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/api_program/QuentaServingFixture.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;
using Clients = std::vector<std::unique_ptr<LanClient>>;

// An idle connection, a head, a body going quiet and a whole body.
const char kWaits[] = "5000,1500,1000,3000";
const char* const kAttackers[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};
const char kRelays[] =
    R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":0},{"name":"Relay 3","state":1}])";
// A walk over the handset lines that may take a minute (the intercom never answers here).
const char kWalk[] = "/v1/settings/analog/line_voltage/range/start/0/end/1000/timeout/60";
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kChurnPace{20};
// Connections of one address that pipeline at once: where each request costs many times more,
// fewer take as long a round.
constexpr int kPipeliners = 8;
#else
constexpr std::chrono::milliseconds kChurnPace{3};
constexpr int kPipeliners = 24;
#endif

std::string Request(const std::string& method, const std::string& path, bool credentials,
                    const std::string& body = "") {
    std::string text =
        method + " " + path + " HTTP/1.1\r\nHost: panel\r\n" + (credentials ? kCredentials : "");
    if (!body.empty()) {
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return text + "\r\n" + body;
}

// The final answer, past any interim (1xx) one.
Answer FinalAnswer(LanClient& client, std::chrono::milliseconds within) {
    Answer answer = client.Read(within);
    while (answer.status >= 100 && answer.status < 200) {
        answer = client.Read(within);
    }
    return answer;
}

const char kPipeliningAddress[] = "127.0.0.21";
// The requests the program takes from one connection before the others have their turn.
constexpr uint64_t kRequestsPerTurn = 16;

// One connection from the pipelining address that sends anonymous requests without end and reads
// every answer raw: what the program has sent it so far is what was read and what waits unread.
class Pipeliner {
public:
    Pipeliner(int port, std::string requests)
        : client_(port, kPipeliningAddress), requests_(std::move(requests)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Pipeliner() {
        stop_ = true;
        thread_.join();
    }
    Pipeliner(const Pipeliner&) = delete;
    Pipeliner& operator=(const Pipeliner&) = delete;

    bool connected() const { return client_.connected(); }
    // The bytes of answers the program has sent this connection.
    uint64_t Delivered() {
        std::lock_guard<std::mutex> guard(lock_);
        int waiting = 0;
        if (ioctl(client_.fd(), FIONREAD, &waiting) != 0 || waiting < 0) {
            waiting = 0;
        }
        return read_ + static_cast<uint64_t>(waiting);
    }

private:
    void Run() {
        size_t at = 0;
        while (!stop_) {
            pollfd watch{client_.fd(), POLLIN | POLLOUT, 0};
            if (poll(&watch, 1, 100) <= 0) {
                continue;
            }
            if ((watch.revents & (POLLHUP | POLLERR)) != 0) {
                return;
            }
            if ((watch.revents & POLLOUT) != 0 && client_.Push(requests_, at) < 0) {
                return;
            }
            if ((watch.revents & POLLIN) != 0) {
                // Taken and counted at once, so that a count never misses what is in between.
                std::lock_guard<std::mutex> guard(lock_);
                const ssize_t n = recv(client_.fd(), chunk_, sizeof chunk_, MSG_DONTWAIT);
                if (n == 0) {
                    return;
                }
                read_ += n > 0 ? static_cast<uint64_t>(n) : 0;
            }
        }
    }

    LanClient client_;
    const std::string requests_;
    std::mutex lock_;
    uint64_t read_ = 0;  // guarded by lock_
    char chunk_[65536];  // guarded by lock_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class QuentaQueuesTest : public QuentaServingTest {
protected:
    QuentaQueuesTest() : QuentaServingTest("qqt") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareAccount());
        // The relays answer a refresh and a door command, so that the doors are a worker's
        // route answered at once.
        ASSERT_TRUE(relays_.Start("ZorIntercomeV1"));
        ASSERT_NO_FATAL_FAILURE(
            Serve({{"PANEL_HTTP_WAITS", kWaits}, {"PANEL_LOGIN_FREE_REFUSALS", "5"}}));
        ASSERT_TRUE(WaitUntil([&] { return Probe("/v1/settings/osd").first == 200; }, 60s));
        ASSERT_TRUE(WaitUntil([&] { return Probe("/v1/doors").first == 200; }, 60s));
    }
    void ExpectServedAfter(const std::string& what, const Footprint& before) {
        QuentaServingTest::ExpectServedAfter(what, before, "/v1/doors");
    }
    Clients Open(const std::string& from, int n, int receiveBuffer = 0) {
        Clients clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<LanClient>(httpPort_, from, receiveBuffer));
            EXPECT_TRUE(clients.back()->connected()) << from << " " << i;
        }
        return clients;
    }

    BrokerPeer relays_{{TOPIC_DEVICE_DO_REFRESH, TOPIC_CONTROLS_SCRIPT_CMD},
                       [](BrokerPeer& peer, const std::string&, const std::string&) {
                           peer.Publish(TOPIC_DEVICE_DO_GET, kRelays);
                       }};
};

// Requests for the workers wait in a bounded line: one past it is told at once when to come
// back, and one whose client left (a walk that holds a worker for a minute among them) goes with
// its body before it takes a worker, or ends when its client goes.
TEST_F(QuentaQueuesTest, TheWorkersLineIsBoundedAndForgetsClientsThatLeft) {
    const Footprint before = Measure();
    {
        const std::string walk = Request("GET", kWalk, true, std::string(60000, 'w'));
        for (int i = 0; i < 600; ++i) {
            LanClient client(httpPort_, kAttackers[i % 3]);
            client.Send(walk);
            std::this_thread::sleep_for(2ms);
            client.Reset();
        }
    }
    ExpectServedAfter("walks whose clients reset", before);
    {
        // More walks than there are workers and places in line, from clients that stay.
        Clients clients;
        for (const char* from : kAttackers) {
            for (auto& client : Open(from, 40)) {
                client->Send(Request("GET", kWalk, true));
                clients.push_back(std::move(client));
            }
        }
        int busy = 0;
        for (auto& client : clients) {
            const Answer answer = client->Read(200ms);
            if (answer.status == 503 && answer.head.find("Retry-After: ") != std::string::npos) {
                ++busy;
            }
        }
        EXPECT_GE(busy, 120 - 32 - 64);
    }
    ExpectServedAfter("walks whose clients stayed, then left", before);
}

// Connections opened and left empty, far more a second than the program holds, lock no
// logged-in client out: an empty one gives way to a newcomer, the crowd's address first.
TEST_F(QuentaQueuesTest, ConnectionsThatSendNothingLockNobodyOut) {
    const Footprint before = Measure();
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> churners;
    for (const char* from : kAttackers) {
        churners.emplace_back([&, from] {
            std::vector<std::unique_ptr<LanClient>> held(64);
            for (size_t i = 0; !stop; ++i) {
                // Over its address's cap, each newcomer the program takes pushes out the oldest
                // of that address: once the one replaced here is let go, at most a few of this
                // churner's wait in the kernel's queue ahead of the asker, however slowly a
                // loaded machine accepts them.
                std::unique_ptr<LanClient>& slot = held[i % held.size()];
                while (!stop && slot && slot->connected() && !slot->WaitClosed(100ms)) {
                }
                slot = std::make_unique<LanClient>(httpPort_, from);
                ++opened;
                std::this_thread::sleep_for(kChurnPace);
            }
        });
    }
    ASSERT_TRUE(WaitUntil([&] { return opened > 600; }, 60s));
    int asked = 0;
    int served = 0;
    for (int i = 0; i < 20; ++i) {
        LanClient client(httpPort_, "127.0.0.200");
        ASSERT_TRUE(client.connected() && client.Send(Request("GET", "/v1/settings/osd", true)));
        // A request the kernel did not hand on never reached the program.
        if (!client.Delivered(2s)) {
            continue;
        }
        ++asked;
        served += client.Read(60s).status == 200 ? 1 : 0;
    }
    stop = true;
    for (std::thread& churner : churners) {
        churner.join();
    }
    EXPECT_GE(asked, 10);
    EXPECT_EQ(asked, served) << opened << " connections opened meanwhile";
    ExpectServedAfter("empty connections churning", before);
}

// Clients that pipeline requests and read none of the answers hold no slot: once a few answers
// pile up they are read no more (the program idles while they hold on) and give way to a
// newcomer.
TEST_F(QuentaQueuesTest, PipeliningClientsThatNeverReadHoldNoSlot) {
    const Footprint before = Measure();
    {
        Clients pushers;
        for (int i = 0; i < 128; ++i) {
            // A small window, so that the program's writes wait for reads that never come.
            pushers.push_back(std::make_unique<LanClient>(httpPort_, kAttackers[i % 3], 4096));
        }
        std::string requests;
        for (int i = 0; i < 2000; ++i) {
            requests += Request("GET", "/v1", false);
        }
        std::atomic<bool> stop{false};
        std::atomic<size_t> pushed{0};
        std::thread pushing([&] {
            std::vector<size_t> at(pushers.size(), 0);
            while (!stop) {
                for (size_t i = 0; i < pushers.size(); ++i) {
                    const ssize_t n = pushers[i]->Push(requests, at[i]);
                    pushed += n > 0 ? static_cast<size_t>(n) : 0;
                }
                std::this_thread::sleep_for(10ms);
            }
        });
        // Until the crowd has filled what lies between it and the program: nothing more is
        // taken from it for a while.
        size_t last = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                std::this_thread::sleep_for(1s);
                const size_t now = pushed.load();
                const bool still = now == last;
                last = now;
                return still;
            },
            120s));
        // Their input is left unread: the program idles while they hold on.
        double share = CpuShare();
        for (int window = 1; window < 3 && share >= kIdleShare; ++window) {
            share = CpuShare();
        }
        EXPECT_LT(share, kIdleShare);
        int served = 0;
        for (int i = 0; i < 5; ++i) {
            LanClient client(httpPort_, "127.0.0.200");
            client.Send(Request("GET", "/v1/settings/osd", true));
            served += client.Read(10s).status == 200 ? 1 : 0;
        }
        stop = true;
        pushing.join();
        EXPECT_EQ(5, served);
    }
    ExpectServedAfter("pipelining clients that read nothing", before);
}

// One address pipelining on many connections takes its turn with the others: a request from
// elsewhere waits for a few turns of each of its connections, not for their queues. Counted in
// the pipeliners' answers the program sends before the request's, not in time.
TEST_F(QuentaQueuesTest, OnePipeliningAddressDelaysOthersLittle) {
    const Footprint before = Measure();
    // Every anonymous request gets the same answer: what a pipeliner was sent counts answers.
    const std::string request = Request("GET", "/v1", false);
    size_t answerSize = 0;
    {
        LanClient client(httpPort_, kPipeliningAddress);
        ASSERT_TRUE(client.Send(request));
        const Answer answer = client.Read(60s);
        ASSERT_NE(0, answer.status);
        answerSize = answer.head.size() + 2 + answer.body.size();
    }
    // The requests the probe may wait for: the turns of each pipelining connection in the steps
    // around the probe's own, and the answers queued before it still on their way.
    constexpr uint64_t kTurnsWaited = 6;
    constexpr uint64_t kBound = kTurnsWaited * kRequestsPerTurn * kPipeliners;
    std::vector<uint64_t> waited;
    {
        std::string requests;
        for (int i = 0; i < 800; ++i) {
            requests += request;
        }
        std::vector<std::unique_ptr<Pipeliner>> pipeliners;
        for (int i = 0; i < kPipeliners; ++i) {
            pipeliners.push_back(std::make_unique<Pipeliner>(httpPort_, requests));
            ASSERT_TRUE(pipeliners.back()->connected()) << i;
        }
        const auto sent = [&] {
            uint64_t bytes = 0;
            for (auto& pipeliner : pipeliners) {
                bytes += pipeliner->Delivered();
            }
            return bytes / answerSize;
        };
        // Until each of them is being answered.
        ASSERT_TRUE(WaitUntil(
            [&] {
                return std::all_of(pipeliners.begin(), pipeliners.end(),
                                   [](const auto& p) { return p->Delivered() > 0; });
            },
            60s));
        for (int i = 0; i < 10; ++i) {
            LanClient probe(httpPort_, "127.0.0.200");
            ASSERT_TRUE(probe.connected() && probe.Send(Request("GET", "/v1/settings/osd", true)));
            const uint64_t asked = sent();
            // The last count taken before the answer came: each is followed by a look that
            // found none, so a slow look only lowers it.
            uint64_t answered = asked;
            const auto until = Clock::now() + 60s;
            while (Clock::now() < until) {
                const uint64_t now = sent();
                pollfd watch{probe.fd(), POLLIN, 0};
                if (poll(&watch, 1, 1) != 0) {
                    break;
                }
                answered = now;
            }
            EXPECT_EQ(200, probe.Read(60s).status);
            waited.push_back(answered - asked);
            EXPECT_LE(waited.back(), kBound) << "probe " << i;
        }
    }
    std::sort(waited.begin(), waited.end());
    std::cout << "[ figures  ] beside " << kPipeliners << " pipelining connections, their answers"
              << " before a probe's: median " << waited[waited.size() / 2] << ", most "
              << waited.back() << " (bound " << kBound << ")\n";
    ExpectServedAfter("one pipelining address", before);
}

// A client that ends its side of the stream after a whole request still gets its answer, on a
// worker's route as on the loop's, and its door is opened once, answered.
TEST_F(QuentaQueuesTest, AHalfCloseAfterAWholeRequestStillGetsItsAnswer) {
    const Footprint before = Measure();
    struct Case {
        const char* method;
        const char* path;
        int status;
    };
    const Case cases[] = {
        {"GET", "/v1/settings/osd", 200},
        {"GET", "/v1/doors", 200},
        {"POST", "/v1/doors/1/open", 204},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LanClient client(httpPort_, "127.0.0.31");
        ASSERT_TRUE(client.Send(Request(c.method, c.path, true)));
        client.HalfClose();
        EXPECT_EQ(c.status, FinalAnswer(client, 30s).status);
        EXPECT_TRUE(client.WaitClosed(60s));
    }
    ExpectServedAfter("half-closed requests", before);
}

// Requests without credentials from more addresses than the throttle keeps never push out a
// password guesser's count: its next guess is still held.
TEST_F(QuentaQueuesTest, AnonymousRequestsFromManyAddressesKeepAGuessersHold) {
    const Footprint before = Measure();
    const std::string guess =
        "GET /v1/settings/osd HTTP/1.1\r\nHost: panel\r\nAuthorization: Basic YWRtaW46eA==\r\n\r\n";
    LanClient guesser(httpPort_, "127.0.0.40");
    for (int i = 0; i < 6; ++i) {
        guesser.Send(guess);
        ASSERT_EQ(401, guesser.Read(30s).status) << i;
    }
    for (int i = 0; i < 1100; ++i) {
        LanClient client(httpPort_,
                         "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
        client.Send(Request("GET", "/v1/settings/osd", false));
        ASSERT_EQ(401, client.Read(30s).status) << i;
    }
    // On a new connection: the first may have outlived its idle wait while the crowd was
    // served, and the hold belongs to the address.
    LanClient again(httpPort_, "127.0.0.40");
    const auto start = Clock::now();
    again.Send(guess);
    EXPECT_EQ(401, again.Read(60s).status);
    EXPECT_GE(Clock::now() - start, 900ms);
    ExpectServedAfter("anonymous requests from many addresses", before);
    // Those past the table are summed up together, by the program's end at the latest.
    program_.Signal(SIGINT);
    EXPECT_EQ(0, program_.WaitExit(60s));
    EXPECT_NE(std::string::npos,
              program_.Output().find("username: , failed logins from other addresses: "));
}

// The program's stop ends a wait for a section's turn held by a change whose verdict is still to
// come, answers both busy and exits.
TEST_F(QuentaQueuesTest, TheStopEndsAWaitForATurnAndAnswersWhatIsInHand) {
    const Answer osd = [&] {
        LanClient client(httpPort_, "127.0.0.200");
        client.Send(Request("GET", "/v1/settings/osd", true));
        return client.Read(30s);
    }();
    ASSERT_EQ(200, osd.status);
    const auto renamed = [&osd](const std::string& name) {
        std::string body = osd.body;
        const size_t at = body.find("\"Gate\"");
        return body.replace(at, 6, "\"" + name + "\"");
    };
    // A change that waits for its verdict (nobody gives it here) holds the section's turn; a
    // configuration with the same section waits for it on a worker.
    LanClient change(httpPort_, "127.0.0.51");
    ASSERT_TRUE(change.Send(Request("PATCH", "/v1/settings/osd", true, renamed("Gate2"))));
    std::this_thread::sleep_for(300ms);
    LanClient configuration(httpPort_, "127.0.0.52");
    ASSERT_TRUE(configuration.Send(
        Request("PATCH", "/v1/configuration", true, "{\"osd\":" + renamed("Gate3") + "}")));
    std::this_thread::sleep_for(300ms);
    program_.Signal(SIGINT);
    EXPECT_EQ(0, program_.WaitExit(60s)) << program_.Output();
    EXPECT_EQ(503, change.Read(60s).status);
    EXPECT_EQ(503, configuration.Read(60s).status);
}

}  // namespace
