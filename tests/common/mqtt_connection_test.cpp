/*
 * Runs the connection against a real broker and checks who gets which message, what is refused,
 * and how it behaves across restarts, a raised stop and services that leave. The recording
 * handlers register in their constructor and unregister in their destructor; messages reach them
 * through callbacks, and the test thread waits on a condition variable until enough have come. In
 * the broker tests the port is set before the connection starts, and the connection is declared
 * before its services so that it outlives them. Absence is mostly shown by order: a later message
 * arrives, and nothing unwanted stands before it.
 */
#include "common/runtime/MqttConnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttHandler.h"
#include "common/runtime/StopSignal.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;

// A service that records what the connection hands it.
class RecordingService : public MqttHandler {
public:
    // Registration comes last because the connection may already be running, and a message could
    // then arrive as soon as the handler is added. By that time the topics must be complete.
    RecordingService(MqttConnection* connection, std::vector<TopicId> topics,
                     std::vector<const char*> filters = {})
        : connection_(connection) {
        for (TopicId id : topics) {
            topics_.insert(Topic(id));
        }
        for (const char* filter : filters) {
            topics_.insert(filter);
        }
        connection_->AddHandler(this);
    }
    // Unregistering in the destructor's body takes the service off the connection before the mutex
    // and the message list used by the callbacks are destroyed.
    ~RecordingService() override { connection_->RemoveHandler(this); }

    // Another service this one takes off the connection when its next message comes.
    void RemoveOnMessage(MqttHandler* other) {
        std::lock_guard<std::mutex> lock(mutex_);
        removes_ = other;
    }

    // Handles a pending removal first and records the message afterwards, so a service that was
    // taken off before its turn keeps an empty list.
    int OnMessage(const char* topic, const char* payload, int length) override {
        MqttHandler* removes = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The swap empties the request, so the removal happens for one message only. It also
            // lets the call to the connection run after the mutex is released, so that this
            // service holds no lock of its own while it calls out.
            std::swap(removes, removes_);
        }
        if (removes != nullptr) {
            connection_->RemoveHandler(removes);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.push_back(std::string(topic) + "=" + std::string(payload, length));
        // The payload must be readable one byte past its length and end in a zero there, so that
        // handlers may treat it as a C string.
        EXPECT_EQ(payload[length], '\0');
        changed_.notify_all();
        return 1;
    }
    void OnConnected() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++connected_;
        changed_.notify_all();
    }
    void OnDisconnected() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++disconnected_;
        changed_.notify_all();
    }

    // The counts only grow and are never reset. After a reconnect a test therefore waits for 2,
    // not for another 1, and a count already reached returns at once.
    bool WaitConnected(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return connected_ >= count; });
    }
    bool WaitDisconnected(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return disconnected_ >= count; });
    }
    // Generous: a message of a few MB takes seconds on a busy machine under the sanitizers.
    bool WaitMessages(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] { return messages_.size() >= count; });
    }
    // Returns a copy, so the test can compare it while further messages are still being recorded.
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(mutex_);
        return messages_;
    }

private:
    MqttConnection* connection_;
    MqttHandler* removes_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> messages_;
    int connected_ = 0;
    int disconnected_ = 0;
};

// Starts a fresh broker for each test. The port is not handed on here: each test does that itself
// before it starts a connection.
class MqttConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(broker_.Start()); }

    ScratchRoot root_;
    LogCapture log_;
    TestBroker broker_;
};

