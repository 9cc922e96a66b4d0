// The REST API program run whole against bursts of requests that each want a resource one request
// uses at a time (a network utility, a backup, a restore, a log transfer, a section's turn) or wait
// for a peer's answer, on raw sockets from several addresses, with their clients staying or leaving
// at once. The intercom is played by a stand-in that stays silent, or answers late where a run has
// to end by itself.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/runtime/TagScope.h"
#include "common/system/SystemReady.h"
#include "tests/api_program/LanClient.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/api_program/QuentaServingFixture.h"
#include "tests/support/MqttWait.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using Clients = std::vector<std::unique_ptr<LanClient>>;

const char kBle[] =
    R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":-63}})";
// More requests than the program has workers, from three addresses.
constexpr int kBurst = 40;
const char* const kAttackers[] = {"127.0.0.11", "127.0.0.12", "127.0.0.13"};

std::string Request(const std::string& method, const std::string& path, const std::string& body) {
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: panel\r\n" + kCredentials;
    if (!body.empty()) {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    return text + "\r\n" + body;
}

// The intercom's backup service, slow: each request is answered after a delay, under the
// request's tag as the service answers.
class SlowBackupService : public MqttHandler {
public:
    SlowBackupService() {
        topics_.insert("device/backup/request");
        topics_.insert("device/backup/set");
    }
    ~SlowBackupService() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
        connection_.RemoveHandler(this);
    }
    bool Start() {
        connection_.AddHandler(this);
        connection_.Start("ZorIntercomeV1");
        return test_support::WaitSubscribed(connection_);
    }
    int OnMessage(const char* topic, const char*, int) override {
        const bool restore = std::string(topic) == "device/backup/set";
        const MqttTag tag = MqttCurrentTag();
        std::lock_guard<std::mutex> lock(mutex_);
        threads_.emplace_back([this, tag, restore] {
            std::unique_lock<std::mutex> wait(mutex_);
            if (changed_.wait_for(wait, 4s, [this] { return stop_; })) {
                return;
            }
            wait.unlock();
            const TagScope scope(tag);
            // A restore the service could not store: the program asks for nothing after it.
            connection_.Publish("device/backup/notify",
                                restore ? "Backup restore error" : "Success backup request", 0);
        });
        return 1;
    }

private:
    MqttConnection connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

class QuentaSlotsTest : public QuentaServingTest {
protected:
    QuentaSlotsTest() : QuentaServingTest("qst") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareAccount());
        ASSERT_TRUE(broker_.Publish("settings/ble/get", kBle, true));
        ASSERT_TRUE(backup_.Start());
        ASSERT_NO_FATAL_FAILURE(Serve());
        ASSERT_TRUE(WaitUntil([&] { return AskCached().status == 200; }, 60s));
        ASSERT_TRUE(WaitUntil(
            [&] { return Ask("127.0.0.200", "GET", "/v1/settings/ble", "").status == 200; }, 60s));
    }
    Answer Ask(const std::string& from, const std::string& method, const std::string& path,
               const std::string& body, std::chrono::milliseconds within = 5s) {
        LanClient client(httpPort_, from);
        if (!client.connected() || !client.Send(Request(method, path, body))) {
            return Answer();
        }
        return client.Read(within);
    }
    // A cached section, from an address no burst uses.
    Answer AskCached(std::chrono::milliseconds within = 5s) {
        return Ask("127.0.0.200", "GET", "/v1/settings/osd", "", within);
    }
    // The best of a few tries, so that one slow moment of a loaded machine does not count; a
    // starved program fails them all.
    std::chrono::milliseconds CachedReadTakes() {
        auto best = std::chrono::milliseconds::max();
        for (int attempt = 0; attempt < 5 && best > 200ms; ++attempt) {
            const auto start = Clock::now();
            if (AskCached(3s).status == 200) {
                best = std::min(best, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          Clock::now() - start));
            }
        }
        return best;
    }
    int Entries(const std::string& folder) {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(
                 "/proc/" + std::to_string(program_.Pid()) + "/" + folder)) {
            (void)entry;
            ++count;
        }
        return count;
    }
    // The burst: each request on a connection of its own, the addresses in turn.
    Clients Burst(const std::string& method, const std::string& path, const std::string& body) {
        Clients clients;
        for (int i = 0; i < kBurst; ++i) {
            clients.push_back(std::make_unique<LanClient>(httpPort_, kAttackers[i % 3]));
            EXPECT_TRUE(clients.back()->connected()) << i;
            clients.back()->Send(Request(method, path, body));
        }
        return clients;
    }

    SlowBackupService backup_;
};

