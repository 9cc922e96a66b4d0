// The MQTT client against a real broker: delivery, retained messages, failed attempts, reconnection
// by itself, closing from its own callbacks and while other threads publish.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/saffrel/Saffrel.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Received {
    std::string topic;
    std::string payload;
    bool terminated;  // a NUL followed the payload
    // The message's send time and tag as its handler reads them.
    int64_t sentMs = 0;
    MqttTag tag = 0;
};

// What one client's callbacks reported; reached through the context's user pointer.
struct Events {
    // Guards the counters and lists below, which the network thread fills while the test reads
    // them. The three hooks are read without it, so a test sets them before it starts the client.
    std::mutex mutex;
    std::condition_variable changed;
    int created = 0;
    int lost = 0;
    int connected = 0;
    int failed = 0;
    int subscribed = 0;
    int published = 0;
    std::vector<int> stateAtConnected;
    std::vector<int> stateAtLost;
    // Taken from the steady clock, so a change of the system time cannot distort the gap between
    // two attempts.
    std::vector<Clock::time_point> failedAt;
    std::vector<Received> messages;
    // Run on the network thread after the event was counted.
    std::function<void(MqttClientContext*)> onConnected;
    std::function<void(MqttClientContext*)> onFailed;
    std::function<void(MqttClientContext*)> onMessage;

    // The predicate runs with the mutex held, so it may read each field but must not lock again.
    // It is tested before the first wait, so an event that has already happened returns at once.
    // On time-out the result is the predicate's last value, normally false; the long default only
    // bounds a failing test.
    template <typename Predicate>
    bool WaitUntil(Predicate done, std::chrono::milliseconds timeout = 60000ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return done(*this); });
    }
};

// Valid only for a context whose user pointer was set to an Events, as TestClient does in its
// constructor.
Events& Of(MqttClientContext* ctx) {
    return *static_cast<Events*>(ctx->user);
}

// Applies one change under the record's mutex and wakes the waiting test. The mutex is not
// recursive, so the change must not call Record itself.
template <typename Change>
void Record(MqttClientContext* ctx, Change change) {
    Events& events = Of(ctx);
    // Notified under the lock: a client closed from its own callback is never joined, so the
    // lock is what orders this thread's last touch of the record before the test drops it.
    std::lock_guard<std::mutex> lock(events.mutex);
    change(events);
    events.changed.notify_all();
}

void OnCreated(MqttClientContext* ctx) {
    Record(ctx, [](Events& e) { ++e.created; });
}
void OnLost(MqttClientContext* ctx) {
    // Read on entry, so the record shows the state the callback found and not one reached while
    // waiting for the lock.
    int state = ctx->state;
    Record(ctx, [&](Events& e) {
        ++e.lost;
        e.stateAtLost.push_back(state);
    });
}
void OnConnected(MqttClientContext* ctx) {
    int state = ctx->state;
    Record(ctx, [&](Events& e) {
        ++e.connected;
        e.stateAtConnected.push_back(state);
    });
    // Called after Record has released the lock. A hook may then close the client or call Record
    // again, which would deadlock if the lock were still held.
    if (Of(ctx).onConnected) {
        Of(ctx).onConnected(ctx);
    }
}
void OnFailed(MqttClientContext* ctx) {
    Record(ctx, [](Events& e) {
        ++e.failed;
        e.failedAt.push_back(Clock::now());
    });
    if (Of(ctx).onFailed) {
        Of(ctx).onFailed(ctx);
    }
}
void OnSubscribed(MqttClientContext* ctx, int) {
    Record(ctx, [](Events& e) { ++e.subscribed; });
}
void OnPublished(MqttClientContext* ctx, int) {
    Record(ctx, [](Events& e) { ++e.published; });
}
void OnMessage(MqttClientContext* ctx, const MqttMessage* message) {
    // The payload is copied by length, since it may hold NUL bytes. The byte just after it is read
    // as well, which relies on the client keeping one there. Send time and tag are fetched here
    // because they belong to the message being handled on this thread.
    Received received{message->topic, std::string(message->payload, message->length),
                      message->payload[message->length] == '\0', MqttCurrentSentMs(),
                      MqttCurrentTag()};
    Record(ctx, [&](Events& e) { e.messages.push_back(received); });
    if (Of(ctx).onMessage) {
        Of(ctx).onMessage(ctx);
    }
}

