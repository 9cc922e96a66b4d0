// The REST API program against byte streams a LAN attacker or a broken client sends: after each,
// the program must be idle again (no spinning loop) and still answer another address at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/server/HttpListener.h"
#include "common/system/SystemReady.h"
#include "tests/api_program/LanClient.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/api_program/QuentaServingFixture.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<LanClient>>;

// The limits the program runs with here: an idle connection, a head, a body going quiet and a
// whole body.
const char kWaits[] = "5000,1500,1000,3000";
// Between two connections of one churning address: some hundreds a second from three, fewer where
// the program's every step costs many times more.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kChurnPace{20};
#else
constexpr std::chrono::milliseconds kChurnPace{5};
#endif

std::string Get(const std::string& path, bool credentials) {
    return "GET " + path + " HTTP/1.1\r\nHost: panel\r\n" + (credentials ? kCredentials : "") +
           "\r\n";
}

std::string Post(const std::string& path, bool credentials, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: panel\r\n" + (credentials ? kCredentials : "") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends each connection's text one byte at a time, all of them in turn, until stopped.
class Dripper {
public:
    Dripper(Clients clients, std::string text, std::chrono::milliseconds every)
        : clients_(std::move(clients)), text_(std::move(text)) {
        thread_ = std::thread([this, every] {
            for (size_t at = 0; at < text_.size() && !stop_; ++at) {
                for (auto& client : clients_) {
                    client->Send(text_.substr(at, 1));
                }
                for (auto waited = 0ms; waited < every && !stop_; waited += 10ms) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }
    ~Dripper() {
        stop_ = true;
        thread_.join();
    }

private:
    Clients clients_;
    std::string text_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class QuentaHostileTest : public QuentaServingTest {
protected:
    QuentaHostileTest() : QuentaServingTest("qht") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareAccount());
        ASSERT_NO_FATAL_FAILURE(
            Serve({{"PANEL_HTTP_WAITS", kWaits}, {"PANEL_LOGIN_FREE_REFUSALS", "5"}}));
        // The account list has reached the program once a login is taken.
        ASSERT_TRUE(WaitUntil([&] { return AskAsLoggedIn() == 200; }, 60s));
    }

    // The status of an authenticated GET from an address no attacker uses (0 when none came).
    int AskAsLoggedIn(std::chrono::milliseconds within = 5s) {
        LanClient client(httpPort_, "127.0.0.200");
        if (!client.connected() || !client.Send(Get("/v1/settings/osd", true))) {
            return 0;
        }
        return client.Read(within).status;
    }
    // The two checks after each hostile stream: the program idles, and a logged-in client from
    // elsewhere is answered within 100 ms (the best of a few tries, so that one slow moment of a
    // busy machine does not count; a held loop fails them all).
    void ExpectStillServing(const std::string& what) {
        // Once what the stream left behind is done: the best of a few windows, as a spinning
        // loop takes a core in every one.
        double share = CpuShare();
        for (int window = 1; window < 5 && share >= kIdleShare; ++window) {
            share = CpuShare();
        }
        EXPECT_LT(share, kIdleShare) << what;
        auto best = std::chrono::milliseconds::max();
        int status = 0;
        for (int attempt = 0; attempt < 5 && best > 100ms; ++attempt) {
            const auto start = Clock::now();
            status = AskAsLoggedIn();
            best = std::min(
                best, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        }
        EXPECT_EQ(200, status) << what;
        EXPECT_LE(best.count(), 100) << what;
    }
    // The program's open files and threads.
    std::pair<size_t, size_t> Resources() const {
        const auto count = [this](const char* folder) {
            const std::string path = "/proc/" + std::to_string(program_.Pid()) + "/" + folder;
            size_t n = 0;
            for (auto it = std::filesystem::directory_iterator(path);
                 it != std::filesystem::directory_iterator(); ++it) {
                ++n;
            }
            return n;
        };
        return {count("fd"), count("task")};
    }
    // After a flood the files come back to what they were before it, and the threads to those
    // and the request threads, which are kept for the next requests up to their cap.
    void ExpectResourcesBack(const std::pair<size_t, size_t>& before, const std::string& what) {
        EXPECT_TRUE(WaitUntil(
            [&] {
                const auto now = Resources();
                return now.first <= before.first &&
                       now.second <= before.second + HttpListener::kWorkers;
            },
            60s))
            << what << ": " << Resources().first << " files, " << Resources().second
            << " threads; before " << before.first << ", " << before.second;
    }
    Clients Open(const std::string& from, int n) {
        Clients clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<LanClient>(httpPort_, from));
            EXPECT_TRUE(clients.back()->connected()) << from << " " << i;
        }
        return clients;
    }
};

TEST_F(QuentaHostileTest, NoByteStreamOnOneConnectionHoldsTheProgram) {
    const std::string packet = Get("/v1/version", false) + Post("/v1/reboot", false, "{\"a\":1}");
    const std::string chunked = "POST /v1/nowhere HTTP/1.1\r\nHost: panel\r\n" +
                                std::string(kCredentials) +
                                "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    const std::string folded = "GET /v1/version HTTP/1.1\r\nHost: panel\r\n" +
                               std::string(kCredentials) + "X-Folded: a\r\n b\r\n\r\n";
    std::string manyGets;
    for (int i = 0; i < 1000; ++i) {
        manyGets += Get("/v1/doors", false);
    }
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"a pipelined GET and POST with a body, then an early close",
         [&] {
             LanClient client(httpPort_, "127.0.0.2");
             client.Send(packet);
         }},
        {"the same packet read to its end",
         [&] {
             LanClient client(httpPort_, "127.0.0.2");
             client.Send(packet);
             EXPECT_EQ(401, client.Read(60s).status);
             EXPECT_EQ(401, client.Read(60s).status);
             EXPECT_TRUE(client.WaitClosed(60s));
         }},
        {"a chunked POST and a pipelined GET, each answered in order",
         [&] {
             LanClient client(httpPort_, "127.0.0.3");
             client.Send(chunked + Get("/v1/settings/osd", true));
             EXPECT_EQ(404, client.Read(60s).status);
             EXPECT_EQ(200, client.Read(60s).status);
         }},
        {"a folded header line",
         [&] {
             LanClient client(httpPort_, "127.0.0.4");
             client.Send(folded);
             EXPECT_EQ(400, client.Read(60s).status);
             EXPECT_TRUE(client.WaitClosed(60s));
         }},
        {"a thousand pipelined requests in one send",
         [&] {
             LanClient client(httpPort_, "127.0.0.5");
             std::thread writer([&] { client.Send(manyGets); });
             int answered = 0;
             while (answered < 1000 && client.Read(10s).status == 401) {
                 ++answered;
             }
             writer.join();
             EXPECT_EQ(1000, answered);
         }},
        {"bodies and heads cut at every place, then closed",
         [&] {
             const std::string request = Post("/v1/reboot", true, "{\"a\":1}");
             for (size_t cut = 1; cut < request.size(); ++cut) {
                 LanClient client(httpPort_, "127.0.0.6");
                 client.Send(request.substr(0, cut));
             }
         }},
        {"bytes that are no request",
         [&] {
             std::string noise;
             for (int i = 0; i < 4096; ++i) {
                 noise += static_cast<char>((i * 7919) % 251);
             }
             LanClient client(httpPort_, "127.0.0.7");
             client.Send(noise);
             EXPECT_TRUE(client.WaitClosed(60s));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        ExpectStillServing(c.name);
    }
}

TEST_F(QuentaHostileTest, SlowClientsFromSeveralAddressesLockNobodyOut) {
    // A body without credentials is refused from its head, never waited for.
    {
        LanClient client(httpPort_, "127.0.0.8");
        client.Send("POST /v1/reboot HTTP/1.1\r\nHost: panel\r\nContent-Length: 100\r\n\r\n{");
        EXPECT_EQ(401, client.Read(60s).status);
        EXPECT_TRUE(client.WaitClosed(60s));
    }
    // Heads and authenticated bodies dripping a byte every 200 ms from three addresses, more than
    // the program holds in all: a logged-in client still gets in, and each dripping stream is let
    // go by its deadline.
    {
        Clients heads;
        for (const char* from : {"127.0.0.11", "127.0.0.12", "127.0.0.13"}) {
            for (auto& client : Open(from, 48)) {
                heads.push_back(std::move(client));
            }
        }
        Dripper dripHeads(std::move(heads), Get("/v1/version", false) + std::string(4000, 'x'),
                          200ms);
        ExpectStillServing("dripping heads");
    }
    {
        Clients bodies;
        for (const char* from : {"127.0.0.21", "127.0.0.22", "127.0.0.23"}) {
            for (auto& client : Open(from, 48)) {
                client->Send("POST /v1/nowhere HTTP/1.1\r\nHost: panel\r\n" +
                             std::string(kCredentials) + "Content-Length: 5000\r\n\r\n");
                bodies.push_back(std::move(client));
            }
        }
        Dripper dripBodies(std::move(bodies), std::string(5000, 'b'), 200ms);
        ExpectStillServing("dripping bodies");
    }
    // A body that keeps trickling is cut at its total time (3 s here) with a 408.
    LanClient trickle(httpPort_, "127.0.0.30");
    trickle.Send("POST /v1/nowhere HTTP/1.1\r\nHost: panel\r\n" + std::string(kCredentials) +
                 "Content-Length: 1000\r\n\r\n");
    const auto start = Clock::now();
    Answer answer;
    for (int i = 0; i < 100 && answer.status == 0; ++i) {
        trickle.Send("b");
        answer = trickle.Read(300ms);
    }
    EXPECT_EQ(408, answer.status);
    EXPECT_LT(Clock::now() - start, 8s);
}

// Guessing passwords is slowed for the guesser alone: past a few refusals each answer to its
// address waits (a right password too, so the wait tells nothing), the statuses stay 401 and 403,
// another address is answered at once meanwhile, and the flood writes a summary line instead of
// two audit lines per attempt.
TEST_F(QuentaHostileTest, GuessingPasswordsSlowsOnlyTheGuesser) {
    const auto login = [](const std::string& user, const std::string& password) {
        const std::string pair = user + ":" + password;
        static const char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        for (size_t i = 0; i < pair.size(); i += 3) {
            const uint32_t chunk =
                static_cast<uint32_t>(static_cast<unsigned char>(pair[i])) << 16 |
                (i + 1 < pair.size() ? static_cast<unsigned char>(pair[i + 1]) << 8 : 0) |
                (i + 2 < pair.size() ? static_cast<unsigned char>(pair[i + 2]) : 0);
            text += kDigits[chunk >> 18 & 63];
            text += kDigits[chunk >> 12 & 63];
            text += i + 1 < pair.size() ? kDigits[chunk >> 6 & 63] : '=';
            text += i + 2 < pair.size() ? kDigits[chunk & 63] : '=';
        }
        return "GET /v1/settings/osd HTTP/1.1\r\nHost: panel\r\nAuthorization: Basic " + text +
               "\r\n\r\n";
    };
    const auto auditLines = [this] {
        const std::string log = program_.Output();
        size_t count = 0;
        for (size_t at = log.find("Authentication, interface: Api, username: admin, status");
             at != std::string::npos;
             at = log.find("Authentication, interface: Api, username: admin, status", at + 1)) {
            ++count;
        }
        return count;
    };
    LanClient guesser(httpPort_, "127.0.0.40");
    ASSERT_TRUE(guesser.connected());
    // The first refusals are answered at once.
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        guesser.Send(login("admin", "guess" + std::to_string(i)));
        EXPECT_EQ(401, guesser.Read(60s).status);
        EXPECT_LT(Clock::now() - start, 450ms) << i;
    }
    const size_t linesBefore = auditLines();
    // From then on each answer to the guesser waits, longer each time; another address is not
    // slowed meanwhile.
    std::chrono::milliseconds last{0};
    for (int i = 5; i < 8; ++i) {
        const auto start = Clock::now();
        guesser.Send(login("admin", "guess" + std::to_string(i)));
        // The other address is answered while the guesser still waits.
        Clock::time_point otherAnswered;
        std::thread other([&] {
            EXPECT_EQ(200, AskAsLoggedIn(10s)) << i;
            otherAnswered = Clock::now();
        });
        EXPECT_EQ(401, guesser.Read(40s).status);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        other.join();
        EXPECT_LT(otherAnswered, start + took) << i;
        EXPECT_GE(took.count(), 450) << i;
        EXPECT_GT(took, last) << i;
        last = took;
    }
    EXPECT_EQ(auditLines(), linesBefore);
    // A right password from the guesser waits as long (a quick answer would tell the guess was
    // right); it ends the slowing, and the refusals it hid are summed up in one line.
    const auto start = Clock::now();
    guesser.Send(login("api", "pw"));
    EXPECT_EQ(200, guesser.Read(40s).status);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start), last);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return program_.Output().find("username: admin, failed logins from 127.0.0.40: 3 in") !=
                   std::string::npos;
        },
        60s))
        << program_.Output();
    ExpectStillServing("after the guesses");
}