TEST_F(QuentaSlotsTest, NoBurstOfOneAtATimeRequestsHoldsTheWorkersOrTheSlots) {
    struct Route {
        const char* name;
        const char* method;
        const char* path;
        const char* body;
        // A second request while one runs is told at once to come back; a section's changes
        // wait in line without a thread instead.
        bool refusedAtOnce;
    };
    const Route routes[] = {
        {"utility", "POST", "/v1/network_utility/timeout/60",
         R"({"address":"10.255.255.1","utility":1})", true},
        {"backup", "POST", "/v1/settings/backup", R"({"backup_aliases":true})", true},
        {"restore", "POST", "/v1/settings/restore",
         R"({"filename":"b.dat","address":"10.0.0.1","user":"u","password":"p"})", true},
        {"log transfer", "POST", "/v1/log/system", R"({"filter":"x"})", true},
        {"block route", "PATCH", "/v1/settings/ble", R"({"triggered_rssi":5})", false},
    };
    const int threads = Entries("task");
    const int fds = Entries("fd");
    for (const Route& route : routes) {
        for (const bool leave : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (leave ? ", clients leaving" : ", staying"));
            {
                Clients clients = Burst(route.method, route.path, route.body);
                if (leave) {
                    std::this_thread::sleep_for(10ms);
                    clients.clear();
                } else if (route.refusedAtOnce) {
                    // All but the one that runs are told when to come back, without waiting.
                    int busy = 0;
                    for (auto& client : clients) {
                        const Answer answer = client->Read(3s);
                        if (answer.status == 503 &&
                            answer.head.find("Retry-After: ") != std::string::npos) {
                            ++busy;
                        }
                    }
                    EXPECT_EQ(kBurst - 1, busy);
                }
                // Another address is served from the cache at once, whatever is under way.
                EXPECT_LE(CachedReadTakes().count(), 200);
                // A new client gets a connection and an answer.
                const Answer late = Ask("127.0.0.14", "GET", "/v1/settings/osd", "");
                EXPECT_EQ(200, late.status);
            }
            if (leave && std::string(route.name) == "utility") {
                // The run whose client left was stopped: the next one runs (and ends in a second).
                EXPECT_TRUE(WaitUntil(
                    [&] {
                        return Ask("127.0.0.14", route.method, "/v1/network_utility/timeout/1",
                                   route.body)
                                   .status == 200;
                    },
                    60s));
            }
            EXPECT_TRUE(WaitUntil([&] { return Entries("task") <= threads; }, 60s))
                << Entries("task") << " threads, " << threads << " before";
            EXPECT_TRUE(WaitUntil([&] { return Entries("fd") <= fds; }, 60s))
                << Entries("fd") << " fds, " << fds << " before";
            EXPECT_LT(CpuShare(), kIdleShare);
            EXPECT_LE(CachedReadTakes().count(), 200);
        }
    }
}

TEST_F(QuentaSlotsTest, NoBurstOfRequestsWaitingForASilentPeerStarvesACachedRead) {
    struct Route {
        const char* name;
        const char* method;
        const char* path;
        const char* body;
    };
    // Each waits for the intercom, which never answers here, and the lists take their turns.
    const Route routes[] = {
        {"key list", "GET", "/v1/rfids", ""},
        {"apartments", "GET", "/v1/apartments", ""},
        {"calling log", "GET", "/v1/log/calling", ""},
    };
    const int threads = Entries("task");
    const int fds = Entries("fd");
    for (const Route& route : routes) {
        for (const bool leave : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (leave ? ", clients leaving" : ", staying"));
            {
                Clients clients = Burst(route.method, route.path, route.body);
                if (leave) {
                    std::this_thread::sleep_for(10ms);
                    clients.clear();
                }
                // Whatever holds the workers, another address is served from the cache at once,
                // and so is a new client.
                EXPECT_LE(CachedReadTakes().count(), 200);
                EXPECT_EQ(200, Ask("127.0.0.14", "GET", "/v1/settings/ble", "", 1s).status);
            }
            // The clients are gone: their reads end with them, whatever their turns.
            EXPECT_TRUE(WaitUntil([&] { return Entries("task") <= threads; }, 60s))
                << Entries("task") << " threads, " << threads << " before";
            EXPECT_TRUE(WaitUntil([&] { return Entries("fd") <= fds; }, 60s))
                << Entries("fd") << " fds, " << fds << " before";
            EXPECT_LT(CpuShare(), kIdleShare);
            EXPECT_LE(CachedReadTakes().count(), 200);
        }
    }
}

}  // namespace