// One client context with its event record; closed when it goes.
struct TestClient {
    TestClient() { ctx.user = &events; }
    // Closing in the destructor body comes before the members are destroyed. Otherwise the network
    // thread could still report into a record that is gone. Closing a context a test has already
    // closed does nothing more.
    ~TestClient() { CloseMqttClient(&ctx); }

    // Logs in without user name or password. The port given is a fixed number; the BrokerPortEnv a
    // test holds leads the client to the port really in use, so it must exist before this call.
    int Start(const char* account = "Quenta") {
        return InitMqttClient(&ctx, "localhost", 1883, account, nullptr, nullptr, OnCreated, OnLost,
                              OnConnected, OnFailed, OnSubscribed, OnPublished, OnMessage);
    }
    // Counts from the start of the record, not from this call: after one reconnection the number
    // to wait for is 2.
    bool WaitConnected(int times = 1) {
        return events.WaitUntil([times](Events& e) { return e.connected >= times; });
    }

    MqttClientContext ctx;
    Events events;
};

// Subscribes at each connection, so a reconnected client gets its topics back. The list is copied
// into the hook, but only as pointers: the texts must outlive the client, as string literals do.
void SubscribeOnConnect(TestClient& client, std::vector<const char*> topics) {
    client.events.onConnected = [topics](MqttClientContext* ctx) {
        MqttSubscribe(ctx, 1, static_cast<int>(topics.size()), topics.data());
    };
}

// Binds to port 0, so the system picks a free port, reads the number back and closes the socket.
// With nothing listening there, a connection attempt is refused.
int UnusedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    close(fd);
    return ntohs(addr.sin_port);
}

class MqttClientTest : public ::testing::Test {
protected:
    // The broker starts first because its port is needed for the override. A failed assertion here
    // makes gtest skip the test body.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
    }

    TestBroker broker_;
    // Held by pointer because it can be made only once the port is known. As the later member it
    // is destroyed before the broker.
    std::unique_ptr<BrokerPortEnv> port_;
};

TEST_F(MqttClientTest, DeliversTextAndRawPayloadsBetweenTwoClients) {
    // Both programs log in with the same account: their client ids must still differ.
    TestClient receiver;
    TestClient sender;
    SubscribeOnConnect(receiver, {"panel/a", "panel/b/#"});
    ASSERT_EQ(receiver.Start(), kMqttOk);
    // An unretained message reaches only those already subscribed, so the sender must not start
    // before this acknowledgement.
    ASSERT_TRUE(receiver.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));
    ASSERT_EQ(sender.Start(), kMqttOk);
    ASSERT_TRUE(sender.WaitConnected());

    // The explicit length is essential: the text begins with a NUL and would otherwise end up
    // empty. It counts 3 raw bytes, 7 for {"a":0} and 1 closing NUL, 11 in all.
    const std::string binary("\x00\x01\xff{\"a\":0}\x00", 11);
    EXPECT_EQ(MqttPublish(&sender.ctx, 1, 0, "panel/a", "hello"), kMqttOk);
    EXPECT_EQ(MqttPublishRaw(&sender.ctx, 1, 0, "panel/b/raw", binary.data(),
                             static_cast<int>(binary.size())),
              kMqttOk);
    // A null payload is valid together with length 0; with a positive length it is refused.
    EXPECT_EQ(MqttPublishRaw(&sender.ctx, 0, 0, "panel/b/empty", nullptr, 0), kMqttOk);
    // Accepted and counted as published like the others, which makes 5 for the sender and 4 for
    // the receiver. It goes out before "last", so a wrong delivery would take the fourth place and
    // fail the comparison.
    EXPECT_EQ(MqttPublish(&sender.ctx, 1, 0, "panel/other", "not subscribed"), kMqttOk);
    EXPECT_EQ(MqttPublish(&sender.ctx, 1, 0, "panel/a", "last"), kMqttOk);

    ASSERT_TRUE(receiver.events.WaitUntil([](Events& e) { return e.messages.size() >= 4; }));
    ASSERT_TRUE(sender.events.WaitUntil([](Events& e) { return e.published == 5; }));
    struct Expected {
        const char* topic;
        std::string payload;
    };
    const std::vector<Expected> expected = {
        {"panel/a", "hello"}, {"panel/b/raw", binary}, {"panel/b/empty", ""}, {"panel/a", "last"}};
    // The network thread is still running, so the record is read under its lock. The guard is
    // declared after the clients and so is released before their destructors close them; a close
    // that waited for a thread blocked on this lock would never return.
    std::lock_guard<std::mutex> lock(receiver.events.mutex);
    ASSERT_EQ(receiver.events.messages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].topic);
        EXPECT_EQ(receiver.events.messages[i].topic, expected[i].topic);
        EXPECT_EQ(receiver.events.messages[i].payload, expected[i].payload);
        EXPECT_TRUE(receiver.events.messages[i].terminated);
    }
    EXPECT_EQ(receiver.events.created, 1);
    EXPECT_EQ(receiver.events.stateAtConnected, std::vector<int>{kMqttStateConnected});
    EXPECT_EQ(receiver.events.lost, 0);
    EXPECT_EQ(sender.events.lost, 0);
    EXPECT_EQ(receiver.events.failed, 0);
    EXPECT_EQ(receiver.ctx.user, &receiver.events);
}

