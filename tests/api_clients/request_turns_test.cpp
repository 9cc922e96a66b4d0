// Clients asked from several threads at once, as the REST API's workers ask them: each request gets
// its own answer although the answers share one mailbox, and callers of the same sections never
// lock each other out, whatever order they name them in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/clients/AliasesClient.h"
#include "api/clients/LogsClient.h"
#include "api/clients/SectionTurns.h"
#include "api/clients/SettingsCache.h"
#include "api/server/RequestParams.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/StopSignal.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace client_test;
using namespace std::chrono_literals;

// Runs `ask` on `count` threads started together and hands back what each returned, by thread.
template <typename Result>
std::vector<Result> AskAtOnce(int count, const std::function<Result(int)>& ask) {
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<Result>> answers;
    answers.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        answers.push_back(std::async(std::launch::async, [&ask, start, i] {
            start.wait();
            return ask(i);
        }));
    }
    go.set_value();
    std::vector<Result> results;
    results.reserve(answers.size());
    for (auto& answer : answers) {
        results.push_back(answer.get());
    }
    return results;
}

TEST(SectionTurnsTest, CallersNamingTheSameSectionsInOppositeOrdersNeverLockEachOtherOut) {
    // Shared with the callers, so that callers stuck on its turns never outlive it.
    struct Shared {
        SectionTurns turns;
        std::mutex mutex;
        std::condition_variable moved;
        int running = 2;
        int taken = 0;
    };
    auto shared = std::make_shared<Shared>();
    for (const bool reversed : {false, true}) {
        std::thread([shared, reversed] {
            for (int i = 0; i < 2000; ++i) {
                {
                    const SectionTurns::Hold hold =
                        reversed ? shared->turns.Take(
                                       {TOPIC_SETTINGS_LAN_SET, TOPIC_SETTINGS_COMMON_SET})
                                 : shared->turns.Take(
                                       {TOPIC_SETTINGS_COMMON_SET, TOPIC_SETTINGS_LAN_SET});
                    std::this_thread::yield();
                }
                std::lock_guard<std::mutex> lock(shared->mutex);
                ++shared->taken;
                shared->moved.notify_all();
            }
            std::lock_guard<std::mutex> lock(shared->mutex);
            --shared->running;
            shared->moved.notify_all();
        }).detach();
    }
    // Locked out is no turn taken any more; a starved machine only makes the turns slow.
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (shared->running > 0) {
        const int before = shared->taken;
        ASSERT_TRUE(shared->moved.wait_for(lock, 20s, [&] {
            return shared->running == 0 || shared->taken != before;
        })) << "two callers hold one section each and wait for the other's";
    }
}

// A change whose verdict comes later keeps its section's turn after its thread went on: the turn
// is free again only once that hold goes, on whichever thread, and another section's is not held.
TEST(SectionTurnsTest, AHandedOffTurnIsFreeOnlyOnceItsHoldGoesOnAnyThread) {
    SectionTurns turns;
    auto kept = std::make_shared<SectionTurns::Hold>();
    std::thread([&] {
        const SectionTurns::Hold route = turns.Take({TOPIC_SETTINGS_PORTS_SET});
        SectionTurns::Hold setter = turns.Take({TOPIC_SETTINGS_PORTS_SET});
        turns.HandOff(setter);
        *kept = std::move(setter);
    }).join();
    std::promise<void> taken;
    std::thread next([&] {
        const SectionTurns::Hold hold = turns.Take({TOPIC_SETTINGS_PORTS_SET});
        taken.set_value();
    });
    { const SectionTurns::Hold other = turns.Take({TOPIC_SETTINGS_LAN_SET}); }
    std::thread([kept] { kept->Release(); }).join();
    EXPECT_EQ(std::future_status::ready, taken.get_future().wait_for(60s));
    next.join();
}

// The program's stop ends a wait for a turn held by a change still to be answered: the hold comes
// back not held, and a section taken before the busy one is given back.
TEST(SectionTurnsTest, TheStopEndsAWaitForATurnAndGivesBackWhatItTook) {
    const TopicId first = std::min(TOPIC_SETTINGS_PORTS_SET, TOPIC_SETTINGS_LAN_SET);
    const TopicId busy = std::max(TOPIC_SETTINGS_PORTS_SET, TOPIC_SETTINGS_LAN_SET);
    SectionTurns turns;
    auto kept = std::make_shared<SectionTurns::Hold>();
    std::thread([&] {
        *kept = turns.Take({busy});
        turns.HandOff(*kept);
    }).join();
    std::promise<std::pair<bool, bool>> ended;
    std::thread waiter([&] {
        // Noted on the request's own leave, which its route's answer reads.
        auto leave = std::make_shared<StopSignal::Leave>();
        const StopSignal::LeaveScope scope(leave);
        const SectionTurns::Hold hold = turns.Take({first, busy});
        ended.set_value({hold.Held(), leave->EndedAWait()});
    });
    StopSignal::Raise();
    auto result = ended.get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(60s));
    waiter.join();
    StopSignal::Reset();
    EXPECT_EQ(std::make_pair(false, true), result.get());
    EXPECT_TRUE(turns.TryTake({first}).Held());
    kept->Release();
    EXPECT_TRUE(turns.TryTake({busy}).Held());
}

