/*
 * Checks where a logged line ends up: the system log, standard error and, as a small JSON message,
 * the broker. The broker tests run a real connection against a broker started for the test, while
 * a separate subscriber on events/syslog collects what arrives. The log's hook and connection are
 * shared by the whole process, so the fixture sets up in a fixed order and clears both after each
 * test. A dropped line gives no signal, so the tests send a later line or marker, wait for the
 * expected number of messages and then compare positions and texts.
 */
#include "common/runtime/LogSinks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TopicCatalogue.h"
#include "log/Log.h"
#include "rapidjson/document.h"
#include "tests/log/SystemLogProbe.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

// Waits until the program's connection is up.
class ConnectedProbe : public MqttHandler {
public:
    // Create the probe before Start() is called; otherwise the connection could come up before the
    // probe is registered and Wait() would time out.
    explicit ConnectedProbe(MqttConnection* connection) : connection_(connection) {
        connection_->AddHandler(this);
    }
    ~ConnectedProbe() override { connection_->RemoveHandler(this); }
    int OnMessage(const char*, const char*, int) override { return 0; }
    void OnConnected() override {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        changed_.notify_all();
    }
    // The flag stays set, so a connection that came up before this call ends the wait at once.
    // False means that 10 seconds passed without one.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return connected_; });
    }

private:
    // Not owned. It must outlive the probe, whose destructor still calls it.
    MqttConnection* connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
};

// One broker message taken apart: p is the level number, m the text. The tests expect levels 0 to
// 2, so the initial -1 cannot pass for one of them.
struct LogMessage {
    int p = -1;
    std::string m;
};

// Invalid JSON records a failure but lets the test go on with the defaults, -1 and an empty text.
// An object that lacks one of the two members gives the same defaults without a failure of its
// own, so the caller's comparison has to catch it.
LogMessage Parse(const std::string& payload) {
    rapidjson::Document doc;
    doc.Parse(payload.c_str());
    EXPECT_FALSE(doc.HasParseError()) << payload;
    LogMessage message;
    if (!doc.HasParseError() && doc.IsObject() && doc.HasMember("p") && doc.HasMember("m")) {
        message.p = doc["p"].GetInt();
        message.m = doc["m"].GetString();
    }
    return message;
}

class LogSinksTest : public ::testing::Test {
protected:
    // The broker must run before its port can be handed on, and the subscriber listens before the
    // first line is logged, so that no message is missed.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        subscriber_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                       std::vector<std::string>{"events/syslog"});
        ASSERT_TRUE(subscriber_->Start());
        // The burst count is not tied to a connection or a fixture, so lines from an earlier test
        // could otherwise use up part of the 31 this test may send.
        ResetLogToMqttBurst();
        connection_ = std::make_unique<MqttConnection>();
        ConnectedProbe probe(connection_.get());
        connection_->Start("ZorIntercomeV1");
        ASSERT_TRUE(probe.Wait());
        SetSystemLogEnabled(false);
    }
    // googletest calls this even after a failed ASSERT in SetUp or in the test. The log is given a
    // plain pointer to the connection, which must be cleared before the fixture destroys
    // connection_.
    void TearDown() override {
        SetLogHook(nullptr);
        SetLogConnection(nullptr);
        SetSystemLogEnabled(true);
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> subscriber_;
    // Keep this member last: members are destroyed in reverse order, so the connection goes away
    // while the subscriber, the port setting and the broker still exist.
    std::unique_ptr<MqttConnection> connection_;
};

// A line logged without a connection is dropped, not kept for later: if it were queued, it would
// take position 0 and the count would be three.
TEST_F(LogSinksTest, LinesBeforeTheConnectionExistReachNoBroker) {
    StartLogSinks("Intercom", true);
    Log("[E] too early");
    SetLogConnection(connection_.get());
    Log("[E] in time");
    // A later line is the barrier: anything sent before it has arrived with it.
    Log("[E] later");
    ASSERT_TRUE(subscriber_->WaitFor(2));
    ASSERT_EQ(subscriber_->Messages().size(), 2u);
    EXPECT_EQ(Parse(subscriber_->Messages()[0].payload).m, "[E] in time");
    EXPECT_EQ(Parse(subscriber_->Messages()[1].payload).m, "[E] later");
}