// A publish made while the thread stamps its publishes carries its send time on the shared
// monotonic clock, beside any tag; one made without carries none, and the handler's thread reads
// nothing of an earlier message.
TEST_F(MqttClientTest, SendTimesTravelBesideThePayloadWhenAsked) {
    TestClient receiver;
    TestClient sender;
    SubscribeOnConnect(receiver, {"panel/#"});
    ASSERT_EQ(receiver.Start(), kMqttOk);
    ASSERT_TRUE(receiver.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));
    ASSERT_EQ(sender.Start(), kMqttOk);
    ASSERT_TRUE(sender.WaitConnected());

    const MqttTag tag = MqttNewTag();
    // The last case repeats the plain one after a message with both stamp and tag, to show that
    // neither setting sticks to the sender's next publish nor to the receiver's thread.
    const struct {
        const char* topic;
        bool stamped;
        MqttTag tag;
    } cases[] = {
        {"panel/plain", false, 0}, {"panel/stamped", true, 0},      {"panel/tagged", false, tag},
        {"panel/both", true, tag}, {"panel/plain-again", false, 0},
    };
    // Together with the reading after the loop this brackets each publish, so a stamp must fall
    // between the two. A stamp taken on arrival could lie beyond the second one.
    const int64_t before = MqttMonotonicMs();
    for (const auto& c : cases) {
        // Both setters return the value they replace. Each round puts the outer values back, and
        // the restoring call must hand back the value set here.
        const bool outerStamp = MqttSetStampPublishes(c.stamped);
        const MqttTag outerTag = MqttSetCurrentTag(c.tag);
        EXPECT_EQ(MqttPublish(&sender.ctx, 1, 0, c.topic, "x"), kMqttOk);
        MqttSetCurrentTag(outerTag);
        EXPECT_EQ(MqttSetStampPublishes(outerStamp), c.stamped);
    }
    const int64_t after = MqttMonotonicMs();
    // Returns the setting the loop left behind: after the last restore the thread must be
    // unstamped, as it was at the start.
    EXPECT_FALSE(MqttSetStampPublishes(false));

    const size_t count = std::size(cases);
    ASSERT_TRUE(receiver.events.WaitUntil([&](Events& e) { return e.messages.size() >= count; }));
    std::lock_guard<std::mutex> lock(receiver.events.mutex);
    ASSERT_EQ(receiver.events.messages.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const Received& got = receiver.events.messages[i];
        SCOPED_TRACE(got.topic);
        EXPECT_EQ(got.topic, cases[i].topic);
        EXPECT_EQ(got.tag, cases[i].tag);
        if (cases[i].stamped) {
            EXPECT_GE(got.sentMs, before);
            EXPECT_LE(got.sentMs, after);
        } else {
            EXPECT_EQ(got.sentMs, 0);
        }
    }
}