// Two services with two topics each share one, so 2 + 2 - 1 = 3 remain, and a service without
// topics adds nothing. The connection is never started, as collecting the topics needs no broker.
TEST(MqttConnectionTopics, UnionHoldsEachCatalogueEntryOnce) {
    MqttConnection connection;
    RecordingService a(&connection, {TOPIC_SETTINGS_SIP_SET, TOPIC_EVENTS_CALL});
    RecordingService b(&connection, {TOPIC_EVENTS_CALL, TOPIC_SETTINGS_SIP_GET});
    RecordingService none(&connection, {});
    std::set<MqttHandler*> handlers = {&a, &b, &none};
    std::vector<const char*> topics = MqttConnection::CollectTopics(handlers);
    // The size is checked on the vector first, because the set built next would hide a topic
    // listed twice.
    ASSERT_EQ(topics.size(), 3u);
    std::set<std::string> texts(topics.begin(), topics.end());
    EXPECT_EQ(texts,
              (std::set<std::string>{"settings/sip/set", "events/call", "settings/sip/get"}));
}

TEST(MqttConnectionTopics, FiltersMatchAsTheBrokerDoes) {
    // A plus sign stands for exactly one level, which may be empty: settings/+ takes "settings/",
    // but settings/+/set takes neither settings/set nor settings/a/b/set. A hash takes all
    // remaining levels and also the parent, so settings/# matches plain "settings". A wildcard in
    // first place does not match topics that begin with a dollar sign.
    const struct {
        const char* filter;
        const char* topic;
        bool matches;
    } cases[] = {
        {"settings/+/set", "settings/sip/set", true},
        {"settings/+/set", "settings/sip/get", false},
        {"settings/+/set", "settings/set", false},
        {"settings/+/set", "settings/a/b/set", false},
        {"settings/#", "settings/sip/set", true},
        {"settings/#", "settings", true},
        {"settings/#", "settingsx/sip", false},
        {"settings/+", "settings/", true},
        {"+/+", "a/b", true},
        {"+", "a/b", false},
        {"#", "a/b/c", true},
        {"#", "$SYS/broker/uptime", false},
        {"settings/+/#", "settings/sip", true},
        {"settings/sip/set", "settings/sip/set", false},  // no wildcard: plain text equality
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.matches, MqttHandler::TopicMatches(c.filter, c.topic))
            << c.filter << " " << c.topic;
    }
}

TEST(MqttConnectionStart, EmptyAccountConnectsNothing) {
    MqttConnection connection;
    connection.Start("");
    // A connection that is never attempted gives no event to wait for, so the test allows it some
    // time before it looks.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(connection.IsConnected());
}

TEST_F(MqttConnectionTest, DeliversToOwnersOnlyAndSurvivesBrokerRestart) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection connection;
    RecordingService a(&connection, {TOPIC_SETTINGS_SIP_SET, TOPIC_EVENTS_CALL});
    RecordingService b(&connection, {TOPIC_EVENTS_CALL});
    // Owns no topics, yet must still be told about every connect and disconnect.
    RecordingService quiet(&connection, {});
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsSubscribed());
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(a.WaitConnected(1));
    ASSERT_TRUE(quiet.WaitConnected(1));
    EXPECT_TRUE(connection.IsConnected());
    EXPECT_TRUE(log_.WaitFor("[I] OnConnect"));
    // Once the broker has acknowledged the subscription, nothing published is missed.
    ASSERT_TRUE(test_support::WaitSubscribed(connection));

    ASSERT_TRUE(broker_.Publish("events/call", "both"));
    ASSERT_TRUE(broker_.Publish("settings/sip/set", "only-a"));
    // Nobody here owns this topic, so it must show up in neither list.
    ASSERT_TRUE(broker_.Publish("settings/sip/get", "nobody"));
    // A later message to both is the barrier: the connection hands messages on in order.
    ASSERT_TRUE(broker_.Publish("events/call", "later"));
    ASSERT_TRUE(a.WaitMessages(3));
    ASSERT_TRUE(b.WaitMessages(2));
    EXPECT_EQ(a.Messages(), (std::vector<std::string>{"events/call=both", "settings/sip/set=only-a",
                                                      "events/call=later"}));
    EXPECT_EQ(b.Messages(), (std::vector<std::string>{"events/call=both", "events/call=later"}));
    EXPECT_TRUE(quiet.Messages().empty());

    // The connection comes back by itself, subscribes again and tells every service again.
    broker_.Stop();
    // Waiting for the loss first makes sure that the second connect counted below belongs to the
    // restarted broker.
    ASSERT_TRUE(a.WaitDisconnected(1));
    ASSERT_TRUE(quiet.WaitDisconnected(1));
    EXPECT_FALSE(connection.IsConnected());
    EXPECT_FALSE(connection.IsSubscribed());
    // The port was handed over once, at the top of the test, so the broker has to come back on the
    // same one to be found again.
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(a.WaitConnected(2));
    ASSERT_TRUE(b.WaitConnected(2));
    ASSERT_TRUE(quiet.WaitConnected(2));
    // Being connected is not enough: the new subscription must be acknowledged too, or the next
    // message could pass before it is in place.
    ASSERT_TRUE(test_support::WaitSubscribed(connection));
    ASSERT_TRUE(broker_.Publish("events/call", "again"));
    ASSERT_TRUE(b.WaitMessages(3));
    EXPECT_EQ(b.Messages().back(), "events/call=again");
}