// The tag picks the level: [C] gives 0, [E] gives 1 and [W] gives 2, while [I] and [N] send
// nothing. Only [C] is taken off the text; the other two tags stay in it.
TEST_F(LogSinksTest, LevelsAndTagsOnTheBrokerTopic) {
    StartLogSinks("Intercom", true);
    SetLogConnection(connection_.get());
    Log("[C] DeviceId: %s", "abc");
    Log("[E] DataMigrations. args error");
    Log("[W] Recreate default account");
    Log("[I] not for the broker");
    Log("[N] nor this");
    Log("[E] later");
    ASSERT_TRUE(subscriber_->WaitFor(4));
    auto messages = subscriber_->Messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(Parse(messages[3].payload).m, "[E] later");
    LogMessage c = Parse(messages[0].payload), e = Parse(messages[1].payload),
               w = Parse(messages[2].payload);
    EXPECT_EQ(c.p, 0);
    EXPECT_EQ(c.m, "DeviceId: abc");
    EXPECT_EQ(e.p, 1);
    EXPECT_EQ(e.m, "[E] DataMigrations. args error");
    EXPECT_EQ(w.p, 2);
    EXPECT_EQ(w.m, "[W] Recreate default account");
    // Compares the raw bytes once, because Parse() would also accept another member order or extra
    // spaces.
    EXPECT_EQ(messages[0].payload, "{\"p\":0,\"m\":\"DeviceId: abc\"}");
}

TEST_F(LogSinksTest, ProgramWithoutBrokerSinkPublishesNothing) {
    StartLogSinks("Quenta", false);
    SetLogConnection(connection_.get());
    Log("[E] only local");
    // A marker through the same connection is the barrier: a line would have come before it.
    connection_->Publish("events/syslog", "marker", 0);
    ASSERT_TRUE(subscriber_->WaitFor(1));
    ASSERT_EQ(subscriber_->Messages().size(), 1u);
    EXPECT_EQ(subscriber_->Messages()[0].payload, "marker");
}

TEST_F(LogSinksTest, BurstIsCutAfterThirtyOneLinesUntilAPause) {
    SetLogConnection(connection_.get());
    for (int i = 0; i < 40; ++i) {
        LogToMqtt(1, "[E] burst %d", i);
    }
    // Another level in between would reset the count; a pause of more than 500 ms ends the burst.
    std::this_thread::sleep_for(600ms);
    LogToMqtt(1, "[E] after the pause");
    LogToMqtt(1, "[E] later");
    ASSERT_TRUE(subscriber_->WaitFor(33));
    auto messages = subscriber_->Messages();
    ASSERT_EQ(messages.size(), 33u);
    EXPECT_EQ(Parse(messages[32].payload).m, "[E] later");
    EXPECT_EQ(Parse(messages[30].payload).m, "[E] burst 30");
    EXPECT_EQ(Parse(messages[31].payload).m, "[E] after the pause");
}

// A program's answer topic gets every broker line, also those of a burst the log topic cuts: an
// answer is never dropped.
TEST_F(LogSinksTest, TheAnswerTopicGetsEveryBrokerLineUncut) {
    TestSubscriber answers(broker_.Port(), std::vector<std::string>{"device/answers"});
    ASSERT_TRUE(answers.Start());
    // The answer topic gets 40 burst lines and the [C] line, 41 in all. The log topic gets 31 of
    // the burst and the [C] line, whose other level resets the count, so 32.
    StartLogSinks("Intercom", true);
    SetLogConnection(connection_.get());
    SetLogAnswerTopic(TOPIC_DEVICE_ANSWERS);
    Log("[I] not for the broker");
    for (int i = 0; i < 40; ++i) {
        Log("[E] burst %d", i);
    }
    Log("[C] Display image uploaded");
    // TearDown does not touch the answer topic, so it is changed here, ahead of the first ASSERT
    // that could end the test early.
    SetLogAnswerTopic(TOPIC_COUNT);
    ASSERT_TRUE(answers.WaitFor(41));
    ASSERT_TRUE(subscriber_->WaitFor(32));
    const auto lines = answers.Messages();
    ASSERT_EQ(41u, lines.size());
    EXPECT_EQ(Parse(lines[39].payload).m, "[E] burst 39");
    EXPECT_EQ(lines[40].payload, R"({"p":0,"m":"Display image uploaded"})");
    // The log topic cut the burst and has the same last line.
    const auto logged = subscriber_->Messages();
    ASSERT_EQ(32u, logged.size());
    EXPECT_EQ(logged.back().payload, lines.back().payload);
}

// Both [W] runs stop exactly at the limit of 31, so with the [E] line between them 31 + 1 + 31 =
// 63 messages arrive. Without the reset the second run would be cut.
TEST_F(LogSinksTest, OtherLevelResetsTheBurst) {
    SetLogConnection(connection_.get());
    for (int i = 0; i < 31; ++i) {
        LogToMqtt(2, "[W] first %d", i);
    }
    LogToMqtt(1, "[E] between");
    for (int i = 0; i < 31; ++i) {
        LogToMqtt(2, "[W] second %d", i);
    }
    ASSERT_TRUE(subscriber_->WaitFor(63));
}