// Asked before the copy with the topic and length; zero keeps the message from the callback.
std::vector<std::string> g_asked;
// Records each question, then admits payloads of up to 4 bytes. The list needs no lock: it is
// cleared before the client starts, and the test reads it after the third message was recorded
// under the mutex, which follows the last question.
int AdmitShort(MqttClientContext*, const char* topic, int length) {
    g_asked.push_back(std::string(topic) + ":" + std::to_string(length));
    return length <= 4 ? 1 : 0;
}

TEST_F(MqttClientTest, AMessageTheAdmissionRefusesNeverReachesTheCallback) {
    g_asked.clear();
    TestClient receiver;
    TestClient sender;
    // Set before Start, so the first message is already put to it.
    receiver.ctx.admit = &AdmitShort;
    SubscribeOnConnect(receiver, {"panel/a"});
    ASSERT_EQ(receiver.Start(), kMqttOk);
    ASSERT_TRUE(receiver.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));
    ASSERT_EQ(sender.Start(), kMqttOk);
    ASSERT_TRUE(sender.WaitConnected());
    // Lengths 4, 5, 0 and 4: the second is refused, leaving three messages from four questions.
    // The last one is admitted, so once it has arrived the decision on "fives" is past.
    for (const char* text : {"four", "fives", "", "last"}) {
        EXPECT_EQ(MqttPublish(&sender.ctx, 1, 0, "panel/a", text), kMqttOk);
    }
    ASSERT_TRUE(receiver.events.WaitUntil([](Events& e) { return e.messages.size() >= 3; }));
    std::lock_guard<std::mutex> lock(receiver.events.mutex);
    ASSERT_EQ(receiver.events.messages.size(), 3u);
    EXPECT_EQ(receiver.events.messages[0].payload, "four");
    EXPECT_EQ(receiver.events.messages[1].payload, "");
    EXPECT_EQ(receiver.events.messages[2].payload, "last");
    EXPECT_EQ(g_asked,
              (std::vector<std::string>{"panel/a:4", "panel/a:5", "panel/a:0", "panel/a:4"}));
}

TEST_F(MqttClientTest, RetainedMessageReachesALaterSubscriber) {
    TestClient sender;
    ASSERT_EQ(sender.Start("ZorIntercomeV1"), kMqttOk);
    ASSERT_TRUE(sender.WaitConnected());
    ASSERT_EQ(MqttPublish(&sender.ctx, 1, 1, "settings/lan/get", "{\"dhcp\":true}"), kMqttOk);
    ASSERT_EQ(MqttPublish(&sender.ctx, 1, 0, "settings/lan/set", "{}"), kMqttOk);
    // Both must be through the broker before the late client subscribes. Otherwise the unretained
    // message could still reach it as a live one and spoil the count.
    ASSERT_TRUE(sender.events.WaitUntil([](Events& e) { return e.published == 2; }));

    TestClient late;
    SubscribeOnConnect(late, {"settings/lan/#"});
    ASSERT_EQ(late.Start(), kMqttOk);
    ASSERT_TRUE(late.events.WaitUntil([](Events& e) { return !e.messages.empty(); }));
    // A second subscriber is used because Received has no retained flag; TestMessage carries it.
    TestSubscriber peer(broker_.Port(), {"settings/lan/#"});
    ASSERT_TRUE(peer.Start());
    ASSERT_TRUE(peer.WaitFor(1));

    {
        std::lock_guard<std::mutex> lock(late.events.mutex);
        ASSERT_EQ(late.events.messages.size(), 1u);  // the unretained one is gone
        EXPECT_EQ(late.events.messages[0].topic, "settings/lan/get");
        EXPECT_EQ(late.events.messages[0].payload, "{\"dhcp\":true}");
    }
    std::vector<TestMessage> seen = peer.Messages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].retained);
}