// A request that has come whole gets an answer, whatever crowd of connections comes and goes:
// its 200 or a 503, never a close without a status.
TEST_F(QuentaHostileTest, EveryWholeRequestIsAnsweredWhileConnectionsChurn) {
    const auto before = Resources();
    // Three addresses open connections with part of a head, some hundreds a second, far more than
    // the program holds; a fourth asks logged in, each time on a new connection, for a while.
    {
        std::atomic<bool> stop{false};
        std::atomic<int> opened{0};
        std::vector<std::thread> churners;
        for (const char* from : {"127.0.0.51", "127.0.0.52", "127.0.0.53"}) {
            churners.emplace_back([&, from] {
                std::vector<std::unique_ptr<LanClient>> held(64);
                for (size_t i = 0; !stop; ++i) {
                    // Over its address's cap, each newcomer the program takes pushes out the
                    // oldest of that address: once the one replaced here is let go, at most a few
                    // of this churner's wait in the kernel's queue ahead of the asker, however
                    // slowly a loaded machine accepts them.
                    std::unique_ptr<LanClient>& slot = held[i % held.size()];
                    while (!stop && slot && slot->connected() && !slot->WaitClosed(100ms)) {
                    }
                    slot = std::make_unique<LanClient>(httpPort_, from);
                    slot->Send("GET /v1/settings/osd HTTP/1.1\r\nHost: pa");
                    ++opened;
                    // Paced, so that the churn stays within what the kernel queues for the program
                    // on a loaded machine: a client the kernel drops is no answer it owes.
                    std::this_thread::sleep_for(kChurnPace);
                }
            });
        }
        ASSERT_TRUE(WaitUntil([&] { return opened > 500; }, 60s));
        int asked = 0;
        int closed = 0;
        int late = 0;
        int served = 0;
        int dropped = 0;
        // For 10 s, and on until 20 requests reached the program however busy the machine.
        const auto until = Clock::now() + 10s;
        const auto last = Clock::now() + 60s;
        while (asked < 300 && (Clock::now() < until || asked < 20) && Clock::now() < last) {
            LanClient client(httpPort_, "127.0.0.200");
            ASSERT_TRUE(client.connected() && client.Send(Get("/v1/settings/osd", true)));
            // A request the kernel did not hand on never reached the program: no answer is owed.
            if (!client.Delivered(2s)) {
                ++dropped;
                continue;
            }
            ++asked;
            // Behind the churn in the kernel's queue of connections to accept, a loaded machine may
            // take long to reach it.
            const int status = client.Read(60s).status;
            served += status == 200 ? 1 : 0;
            EXPECT_TRUE(status == 0 || status == 200 || status == 503) << status;
            if (status == 0) {
                (client.WaitClosed(0ms) ? closed : late) += 1;
            }
        }
        stop = true;
        for (std::thread& churner : churners) {
            churner.join();
        }
        EXPECT_EQ(0, closed) << "closed without an answer, of " << asked << " among " << opened
                             << " connections (" << dropped << " dropped by the kernel)";
        EXPECT_EQ(0, late) << "not answered within 60 s";
        EXPECT_GT(served, 0);
        EXPECT_GE(asked, 20);
    }
    ExpectStillServing("after the churn");
    ExpectResourcesBack(before, "after the churn");

    // One address opens 500 connections, each with a whole request at once: those the program
    // holds get their 404, the rest a 503.
    {
        Clients crowd;
        for (int i = 0; i < 500; ++i) {
            crowd.push_back(std::make_unique<LanClient>(httpPort_, "127.0.0.54"));
            crowd.back()->Send("GET /nowhere HTTP/1.1\r\nHost: panel\r\n\r\n");
        }
        int found = 0;
        int busy = 0;
        for (auto& client : crowd) {
            const int status = client->Read(10s).status;
            found += status == 404 ? 1 : 0;
            busy += status == 503 ? 1 : 0;
        }
        EXPECT_EQ(500, found + busy) << found << " answered 404, " << busy << " 503";
        EXPECT_GE(found, 48);
    }
    ExpectStillServing("after the crowd");
    ExpectResourcesBack(before, "after the crowd");
}

