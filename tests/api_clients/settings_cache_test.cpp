// The settings cache's account list: parsing, what reaches the owner and the log, garbage on the
// topic, and the request over a real broker.
#include "api/clients/SettingsCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Names(const ApiUserList& users) {
    std::vector<std::string> names;
    for (const ApiUserAccount& user : users) {
        names.push_back(user.name + "/" + std::to_string(user.role) + "/" +
                        std::to_string(user.rights) + "/" + user.password);
    }
    return names;
}

// What the owner's callback received, in order.
class ListRecorder {
public:
    SettingsCache::UserListCallback Callback() {
        return [this](const ApiUserList& users) {
            std::lock_guard<std::mutex> lock(mutex_);
            lists_.push_back(users);
            changed_.notify_all();
        };
    }
    bool WaitFor(size_t count, std::chrono::milliseconds within = 60s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return lists_.size() >= count; });
    }
    std::vector<ApiUserList> Lists() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lists_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ApiUserList> lists_;
};

void Deliver(SettingsCache& cache, const std::string& topic, const std::string& payload) {
    cache.OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
}

TEST(ParseUserList, KeepsOnlyWholeAccountsInOrder) {
    const struct {
        const char* text;
        std::vector<std::string> accounts;
    } cases[] = {
        {R"([{"name":"api","role":40,"rights":0},{"name":"op","role":100},)"
         R"({"name":"cu","role":50,"rights":4294967295}])",
         {"api/40/0/", "cu/50/4294967295/"}},
        // The password never comes from the list, masked or not.
        {R"([{"name":"a","role":255,"rights":3,"password":"plain"}])", {"a/255/3/"}},
        {R"([{"name":"a","role":"40","rights":0},{"name":7,"role":40,"rights":0},)"
         R"({"name":"b","role":40,"rights":-1},{"name":"c","role":4.5,"rights":0},)"
         R"({"name":"d","role":40,"rights":0}])",
         {"d/40/0/"}},
        {R"([1,"x",null,[{"name":"n","role":40,"rights":0}],{"name":"e","role":-1,"rights":0}])",
         {"e/-1/0/"}},
        {R"({"name":"api","role":40,"rights":0})", {}},
        {"[]", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.accounts, Names(ParseUserList(c.text)));
    }
}

class SettingsCacheTest : public ::testing::Test {
protected:
    ScratchRoot root_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    ListRecorder recorder_;
};

TEST_F(SettingsCacheTest, UserListReachesOwnerLogAndSlotWithPasswordsMasked) {
    SettingsCache cache(connection_, nullptr, recorder_.Callback());
    EXPECT_TRUE(cache.HasTopic("users/list"));
    EXPECT_FALSE(cache.HasTopic("users/list/rtsp"));

    LogCapture log;
    const std::string masked = R"([{"name":"api","role":40,"rights":0,"password":"****"}])";
    Deliver(cache, "users/list", masked);
    // A publisher that does not mask: the password stays out of the log, numbers stay as sent.
    Deliver(cache, "users/list",
            R"([ {"name":"op", "password":"hunter2", "role":1e2, "rights":0},)"
            R"( {"name":"x","password":{"password":"inner"},"role":40,"rights":0} ])");
    Deliver(cache, "users/list/rtsp", R"([{"name":"zz","role":40,"rights":0}])");

    const std::vector<std::string> expected = {
        "[I] received user list: " + masked,
        R"([I] received user list: [{"name":"op","password":"****","role":1e2,"rights":0},)"
        R"({"name":"x","password":{"password":"****"},"role":40,"rights":0}])",
    };
    EXPECT_EQ(expected, log.Lines());
    ASSERT_TRUE(recorder_.WaitFor(2, 0ms));
    auto lists = recorder_.Lists();
    ASSERT_EQ(2u, lists.size());
    EXPECT_EQ(std::vector<std::string>{"api/40/0/"}, Names(lists[0]));
    EXPECT_EQ(std::vector<std::string>{"x/40/0/"}, Names(lists[1]));

    // A list that came before a request is no answer to it: with nobody answering, no list.
    EXPECT_TRUE(cache.RequestUserList().empty());
}

TEST_F(SettingsCacheTest, GarbageOnTheListTopicIsRefusedAndTheLastListStays) {
    SettingsCache cache(connection_, nullptr, recorder_.Callback());
    const std::string good = R"([{"name":"api","role":40,"rights":0}])";
    Deliver(cache, "users/list", good);
    const std::string deep(100000, '[');
    const char withNul[] = "[{\"name\":\"a\",\0\"role\":40,\"rights\":0}]";
    const std::vector<std::string> payloads = {
        "",
        "not json",
        "{",
        "null",
        "123",
        "{}",
        R"({"a":1})",
        "[",
        "[{\"name\":\"a\",\"password\":\"hunter2\"",
        "not json, password: hunter2",
        "[{\"name\":\"a\",\"role\":40,\"rights\":0}] trailing",
        R"([{"name":"a","password":"hunter2"}])",
        "[1,2]",
        std::string(withNul, sizeof withNul - 1),
        "\xff\xfe[{\"name\":\"\xc3\x28\",\"role\":40,\"rights\":0}",
        deep,
        deep + std::string(100000, ']'),
        std::string(70000, 'x'),
    };
    LogCapture log;
    for (const std::string& payload : payloads) {
        Deliver(cache, "users/list", payload);
    }
    // Only the good list reached the owner.
    ASSERT_TRUE(recorder_.WaitFor(1, 0ms));
    EXPECT_EQ(1u, recorder_.Lists().size());
    EXPECT_EQ(std::vector<std::string>{"api/40/0/"}, Names(recorder_.Lists().back()));
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(2 * payloads.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 2 == 0) {
            EXPECT_EQ(0u, lines[i].rfind("[I] received user list: ", 0)) << lines[i].substr(0, 80);
        } else {
            EXPECT_EQ("[E] user list refused: not an account list", lines[i]);
        }
        EXPECT_EQ(std::string::npos, lines[i].find("hunter2")) << lines[i];
    }

    // An empty array is a list.
    Deliver(cache, "users/list", "[]");
    ASSERT_TRUE(recorder_.WaitFor(2, 0ms));
    EXPECT_TRUE(recorder_.Lists().back().empty());
}