TEST_F(MqttClientTest, TalksWithAnOutsidePeer) {
    TestClient client;
    SubscribeOnConnect(client, {"events/sip"});
    ASSERT_EQ(client.Start(), kMqttOk);
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));
    TestSubscriber peer(broker_.Port(), {"controls/#"});
    // Must be listening before the client publishes, since that message is not retained and would
    // be lost to a later subscriber.
    ASSERT_TRUE(peer.Start());

    ASSERT_TRUE(broker_.Publish("events/sip", "{\"state\":\"ringing\"}"));
    ASSERT_EQ(MqttPublish(&client.ctx, 0, 0, "controls/door", "open 1"), kMqttOk);

    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.messages.size() == 1; }));
    ASSERT_TRUE(peer.WaitFor(1));
    EXPECT_EQ(client.events.messages[0].payload, "{\"state\":\"ringing\"}");
    EXPECT_EQ(peer.Messages()[0].topic, "controls/door");
    EXPECT_EQ(peer.Messages()[0].payload, "open 1");
    EXPECT_FALSE(peer.Messages()[0].retained);
}

TEST_F(MqttClientTest, ReconnectsByItselfWhenTheBrokerComesBack) {
    TestClient client;
    SubscribeOnConnect(client, {"panel/again"});
    ASSERT_EQ(client.Start(), kMqttOk);
    // The first subscription is acknowledged before the broker goes, or its answer is lost too.
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));

    broker_.Stop();
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.lost == 1; }));
    // Checked only as "not connected": the client may already be on its next attempt, so the exact
    // state is not fixed here.
    EXPECT_NE(client.ctx.state.load(), kMqttStateConnected);
    // Refused at once and not kept for later. The first message seen after the reconnection is
    // "back", which confirms it.
    EXPECT_EQ(MqttPublish(&client.ctx, 1, 0, "panel/again", "while down"), kMqttErrNoConn);
    // Waits for a failed attempt before the broker returns, so the test covers a retry after a
    // failure and not just a quick second try.
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.failed >= 1; }));

    // The port override dates from SetUp, so this relies on the broker coming back on the same
    // port.
    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(client.WaitConnected(2));
    // The second acknowledgement comes from the connect hook subscribing again. Without waiting
    // for it, "back" could be published before the broker knows the topic's subscriber.
    EXPECT_TRUE(client.events.WaitUntil([](Events& e) { return e.subscribed == 2; }));
    ASSERT_EQ(MqttPublish(&client.ctx, 1, 0, "panel/again", "back"), kMqttOk);
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return !e.messages.empty(); }));
    std::lock_guard<std::mutex> lock(client.events.mutex);
    EXPECT_EQ(client.events.messages[0].payload, "back");
    // Still 1 after the failed attempts: only the end of an established connection counts as lost,
    // and the state is already idle when that callback runs.
    EXPECT_EQ(client.events.lost, 1);
    EXPECT_EQ(client.events.stateAtLost, std::vector<int>{kMqttStateIdle});
    EXPECT_EQ(client.events.stateAtConnected,
              (std::vector<int>{kMqttStateConnected, kMqttStateConnected}));
}

TEST(MqttClientNoBrokerTest, ReportsEveryFailedAttemptAtAnEasyPace) {
    BrokerPortEnv port(UnusedPort());
    TestClient client;
    // Starting succeeds with no broker at all. The outcome of each attempt is reported through the
    // callbacks, so a caller cannot read kMqttOk as "connected".
    ASSERT_EQ(client.Start(), kMqttOk);
    EXPECT_EQ(MqttClientExists(&client.ctx), 1);
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.failed >= 2; }));

    {
        // The lock is kept to this block because CloseMqttClient is called below, and the network
        // thread needs the same lock to finish a callback.
        std::lock_guard<std::mutex> lock(client.events.mutex);
        auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(client.events.failedAt[1] -
                                                                         client.events.failedAt[0])
                       .count();
        // The lower bound rules out a busy loop of attempts, the upper one a client that is slow
        // to notice a returning broker.
        EXPECT_GE(gap, 500);
        EXPECT_LE(gap, 2000);
        EXPECT_EQ(client.events.connected, 0);
        EXPECT_EQ(client.events.lost, 0);
    }
    EXPECT_NE(client.ctx.state.load(), kMqttStateConnected);
    EXPECT_EQ(MqttPublish(&client.ctx, 1, 0, "panel/x", "nobody"), kMqttErrNoConn);
    const char* topics[] = {"panel/x"};
    EXPECT_EQ(MqttSubscribe(&client.ctx, 0, 1, topics), kMqttErrNoConn);

    CloseMqttClient(&client.ctx);
    EXPECT_EQ(MqttClientExists(&client.ctx), 0);
    EXPECT_EQ(client.ctx.state.load(), kMqttStateIdle);
}