// A change that would wait for a busy turn takes its place in line instead of a thread: it runs,
// holding the turn, on the thread that gives the turn back, in line order with takers that sleep;
// one that leaves the line never runs.
TEST(SectionTurnsTest, ARestWaitsInLineAndRunsOnTheThreadThatGivesTheTurnBack) {
    SectionTurns turns;
    std::mutex mutex;
    std::vector<std::string> order;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(what);
    };
    SectionTurns::Hold first = turns.Take({TOPIC_SETTINGS_PORTS_SET});
    std::thread::id ranOn;
    auto queue = [&](const std::string& name, SectionTurns::Queued* place = nullptr) {
        SectionTurns::Hold hold;
        std::thread([&] {
            hold = turns.TakeOrQueue(TOPIC_SETTINGS_PORTS_SET, [&](const SectionTurns::Queued& q) {
                if (place != nullptr) {
                    *place = q;
                }
                return [&, name](SectionTurns::Hold held) {
                    EXPECT_TRUE(held.Held());
                    if (name == "rest 1") {
                        ranOn = std::this_thread::get_id();
                    }
                    note(name);
                };
            });
        }).join();
        EXPECT_FALSE(hold.Held()) << name << " took a busy turn";
    };
    queue("rest 1");
    std::promise<void> sleeperInLine;
    std::thread sleeper([&] {
        sleeperInLine.set_value();
        const SectionTurns::Hold hold = turns.Take({TOPIC_SETTINGS_PORTS_SET});
        note("sleeper");
    });
    sleeperInLine.get_future().wait();
    // The sleeper is in line once a rest queued now finds two before it (this one leaves again).
    ASSERT_TRUE(test_support::WaitUntil(
        [&] {
            SectionTurns::Queued probe;
            queue("probe", &probe);
            EXPECT_TRUE(turns.Withdraw(TOPIC_SETTINGS_PORTS_SET, probe.place));
            return probe.ahead == 2;
        },
        60000));
    SectionTurns::Queued withdrawn;
    queue("withdrawn", &withdrawn);
    EXPECT_EQ(2u, withdrawn.ahead);
    queue("rest 2");
    EXPECT_TRUE(turns.Withdraw(TOPIC_SETTINGS_PORTS_SET, withdrawn.place));
    first.Release();
    sleeper.join();
    // The last rest ran on the sleeper's thread as it gave the turn back; the turn is free after.
    { const SectionTurns::Hold free = turns.Take({TOPIC_SETTINGS_PORTS_SET}); }
    EXPECT_EQ((std::vector<std::string>{"rest 1", "sleeper", "rest 2"}), order);
    EXPECT_EQ(std::this_thread::get_id(), ranOn);
    EXPECT_FALSE(turns.Withdraw(TOPIC_SETTINGS_PORTS_SET, withdrawn.place));
}

// Rests that give the turn back at once pass it down the line one after another on the giving
// thread, never one inside another: a long line does not grow the stack.
TEST(SectionTurnsTest, ALongLineOfRestsRunsOneAfterAnother) {
    SectionTurns turns;
    SectionTurns::Hold first = turns.Take({TOPIC_SETTINGS_LAN_SET});
    constexpr int kRests = 20000;
    int ran = 0;
    int depth = 0;
    int deepest = 0;
    std::thread([&] {
        for (int i = 0; i < kRests; ++i) {
            const SectionTurns::Hold hold =
                turns.TakeOrQueue(TOPIC_SETTINGS_LAN_SET, [&](const SectionTurns::Queued&) {
                    return [&](SectionTurns::Hold held) {
                        deepest = std::max(deepest, ++depth);
                        ++ran;
                        held.Release();
                        --depth;
                    };
                });
        }
    }).join();
    first.Release();
    EXPECT_EQ(kRests, ran);
    EXPECT_EQ(1, deepest);
    { const SectionTurns::Hold free = turns.Take({TOPIC_SETTINGS_LAN_SET}); }
}

// A client and a scripted peer on a test broker.
class RequestTurnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
    }
    // Connects the peer and then the client's connection, once the client joined it.
    void Connect(const std::vector<TopicId>& peerTopics) {
        peer_ = std::make_unique<BrokerPeer>(peerTopics);
        ASSERT_TRUE(peer_->Start());
        connection_->Start("Quenta");
        ASSERT_TRUE(WaitConnected(*connection_));
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<BrokerPeer> peer_;
};