// The connection publishes to topics its own service owns, so each payload travels through the
// broker and comes back to be measured.
TEST_F(MqttConnectionTest, MessagesOverTheirTopicsLimitAreRefusedWithOneLine) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection connection;
    RecordingService service(&connection,
                             {TOPIC_SETTINGS_SIP_SET, TOPIC_IMAGE_UPLOAD, TOPIC_DEVICE_BACKUP_SET});
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(service.WaitConnected(1));
    const struct {
        const char* topic;
        int limit;
    } cases[] = {
        {"settings/sip/set", 128 * 1024},
        {"image/upload", 1024 * 1024},
        {"device/backup/set", 4 * 1024 * 1024},
    };
    size_t expected = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.limit, MessageSizeLimits::ForTopic(c.topic)) << c.topic;
        EXPECT_LE(MessageSizeLimits::Smallest(), c.limit) << c.topic;
        // For settings/sip/set the sizes are 131072, 131073 and 3. The publish must succeed for
        // all three, so the refusal shows only on the receiving side. The small message last
        // proves that a refusal does not disturb what follows.
        for (int size : {c.limit, c.limit + 1, 3}) {
            const std::string payload(static_cast<size_t>(size), '{');
            ASSERT_EQ(0, connection.PublishRaw(c.topic, 0, payload.data(), size, 1)) << c.topic;
        }
        expected += 2;
        // The message at the limit and the small one after it arrive; the one above never does.
        ASSERT_TRUE(service.WaitMessages(expected)) << c.topic;
        const std::vector<std::string> got = service.Messages();
        const std::string prefix = std::string(c.topic) + "=";
        // The recorded text is topic, equals sign and payload, for example 17 + 131072 = 131089
        // characters for settings/sip/set.
        EXPECT_EQ(prefix.size() + static_cast<size_t>(c.limit), got[expected - 2].size());
        EXPECT_EQ(prefix.size() + 3, got[expected - 1].size());
        EXPECT_EQ(prefix, got[expected - 1].substr(0, prefix.size()));
        // The small message came after the refused one, so the line about the refusal has been
        // written by now. It names the size that was sent, one above the limit.
        const std::vector<std::string> lines = log_.Lines();
        EXPECT_EQ(1, std::count(lines.begin(), lines.end(),
                                "[E] Message too large. Topic:" + std::string(c.topic) +
                                    ", size:" + std::to_string(c.limit + 1)))
            << c.topic;
    }
    // Three topics with two accepted messages each make 6; a refused message that had slipped
    // through would raise the count.
    EXPECT_EQ(expected, service.Messages().size());
    EXPECT_EQ(MessageSizeLimits::kDefault, MessageSizeLimits::ForTopic("no/such/topic"));
}

