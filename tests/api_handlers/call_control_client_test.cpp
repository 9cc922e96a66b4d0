// The call control client against a real broker: the dial and cancel requests as the intercom
// receives them, the outcome taken from the call events a scripted intercom publishes, and the
// conversation state the settings routes consult.
#include "api/clients/CallControlClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Short: no test here waits for an end's answer that comes late.
constexpr int32_t kCancelWaitMs = 1500;

void Deliver(CallControlClient& client, const std::string& payload) {
    client.OnMessage("events/call", payload.c_str(), static_cast<int>(payload.size()));
}

TEST(CallControlStateTest, OnlyTheIdleStatesMeanNoConversation) {
    auto connection = std::make_shared<MqttConnection>();
    CallControlClient client(connection);
    EXPECT_FALSE(client.IsCallActive());
    const struct {
        const char* payload;
        bool active;
    } cases[] = {
        {R"({"state":3})", true},
        {R"({"state":0})", false},
        {R"({"state":10})", true},
        {R"({"state":1})", false},
        {R"({"state":7})", true},
        {R"({"state":2})", false},
        {R"({"state":15})", true},
        {R"({"state":11})", false},
        {R"({"state":-1})", true},
        {R"({"state":12})", false},
        {R"({"state":4})", true},
        {R"({"state":13})", false},
        {R"({"state":9})", true},
        {R"({"state":14})", false},
        // Nothing readable leaves the last state as it was.
        {R"({"state":"3"})", false},
        {"garbage", false},
        {R"({"state":8})", true},
        {R"({"call":0})", true},
        {R"({"state":2.5})", true},
        // Another topic is not a call event.
        {nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload == nullptr ? "other topic" : c.payload);
        if (c.payload == nullptr) {
            const char zero[] = R"({"state":0})";
            client.OnMessage("events/device", zero, static_cast<int>(sizeof zero - 1));
        } else {
            Deliver(client, c.payload);
        }
        EXPECT_EQ(c.active, client.IsCallActive());
    }
}

class CallControlClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        requests_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"controls/sip/#", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(requests_->Start());
        client_ = std::make_unique<CallControlClient>(connection_, kCancelWaitMs);
        connection_->Start("Quenta");
        // Subscribed once a call event gets through.
        const auto limit = Clock::now() + 60s;
        while (!client_->IsCallActive() && Clock::now() < limit) {
            ASSERT_TRUE(broker_.Publish("events/call", R"({"state":3})"));
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(client_->IsCallActive());
        ASSERT_TRUE(broker_.Publish("events/call", R"({"state":0})"));
        while (client_->IsCallActive() && Clock::now() < limit) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(client_->IsCallActive());
    }
    void TearDown() override { client_.reset(); }

    // Dials, and once the request reached the intercom publishes its events in order.
    int Dial(const std::string& number, const std::vector<std::string>& events) {
        const size_t before = requests_->Messages().size();
        auto result = std::async(std::launch::async, [&] { return client_->DialAlias(number); });
        EXPECT_TRUE(requests_->WaitFor(before + 1));
        TestMessage request = requests_->Messages().back();
        EXPECT_EQ("controls/sip/dial/alias", request.topic);
        EXPECT_EQ(number, request.payload);
        for (const std::string& event : events) {
            EXPECT_TRUE(broker_.Publish("events/call", event));
        }
        return result.get();
    }

    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> requests_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<CallControlClient> client_;
};

TEST_F(CallControlClientTest, TheNextCallEventAfterTheDiallingStateIsTheOutcome) {
    const struct {
        std::vector<std::string> events;
        int result;
    } cases[] = {
        {{R"({"state":1})", R"({"state":12})"}, CallControlClient::kDialNotFound},
        {{R"({"state":11,"number":"555"})"}, CallControlClient::kDialRefused},
        {{R"({"state":10})"}, CallControlClient::kDialBlocked},
        {{R"({"state":13})"}, CallControlClient::kDialStarted},
        {{R"({"state":1})", R"({"state":3})"}, CallControlClient::kDialStarted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.events.back());
        EXPECT_EQ(c.result, Dial("555", c.events));
    }
    // The event of the last dial is the conversation state.
    EXPECT_TRUE(client_->IsCallActive());
}

TEST_F(CallControlClientTest, AnEventOfAnEarlierCallIsNoAnswerAndTextStatesAreNone) {
    // An event that came before the dial is forgotten when the dial starts.
    ASSERT_TRUE(broker_.Publish("events/call", R"({"state":12})"));
    std::this_thread::sleep_for(200ms);
    const auto begin = Clock::now();
    EXPECT_EQ(CallControlClient::kDialNoAnswer, Dial("*100#", {R"({"state":"7"})", "{}"}));
    const auto waited = Clock::now() - begin;
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 9s);
}

// An end counts once the intercom answers it on the call events; an event that is not its answer
// (another call's, another program's) is not, and silence is no verdict.
TEST_F(CallControlClientTest, CancelAsksOnceWithItsReasonAndCountsOnTheIntercomsAnswer) {
    auto silent = std::async(std::launch::async, [&] { return client_->CancelCall(); });
    ASSERT_TRUE(requests_->WaitFor(1));
    ASSERT_TRUE(broker_.Publish("events/call", R"({"state":2})"));
    EXPECT_EQ(SettingsVerdict::kNoVerdict, silent.get().kind);
    ASSERT_TRUE(test_support::SettleThrough(*connection_, *requests_));
    const std::vector<TestMessage> sent = requests_->Messages();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("controls/sip/cancel/alias", sent[0].topic);
    EXPECT_EQ(R"({"reason":39})", sent[0].payload);

    AnsweringPeer intercom({"controls/sip/cancel/alias"});
    intercom.Answer("controls/sip/cancel/alias",
                    {{"events/call", R"({"state":14,"type":0,"reason":29})"},
                     {"events/call", R"({"state":2})"}});
    ASSERT_TRUE(intercom.Start(0, "ZorIntercomeV1"));
    EXPECT_EQ(SettingsVerdict::kTaken, client_->CancelCall().kind);
}

}  // namespace