TEST_F(RequestTurnsTest, DirectoryLookupsAskedAtOnceEachGetTheirOwnAnswer) {
    // The intercom answers each lookup a moment later with the apartment it was asked for: the
    // answers of lookups asked together arrive while all of them wait on the one slot.
    AliasesClient client(connection_);
    Connect({TOPIC_ALIASES_FILTER_ALIAS});
    auto intercom =
        peer_->Run([](BrokerPeer& peer, const std::string&, const std::string& payload) {
            std::string value;
            RequestParams(payload).GetString("filterValue", value);
            std::this_thread::sleep_for(20ms);
            peer.Publish(TOPIC_ALIASES_LIST_FILTERED,
                         R"({"list":[{"k":")" + value +
                             R"(","v":"1","ct":0,"uc":"","akc":"","os":1,"dtuc":0}]})");
        });
    for (int round = 0; round < 3; ++round) {
        const std::vector<std::string> found = AskAtOnce<std::string>(4, [&](int asker) {
            const AliasesClient::ItemsLookup items =
                client.FilterAliases(std::to_string(round * 10 + asker), AliasFilter::Alias);
            std::string key = items.answered ? "" : "(no answer)";
            if (items.size() == 1) {
                items[0].GetString("k", key);
            }
            return key;
        });
        for (int asker = 0; asker < 4; ++asker) {
            EXPECT_EQ(std::to_string(round * 10 + asker), found[asker]) << "round " << round;
        }
    }
}

TEST_F(RequestTurnsTest, SystemLogsAskedAtOnceEachGetTheirOwnChunks) {
    // The log service answers a transfer in pieces named after its filter, then its closing text.
    LogsClientWaits waits;
    waits.firstChunkMs = 5000;
    waits.nextChunkMs = 300;
    LogsClient client(connection_, waits);
    Connect({TOPIC_LOGS_MESSAGE_RETRIEVE});
    auto service = peer_->Run([](BrokerPeer& peer, const std::string&, const std::string& payload) {
        std::string filter;
        RequestParams(payload).GetString("filter", filter);
        for (const char* piece : {":1\n", ":2\n"}) {
            peer.Publish(TOPIC_LOGS_MESSAGE, filter + piece);
            std::this_thread::sleep_for(10ms);
        }
        peer.Publish(TOPIC_LOGS_MESSAGE, LogsClient::kClosingText);
    });
    const std::vector<std::string> logs = AskAtOnce<std::string>(
        3, [&](int asker) { return client.RetrieveMessageLog("", "f" + std::to_string(asker)); });
    for (int asker = 0; asker < 3; ++asker) {
        const std::string filter = "f" + std::to_string(asker);
        EXPECT_EQ(filter + ":1\n" + filter + ":2\n" + LogsClient::kClosingText, logs[asker]);
    }
}

// The settings cache with a short account verdict wait.
class QuickAccountsCache : public SettingsCache {
public:
    explicit QuickAccountsCache(std::shared_ptr<MqttConnection> connection)
        : SettingsCache(std::move(connection), nullptr, nullptr) {
        SetAccountVerdictWaitMs(5000);
    }
};

TEST_F(RequestTurnsTest, AccountsAddedAtOnceEachGetTheirVerdict) {
    // The accounts service: an add joins its list, a list request is answered with the list.
    std::mutex mutex;
    std::vector<std::string> names = {"admin"};
    QuickAccountsCache cache(connection_);
    Connect({TOPIC_USERS_ADD, TOPIC_USERS_LIST_RETRIEVE});
    auto service =
        peer_->Run([&](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
            std::lock_guard<std::mutex> lock(mutex);
            if (topic == Topic(TOPIC_USERS_ADD)) {
                std::string name;
                RequestParams(payload).GetString("name", name);
                names.push_back(name);
                return;
            }
            std::string list;
            for (const std::string& name : names) {
                list += (list.empty() ? "" : ",");
                list += R"({"name":")" + name + R"(","password":"****","role":)" +
                        (name == "admin" ? "255" : "40") + R"(,"rights":0})";
            }
            peer.Publish(TOPIC_USERS_LIST, "[" + list + "]");
        });
    const std::vector<SettingsVerdict::Kind> verdicts =
        AskAtOnce<SettingsVerdict::Kind>(3, [&](int asker) {
            ApiUserAccount account;
            account.name = "user" + std::to_string(asker);
            account.password = "secret12";
            account.role = 40;
            return cache.AddUser(account).kind;
        });
    for (int asker = 0; asker < 3; ++asker) {
        EXPECT_EQ(SettingsVerdict::kTaken, verdicts[asker]) << "user" << asker;
    }
}

}  // namespace