TEST_F(MqttConnectionTest, PublishesTextAndRawWithRetainFlag) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection connection;
    RecordingService service(&connection, {});
    connection.Start("Quenta");
    ASSERT_TRUE(service.WaitConnected(1));
    EXPECT_EQ(connection.Publish("settings/sip/get", "{\"a\":1}", 1), 0);
    // The length counts, not the end of the literal: 9 bytes cover "raw-bytes" and leave out the
    // rest.
    EXPECT_EQ(connection.PublishRaw("events/syslog", 0, "raw-bytes-and-more", 9, 0), 0);

    // Subscribes only after the publish, so the broker can deliver the message only because it was
    // retained.
    TestSubscriber late(broker_.Port(), {"settings/sip/get"});
    ASSERT_TRUE(late.Start());
    ASSERT_TRUE(late.WaitFor(1));
    EXPECT_EQ(late.Messages()[0].payload, "{\"a\":1}");
    EXPECT_TRUE(late.Messages()[0].retained);
}

TEST_F(MqttConnectionTest, RetriesWhileNoBrokerListensAndConnectsOnceItDoes) {
    BrokerPortEnv port(broker_.Port());
    // Stopped only after its port has been read, so the connection is pointed at a port where the
    // broker will listen later.
    broker_.Stop();
    MqttConnection connection;
    RecordingService service(&connection, {TOPIC_EVENTS_CALL});
    connection.Start("Marlisk");
    // The first retry comes after 500 ms; a busy machine may take longer to get there.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The broker may start only after this line was logged; otherwise the first attempt could
    // succeed and no retry would be tested.
    while (!log_.Contains("[I] Reconnect to mqtt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(log_.WaitFor("[I] Reconnect to mqtt"));
    ASSERT_TRUE(broker_.Start());
    // 500 ms, close, 4000 ms, connect: well within the wait.
    ASSERT_TRUE(service.WaitConnected(1));
    ASSERT_TRUE(broker_.Publish("events/call", "x"));
    EXPECT_TRUE(service.WaitMessages(1));
}

// A filter takes every topic it matches, a service once per message however many of its topics
// match, and a service never gets a topic it does not own.
TEST_F(MqttConnectionTest, FiltersDeliverMatchingTopicsOncePerService) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection connection;
    RecordingService sets(&connection, {}, {"settings/+/set"});
    // The topic settings/sip/set matches all three entries of this service, the exact one and both
    // filters, but must be delivered once.
    RecordingService overlap(&connection, {TOPIC_SETTINGS_SIP_SET}, {"settings/#", "+/sip/set"});
    RecordingService exact(&connection, {TOPIC_SETTINGS_SIP_GET});
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(sets.WaitConnected(1));
    ASSERT_TRUE(overlap.WaitConnected(1));
    ASSERT_TRUE(exact.WaitConnected(1));

    ASSERT_TRUE(broker_.Publish("settings/sip/set", "1"));
    ASSERT_TRUE(broker_.Publish("settings/sip/get", "2"));
    ASSERT_TRUE(broker_.Publish("settings/osd/set", "3"));
    ASSERT_TRUE(sets.WaitMessages(2));
    ASSERT_TRUE(overlap.WaitMessages(3));
    ASSERT_TRUE(exact.WaitMessages(1));
    // The last publication, on a topic only "overlap" takes: everything before it is in.
    ASSERT_TRUE(broker_.Publish("settings/time/get", "4"));
    ASSERT_TRUE(overlap.WaitMessages(4));
    EXPECT_EQ(sets.Messages(),
              (std::vector<std::string>{"settings/sip/set=1", "settings/osd/set=3"}));
    EXPECT_EQ(overlap.Messages(),
              (std::vector<std::string>{"settings/sip/set=1", "settings/sip/get=2",
                                        "settings/osd/set=3", "settings/time/get=4"}));
    EXPECT_EQ(exact.Messages(), (std::vector<std::string>{"settings/sip/get=2"}));
}

// A service that answers each request it takes while it handles it, and records the tag each
// message came with.
class TaggedService : public MqttHandler {
public:
    // Pass string literals or other text that outlives the service, since the answer topic is kept
    // as a pointer. A null answer topic makes a service that only records.
    TaggedService(MqttConnection* connection, const char* takes, const char* answers)
        : connection_(connection), answers_(answers) {
        topics_.insert(takes);
        connection_->AddHandler(this);
    }
    ~TaggedService() override { connection_->RemoveHandler(this); }

    int OnMessage(const char* topic, const char* payload, int length) override {
        if (answers_ != nullptr) {
            // The answer goes out before the message is recorded. Once Tags() shows a request, its
            // answer has therefore already been handed to the connection, and the order checked in
            // the tag test relies on this.
            connection_->Publish(answers_, "now", 0);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        tags_.emplace_back(std::string(topic) + "=" + std::string(payload, length),
                           MqttCurrentTag());
        changed_.notify_all();
        return 1;
    }
    // After 10 seconds it returns whatever has come, possibly fewer than asked for, so the caller
    // must check the size before it uses an index.
    std::vector<std::pair<std::string, MqttTag>> Tags(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, 10s, [&] { return tags_.size() >= count; });
        return tags_;
    }

private:
    MqttConnection* connection_;
    const char* answers_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, MqttTag>> tags_;
};

// A request's tag travels beside its payload: whatever the answering program publishes while it
// handles the request, or later under the request's tag, comes back with it; a publish without a
// tag carries none, and a program's own publishes outside any handler stay untagged.
TEST_F(MqttConnectionTest, AnswersCarryTheTagOfTheirRequest) {
    BrokerPortEnv port(broker_.Port());
    // Two connections play two programs: one asks, the other answers from inside its handler.
    MqttConnection asking;
    MqttConnection answering;
    TaggedService requester(&asking, "test/answer", nullptr);
    TaggedService keeper(&answering, "test/request", "test/answer");
    asking.Start("Quenta");
    answering.Start("ZorIntercomeV1");
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return asking.IsSubscribed() && answering.IsSubscribed(); }, 60000));

    // Zero means "no tag", so a new tag must differ from zero as well as from the one before.
    const MqttTag tag = MqttNewTag();
    const MqttTag other = MqttNewTag();
    EXPECT_NE(0u, tag);
    EXPECT_NE(tag, other);
    {
        // The tag applies only inside this block. The check after it sees 0 again, and so the
        // second request goes out untagged.
        const TagScope scope(tag);
        ASSERT_EQ(0, asking.Publish("test/request", "first", 0));
    }
    EXPECT_EQ(0u, MqttCurrentTag());
    ASSERT_EQ(0, asking.Publish("test/request", "second", 0));
    // Waiting for both requests here also means that both "now" answers were published, which
    // fixes "later" as the third message at the requester.
    const auto taken = keeper.Tags(2);
    ASSERT_EQ(2u, taken.size());
    EXPECT_EQ(std::make_pair(std::string("test/request=first"), tag), taken[0]);
    EXPECT_EQ(std::make_pair(std::string("test/request=second"), MqttTag{0}), taken[1]);
    // A result that comes later, from another thread, answers under the request's tag.
    std::thread([&] {
        const TagScope scope(other);
        answering.Publish("test/answer", "later", 0);
    }).join();
    using Tagged = std::pair<std::string, MqttTag>;
    EXPECT_EQ(requester.Tags(3),
              (std::vector<Tagged>{
                  {"test/answer=now", tag}, {"test/answer=now", 0}, {"test/answer=later", other}}));
}