// Times the thread was switched out waiting: each sleep it woke from counts once.
long Wakeups(long tid) {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // The prefix test matters: "nonvoluntary_ctxt_switches:" contains the same text but does
        // not start with it.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    // Reached when the thread's status file cannot be read or has no such line. The caller asserts
    // that its first reading is not negative.
    return -1;
}

// Connected with nothing to send or receive, the network thread sleeps until its next keep-alive
// ping instead of waking every second; a message still wakes it at once.
TEST_F(MqttClientTest, AConnectedClientAtRestSleepsBetweenPings) {
    TestClient client;
    std::atomic<long> tid{0};
    client.events.onConnected = [&tid](MqttClientContext* ctx) {
        // The hook runs on the network thread, so this is that thread's kernel id, the one its
        // directory under /proc/self/task is named after. It is atomic because the test's thread
        // reads it.
        tid = syscall(SYS_gettid);
        const char* topics[] = {"panel/rest"};
        MqttSubscribe(ctx, 1, 1, topics);
    };
    ASSERT_EQ(client.Start(), kMqttOk);
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));
    // Lets the thread finish its work on the subscription and fall asleep, so that this is not
    // counted as a wake-up.
    std::this_thread::sleep_for(100ms);
    const long before = Wakeups(tid.load());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(2500ms);
    // A thread waking every second would add at least 2 in these 2.5 seconds; at rest the count
    // must not move.
    EXPECT_LE(Wakeups(tid.load()) - before, 0);

    TestClient peer;
    ASSERT_EQ(peer.Start("Marlisk"), kMqttOk);
    ASSERT_TRUE(peer.WaitConnected());
    ASSERT_EQ(MqttPublish(&peer.ctx, 1, 0, "panel/rest", "wake"), kMqttOk);
    ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return !e.messages.empty(); }));
}

// A broker that takes the connection but never answers it: the attempt still ends at its
// CONNACK time-out, however long the client otherwise sleeps, and the next one follows.
TEST(MqttClientNoBrokerTest, AnUnansweredConnectionEndsAtItsTimeOut) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Listening without ever accepting is enough: the system completes the TCP handshake from the
    // backlog, so the client sees an open connection on which no CONNACK arrives.
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    BrokerPortEnv port(ntohs(addr.sin_port));
    {
        // The block closes the client before the listener, so attempts keep meeting a silent
        // broker and never a refused connection.
        TestClient client;
        ASSERT_EQ(client.Start(), kMqttOk);
        // The second failure shows that the first attempt ended by itself and that another one
        // followed it.
        EXPECT_TRUE(client.events.WaitUntil([](Events& e) { return e.failed >= 2; }));
        std::lock_guard<std::mutex> lock(client.events.mutex);
        EXPECT_EQ(client.events.connected, 0);
    }
    close(listener);
}

TEST(MqttClientNoBrokerTest, CallsWithoutAClientAreHarmless) {
    MqttClientContext ctx;
    const char* topics[] = {"a"};
    EXPECT_EQ(MqttClientExists(&ctx), 0);
    CloseMqttClient(&ctx);
    CloseMqttClient(nullptr);
    EXPECT_EQ(MqttPublish(&ctx, 0, 0, "a", "b"), kMqttErrNoConn);
    EXPECT_EQ(MqttPublishRaw(&ctx, 0, 0, "a", "b", 1), kMqttErrNoConn);
    EXPECT_EQ(MqttSubscribe(&ctx, 0, 1, topics), kMqttErrNoConn);
    // Bad arguments are told apart from a missing client. This context has no client either, yet
    // the answer is kMqttErrInvalid, so the arguments are checked first.
    EXPECT_EQ(MqttPublish(&ctx, 0, 0, nullptr, "b"), kMqttErrInvalid);
    EXPECT_EQ(MqttPublishRaw(&ctx, 0, 0, "a", "b", -1), kMqttErrInvalid);
    EXPECT_EQ(MqttPublishRaw(&ctx, 0, 0, "a", nullptr, 3), kMqttErrInvalid);
    EXPECT_EQ(MqttSubscribe(&ctx, 0, 2, nullptr), kMqttErrInvalid);
    EXPECT_NE(InitMqttClient(nullptr, "localhost", 1883, "a", nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr),
              kMqttOk);
    EXPECT_EQ(MqttClientExists(&ctx), 0);
}