TEST_F(SettingsCacheTest, RequestWaitsOnlyWhenTheConnectionCanStillAsk) {
    // Nothing listens on the port: the request never goes out. Before the connection is started
    // nobody can answer it, so it must not wait; once started, the connection asks at its
    // connect, so a list that comes meanwhile answers it. Lists keep coming in from the callback
    // side: a request that waited takes one.
    BrokerPortEnv port(PickFreePort());
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "started" : "not started");
        auto connection = std::make_shared<MqttConnection>();
        SettingsCache cache(connection, nullptr, recorder_.Callback());
        if (started) {
            connection->Start("Quenta");
        }
        std::atomic<bool> returned{false};
        ApiUserList users;
        std::thread asker([&] {
            users = cache.RequestUserList();
            returned = true;
        });
        while (!returned) {
            Deliver(cache, "users/list", R"([{"name":"api","role":40,"rights":0}])");
            std::this_thread::yield();
        }
        asker.join();
        EXPECT_EQ(started ? std::vector<std::string>{"api/40/0/"} : std::vector<std::string>{},
                  Names(users));
    }
}

class SettingsCacheBrokerTest : public SettingsCacheTest {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.Start()); }

    TestBroker broker_;
};

TEST_F(SettingsCacheBrokerTest, EachConnectionAsksForTheListAndTakesTheRetainedOne) {
    const std::string list = R"([{"name":"api","role":40,"rights":0,"password":"****"}])";
    ASSERT_TRUE(broker_.Publish("users/list", list, true));
    TestSubscriber requests(broker_.Port(), {"users/list/retrieve"});
    ASSERT_TRUE(requests.Start());

    BrokerPortEnv port(broker_.Port());
    SettingsCache cache(connection_, nullptr, recorder_.Callback());
    const time_t before = time(nullptr);
    connection_->Start("Quenta");
    ASSERT_TRUE(requests.WaitFor(1));
    const std::string asked = requests.Messages()[0].payload;
    const long long when = std::stoll(asked);
    EXPECT_EQ(std::to_string(when), asked);
    EXPECT_GE(when, static_cast<long long>(before));
    EXPECT_LE(when, static_cast<long long>(time(nullptr)));
    // The retained list comes in after the request gave up on the callback thread.
    ASSERT_TRUE(recorder_.WaitFor(1));
    EXPECT_EQ(std::vector<std::string>{"api/40/0/"}, Names(recorder_.Lists()[0]));

    // Every reconnection asks again.
    broker_.Stop();
    ASSERT_TRUE(broker_.Start());
    TestSubscriber again(broker_.Port(), {"users/list/retrieve"});
    ASSERT_TRUE(again.Start());
    ASSERT_TRUE(again.WaitFor(1, 60000));
}

TEST_F(SettingsCacheBrokerTest, RequestWaitsForTheAnswerOrGivesUpEmpty) {
    TestSubscriber requests(broker_.Port(), {"users/list/retrieve"});
    ASSERT_TRUE(requests.Start());
    BrokerPortEnv port(broker_.Port());
    SettingsCache cache(connection_, nullptr, recorder_.Callback());
    connection_->Start("Quenta");
    // The connection's own request is the first one; its wait ends unanswered.
    ASSERT_TRUE(requests.WaitFor(1));
    std::this_thread::sleep_for(1200ms);

    // A list from another program, or one that answers no request of this cache's, is no answer;
    // the accounts service's answer to the request is.
    AnsweringPeer accounts({"users/list/retrieve"});
    accounts.AnswerOnly("users/list/retrieve", 1,
                        {{"users/list", R"([{"name":"op","role":100,"rights":7}])"}});
    ASSERT_TRUE(accounts.Start());
    auto answered = std::async(std::launch::async, [&] { return cache.RequestUserList(); });
    ASSERT_TRUE(requests.WaitFor(2));
    ASSERT_TRUE(broker_.Publish("users/list", R"([{"name":"x","role":100,"rights":7}])"));
    EXPECT_EQ(std::vector<std::string>{"op/100/7/"}, Names(answered.get()));

    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(cache.RequestUserList().empty());
    auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(waited, 900ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(requests.WaitFor(3));
}

}  // namespace