// Once the program's stop is raised, nothing more leaves: a request queued behind one whose
// client was answered busy is never sent after all.
TEST_F(MqttConnectionTest, NothingIsPublishedAfterTheStop) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection sender;
    MqttConnection receiving;
    TaggedService receiver(&receiving, "test/after", nullptr);
    sender.Start("Quenta");
    receiving.Start("ZorIntercomeV1");
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return sender.IsSubscribed() && receiving.IsSubscribed(); }, 60000));
    ASSERT_EQ(0, sender.Publish("test/after", "before", 0));
    // The stop holds for the whole process, not for one connection. Both calls below must fail
    // with the no-connection code although the broker is still reachable.
    StopSignal::Raise();
    EXPECT_EQ(kMqttErrNoConn, sender.Publish("test/after", "stopped", 0));
    EXPECT_EQ(kMqttErrNoConn, sender.PublishRaw("test/after", 0, "raw", 3, 1));
    // The checks above are EXPECTs, so the test always gets here and does not leave the stop
    // raised for the tests that follow.
    StopSignal::Reset();
    // Serves as the marker: if one of the refused messages had gone out, it would stand between
    // "before" and "again" in the list.
    ASSERT_EQ(0, sender.Publish("test/after", "again", 0));
    using Tagged = std::pair<std::string, MqttTag>;
    EXPECT_EQ(receiver.Tags(2),
              (std::vector<Tagged>{{"test/after=before", 0}, {"test/after=again", 0}}));
}