TEST(MqttClientLoginTest, LogsInWithTheLocalAccountAndRetriesARefusal) {
    struct Case {
        const char* name;
        bool rightPassword;
        bool damagedSecret;  // cut short before the credentials are built
    };
    for (const Case& c : {Case{"right password", true, false}, Case{"wrong password", false, false},
                          Case{"secret replaced after damage", true, true}}) {
        SCOPED_TRACE(c.name);
        ScratchRoot device;
        char user[64];
        char password[64];
        if (c.damagedSecret) {
            // Makes a good secret first so that there is one to damage. The user name and password
            // written here are overwritten by the next build.
            ASSERT_NE(BuildMqttLocalAccountCredentials("Quenta", "_lcl", user, password), 0);
            std::ofstream(device.Path() + "/storage0/Saffrel.key", std::ios::trunc) << "cut";
        }
        // In the damaged case this build replaces the secret. Broker and client both get its
        // result, so the login works only if the replaced secret yields a usable pair.
        ASSERT_NE(BuildMqttLocalAccountCredentials("Quenta", "_lcl", user, password), 0);
        TestBroker broker;
        ASSERT_TRUE(broker.AddUser(user, password));
        ASSERT_TRUE(broker.Start());
        BrokerPortEnv port(broker.Port());

        TestClient client;
        // Calls the client directly because Start passes no credentials.
        ASSERT_EQ(InitMqttClient(&client.ctx, "localhost", 1883, "Quenta", user,
                                 c.rightPassword ? password : "wrong", OnCreated, OnLost,
                                 OnConnected, OnFailed, OnSubscribed, OnPublished, OnMessage),
                  kMqttOk);
        if (c.rightPassword) {
            ASSERT_TRUE(client.WaitConnected());
            EXPECT_EQ(client.events.failed, 0);
        } else {
            // Refused twice: it keeps trying, and a refusal is no lost connection.
            ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.failed >= 2; }));
            std::lock_guard<std::mutex> lock(client.events.mutex);
            EXPECT_EQ(client.events.connected, 0);
            EXPECT_EQ(client.events.lost, 0);
        }
    }
}

// Closing from the client's own thread must neither deadlock nor let later callbacks through.
enum class CloseIn { kConnected, kFailed, kMessage };

class MqttClientCloseTest : public ::testing::TestWithParam<CloseIn> {};