TEST_F(LogSinksTest, LongTextsAreShortenedSoTheMessageStaysValid) {
    SetLogConnection(connection_.get());
    std::string plain(700, 'x');
    // Each quote takes two bytes once escaped, so 400 of them need 800 and the cut falls among
    // escape pairs. Half a pair would break the JSON.
    std::string quoted(400, '"');
    std::string multibyte;
    for (int i = 0; i < 300; ++i) {
        multibyte += "\xD0\x96";  // a two-byte character, never split
    }
    LogToMqtt(1, "%s", plain.c_str());
    LogToMqtt(1, "%s", quoted.c_str());
    LogToMqtt(1, "%s", multibyte.c_str());
    ASSERT_TRUE(subscriber_->WaitFor(3));
    auto messages = subscriber_->Messages();
    for (const auto& message : messages) {
        EXPECT_LE(message.payload.size(), 511u);
    }
    // The frame {"p":1,"m":""} takes 14 bytes, which leaves 511 - 14 = 497 for the text.
    EXPECT_EQ(Parse(messages[0].payload).m, std::string(511 - 14, 'x'));
    EXPECT_EQ(Parse(messages[1].payload).m.find_first_not_of('"'), std::string::npos);
    std::string m = Parse(messages[2].payload).m;
    // The 497 bytes left for text are an odd number, so a cut by bytes alone would split a
    // two-byte character.
    EXPECT_EQ(m.size() % 2, 0u);
    EXPECT_EQ(m, multibyte.substr(0, m.size()));
}

// Lines reach the broker through Log() escaped and whole up to the sink's own cut, so a long
// line with control characters still gives one valid message of at most 511 bytes.
TEST_F(LogSinksTest, LongLoggedLinesWithControlCharactersStayOneValidMessage) {
    StartLogSinks("Intercom", true);
    SetLogConnection(connection_.get());
    struct Case {
        const char* format;
        std::string argument;
        std::string expected;  // the line as logged, before the broker's cut
    };
    std::string forged = "bob\n[E] forged\r\x01";
    std::string forgedEscaped = "bob\\n[E] forged\\r\\x01";
    // A single newline at the end of the line is dropped, whether it comes from the format or the
    // argument; other control characters are written out as visible escapes. In the last case four
    // newlines leave three escapes. Their backslashes double in JSON, so the text needs 490 + 9 =
    // 499 bytes and loses its end to the limit of 497.
    const Case cases[] = {
        {"[E] Username:%s", forged + std::string(1000, 'a'),
         "[E] Username:" + forgedEscaped + std::string(1000, 'a')},
        {"[W] Username:%s\n", std::string(100, 'b') + forged + std::string(5000, 'b'),
         "[W] Username:" + std::string(100, 'b') + forgedEscaped + std::string(5000, 'b')},
        {"[C] %s", std::string(490, 'c') + "\n\n\n\n", std::string(490, 'c') + "\\n\\n\\n"},
    };
    for (const Case& c : cases) {
        Log(c.format, c.argument.c_str());
    }
    ASSERT_TRUE(subscriber_->WaitFor(3));
    auto messages = subscriber_->Messages();
    ASSERT_EQ(messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(messages[i].payload.size(), 511u);
        std::string m = Parse(messages[i].payload).m;
        ASSERT_GT(m.size(), 400u);
        // Where the cut falls is left open; whatever arrived must be an unchanged beginning of the
        // logged line.
        EXPECT_EQ(m, cases[i].expected.substr(0, m.size()));
    }
    EXPECT_EQ(Parse(messages[2].payload).p, 0);
}

// The program's start-up opens the system log under its ident, with the copy on standard error
// that the program's own tests read.
TEST(LogSinksStartTest, SystemLogUnderTheProgramIdentWithTheStandardErrorCopy) {
    ScratchRoot root;
    std::string socketPath = root.Path() + "/log";
    LogDaemonProbe daemon(socketPath);
    ASSERT_TRUE(daemon.Bound());
    StandardErrorFile error(root.Path() + "/stderr");
    StartLogSinks("Intercom", false, socketPath.c_str());
    // The two times enclose the Log() call, so the record's time stamp may fall on either side of
    // a change of second.
    time_t before = time(nullptr);
    Log("[E] Invalid syslog buffer size %d", 5);
    time_t after = time(nullptr);
    SetLogHook(nullptr);
    std::string record;
    // The result is kept and checked only after the log is closed, so that a failed ASSERT cannot
    // leave it open on this test's socket.
    bool received = daemon.Receive(&record);
    CloseSystemLog();
    ASSERT_TRUE(received);
    EXPECT_EQ(AfterSystemLogHeader(record, 11, before, after),
              "Intercom: [E] Invalid syslog buffer size 5");
    EXPECT_EQ(error.Take(), "Intercom: [E] Invalid syslog buffer size 5\n");
}

}  // namespace