// Two services on one topic, each taking the other off when the message comes: whichever is
// called first, the other is not called for that message, nor afterwards.
TEST_F(MqttConnectionTest, ServiceRemovedByAnotherDuringAMessageIsNotCalled) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection connection;
    RecordingService first(&connection, {TOPIC_EVENTS_CALL});
    RecordingService second(&connection, {TOPIC_EVENTS_CALL});
    RecordingService stays(&connection, {TOPIC_EVENTS_CALL});
    // The order in which the connection calls its services is left open, so each is told to remove
    // the other. The removal runs inside a delivery, which RemoveHandler() must allow without
    // blocking.
    first.RemoveOnMessage(&second);
    second.RemoveOnMessage(&first);
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(stays.WaitConnected(1));
    ASSERT_TRUE(broker_.Publish("events/call", "one"));
    ASSERT_TRUE(stays.WaitMessages(1));
    ASSERT_TRUE(broker_.Publish("events/call", "two"));
    // Messages are handed out one after the other: the first is done once the second arrives.
    ASSERT_TRUE(stays.WaitMessages(2));
    // Exactly one of the two lists may be empty. If both were filled, the removed service was
    // still called; if both were empty, neither was.
    ASSERT_NE(first.Messages().empty(), second.Messages().empty());
    RecordingService& survivor = first.Messages().empty() ? second : first;
    // Already off the connection, but its destructor calls RemoveHandler() once more, so a second
    // removal has to do no harm.
    RecordingService& removed = first.Messages().empty() ? first : second;
    ASSERT_TRUE(survivor.WaitMessages(2));
    EXPECT_TRUE(removed.Messages().empty());
}

// A service that goes away while messages keep coming is never called after it left.
TEST_F(MqttConnectionTest, ServiceRemovedWhileMessagesFlowIsNotCalledAgain) {
    BrokerPortEnv port(broker_.Port());
    MqttConnection connection;
    RecordingService stays(&connection, {TOPIC_EVENTS_CALL});
    connection.Start("Chimora");
    ASSERT_TRUE(stays.WaitConnected(1));
    std::atomic<bool> run{true};
    std::thread flood([&] {
        while (run) {
            connection.Publish("events/call", "tick", 0);
            std::this_thread::sleep_for(1ms);
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto* leaving = new RecordingService(&connection, {TOPIC_EVENTS_CALL});
        std::this_thread::sleep_for(5ms);
        delete leaving;
    }
    run = false;
    // The thread uses the connection and the flag by reference, so it must have ended before
    // either goes out of scope.
    flood.join();
    EXPECT_TRUE(stays.WaitMessages(1));
}

}  // namespace