TEST_P(MqttClientCloseTest, ClosesFromInsideItsOwnCallback) {
    const CloseIn where = GetParam();
    TestBroker broker;
    if (where != CloseIn::kFailed) {
        ASSERT_TRUE(broker.Start());
    }
    // For the failure case the broker was never started, and the client is led to a port where
    // nothing listens.
    BrokerPortEnv port(where != CloseIn::kFailed ? broker.Port() : UnusedPort());
    TestClient client;
    std::atomic<int> existsAfterClose{-1};
    // Closes first and then asks whether the client still exists, all on the network thread. The
    // result doubles as the signal to the test: -1 means the hook has not run yet.
    auto closeSelf = [&existsAfterClose](MqttClientContext* ctx) {
        CloseMqttClient(ctx);
        existsAfterClose = MqttClientExists(ctx);
        // Changes nothing and serves only to wake the test. The result is stored before the lock
        // is taken, so the waiting predicate cannot miss it.
        Record(ctx, [](Events&) {});
    };
    if (where == CloseIn::kConnected) {
        client.events.onConnected = closeSelf;
    } else if (where == CloseIn::kFailed) {
        client.events.onFailed = closeSelf;
    } else {
        SubscribeOnConnect(client, {"panel/close"});
        client.events.onMessage = closeSelf;
    }
    ASSERT_EQ(client.Start(), kMqttOk);
    if (where == CloseIn::kMessage) {
        ASSERT_TRUE(client.events.WaitUntil([](Events& e) { return e.subscribed == 1; }));
        // Two messages, so that the second may already be waiting when the first one's callback
        // closes the client. At most one may be recorded in the end.
        ASSERT_TRUE(broker.Publish("panel/close", "one"));
        ASSERT_TRUE(broker.Publish("panel/close", "two"));
    }
    ASSERT_TRUE(client.events.WaitUntil([&](Events&) { return existsAfterClose != -1; }));
    EXPECT_EQ(existsAfterClose.load(), 0);
    EXPECT_EQ(client.ctx.state.load(), kMqttStateIdle);

    // Long enough for a retry or a second message to show up if closing did not stop it.
    std::this_thread::sleep_for(where == CloseIn::kFailed ? 1300ms : 300ms);
    std::lock_guard<std::mutex> lock(client.events.mutex);
    // A close the program asked for is not reported as a lost connection.
    EXPECT_EQ(client.events.lost, 0);
    EXPECT_LE(client.events.failed, 1);
    EXPECT_LE(client.events.messages.size(), 1u);
}

// Gives each case a readable suffix in place of an index. gtest requires these names to be unique
// and free of blanks. The last value leaves the switch by break so that one return covers every
// path.
std::string CloseInName(const ::testing::TestParamInfo<CloseIn>& info) {
    switch (info.param) {
        case CloseIn::kConnected:
            return "Connected";
        case CloseIn::kFailed:
            return "Failed";
        case CloseIn::kMessage:
            break;
    }
    return "Message";
}

INSTANTIATE_TEST_SUITE_P(Callbacks, MqttClientCloseTest,
                         ::testing::Values(CloseIn::kConnected, CloseIn::kFailed,
                                           CloseIn::kMessage),
                         CloseInName);

TEST_F(MqttClientTest, ClosesSafelyWhileAnotherThreadPublishes) {
    TestClient client;
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    // Runs across all three rounds, so its calls also hit the context before the first start,
    // between rounds and in the middle of a close.
    std::thread publisher([&] {
        const std::string big(4096, 'x');
        for (int i = 0; !stop; ++i) {
            // Alternates a short text with a 4096-byte raw payload, so a close can meet both ways
            // of publishing.
            int rc = (i % 2 == 0) ? MqttPublish(&client.ctx, 1, 0, "panel/load", "tick")
                                  : MqttPublishRaw(&client.ctx, 0, 0, "panel/load", big.data(),
                                                   static_cast<int>(big.size()));
            // Refusals are expected while no connection is up and are simply not counted.
            if (rc == kMqttOk) {
                ++accepted;
            }
        }
    });
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        int before = accepted;
        ASSERT_EQ(client.Start(), kMqttOk);
        // The record outlives each close, so its connection count keeps growing: round 2 waits for
        // 2 and round 3 for 3.
        ASSERT_TRUE(client.WaitConnected(round));
        auto deadline = Clock::now() + 2s;
        // At least 50 new publishes must be accepted before the close, which proves that the
        // publisher is busy at that moment. The deadline ends the loop if that never happens, and
        // the check after it then reports the shortfall.
        while (accepted < before + 50 && Clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_GE(accepted, before + 50);
        CloseMqttClient(&client.ctx);
        EXPECT_EQ(MqttClientExists(&client.ctx), 0);
        // Called from this thread once the close has returned: the context must already refuse,
        // although the other thread is still calling into it.
        EXPECT_EQ(MqttPublish(&client.ctx, 1, 0, "panel/load", "after"), kMqttErrNoConn);
    }
    // The flag is set before the join, or the loop would never end. The join comes before the
    // client is destroyed, since the thread uses its context by reference.
    stop = true;
    publisher.join();
}

}  // namespace