// Requests without credentials are answered 401 each, but a flood of them writes a few audit lines
// per address and then one summary line, not two lines a request.
TEST_F(QuentaHostileTest, RequestsWithoutCredentialsAreSummedUpPerAddress) {
    const auto before = Resources();
    const auto anonymousLines = [this] {
        const std::string log = program_.Output();
        const std::string line = "Authentication, interface: Api, username: , status: 401";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) {
            ++count;
        }
        return count;
    };
    const size_t linesBefore = anonymousLines();
    std::string gets;
    for (int i = 0; i < 2000; ++i) {
        gets += Get(i % 2 == 0 ? "/v1/settings/osd" : "/v1/doors", false);
    }
    {
        // Two connections from each of two addresses, every request written before any answer is
        // read.
        Clients clients;
        for (const char* from : {"127.0.0.61", "127.0.0.61", "127.0.0.62", "127.0.0.62"}) {
            clients.push_back(std::make_unique<LanClient>(httpPort_, from));
        }
        std::vector<std::thread> writers;
        std::vector<int> refused(clients.size(), 0);
        for (size_t i = 0; i < clients.size(); ++i) {
            writers.emplace_back([&, i] {
                std::thread send([&] { clients[i]->Send(gets); });
                while (refused[i] < 2000 && clients[i]->Read(10s).status == 401) {
                    ++refused[i];
                }
                send.join();
            });
        }
        for (std::thread& writer : writers) {
            writer.join();
        }
        for (size_t i = 0; i < clients.size(); ++i) {
            EXPECT_EQ(2000, refused[i]) << i;
        }
    }
    // The first five of each address are written one by one, as a browser's first request is.
    EXPECT_EQ(linesBefore + 10, anonymousLines());
    ExpectStillServing("after the flood");
    ExpectResourcesBack(before, "after the flood");
    // The rest are summed up, per address, by the time the program ends at the latest.
    program_.Signal(SIGINT);
    EXPECT_EQ(0, program_.WaitExit(60s));
    for (const char* from : {"127.0.0.61", "127.0.0.62"}) {
        EXPECT_NE(std::string::npos,
                  program_.Output().find(std::string("username: , failed logins from ") + from +
                                         ": 3995 in "))
            << from << "\n"
            << program_.Output().substr(
                   program_.Output().size() > 4000 ? program_.Output().size() - 4000 : 0);
    }
}

}  // namespace
