// The work logs driven message by message with their own clocks and a short store delay: passing
// records and lines of each access state, call legs with their durations and summary lines, the
// 1000-record files, clearing, retrieval over a real broker, web log lines and a missing instance.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/logs/WorkLog.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Most tests hand a topic and a payload to the static WorkLog::Deliver, which works on the one
// instance made in SetUp. Log lines are checked directly or waited for, while records stay pending
// until the store delay is over and then land in PassingLog.dat or CallingLog.dat, so the files
// are polled. Durations of calls come from a clock the test moves by hand. A test that needs
// another delay or clock must destroy the instance and create a new one.
constexpr uint32_t kStoreMs = 100;
constexpr const char* kTime = "14-12-2026 10:00:00";

class WorkLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The storage directory has to exist before any record is stored. The connection is handed
        // over but not started in this fixture, so messages arrive through Send alone.
        std::filesystem::create_directories(root_.Root().Path() + "/storage0");
        WorkLog::Clocks clocks;
        clocks.milliseconds = [this] { return now_.load(); };
        clocks.localTime = [] { return std::string(kTime); };
        WorkLog::Create(nullptr, connection_, kStoreMs, clocks);
    }
    // The instance is static and its clock reads now_ through this, so it must be gone before the
    // fixture's members are.
    void TearDown() override { WorkLog::Destroy(); }

    // The result tells whether the topic is one of the log's own: 1 even for a garbage payload, 0
    // for an unknown topic.
    static int Send(const char* topic, const std::string& payload) {
        return WorkLog::Deliver(topic, payload.c_str(), static_cast<int>(payload.size()));
    }
    // Moves the clock that call durations are measured with. The store delay does not depend on
    // it, which is why records still have to be waited for.
    void Advance(uint32_t ms) { now_ += ms; }
    std::string Passing() const {
        return ReadFile(root_.Root().Path() + "/storage0/PassingLog.dat");
    }
    std::string Calling() const {
        return ReadFile(root_.Root().Path() + "/storage0/CallingLog.dat");
    }
    bool WaitFile(const std::string& path, const std::string& text) const {
        return WaitUntil([&] { return ReadFile(path).find(text) != std::string::npos; }, 60000);
    }
    bool WaitPassing(const std::string& text) const {
        return WaitFile(root_.Root().Path() + "/storage0/PassingLog.dat", text);
    }
    bool WaitCalling(const std::string& text) const {
        return WaitFile(root_.Root().Path() + "/storage0/CallingLog.dat", text);
    }
    // Nothing is escaped, so a message or id with a quote or a backslash would give broken JSON.
    static std::string Access(int state, const std::string& message, const std::string& id,
                              int outs) {
        return "{\"state\":" + std::to_string(state) + ",\"message\":\"" + message +
               "\",\"id\":\"" + id + "\",\"outs\":" + std::to_string(outs) + "}";
    }
    static std::string Call(int state, int type, const std::string& number = "",
                            const std::string& id = "", int reason = 0) {
        return "{\"state\":" + std::to_string(state) + ",\"secondNumber\":\"\",\"number\":\"" +
               number + "\",\"id\":\"" + id + "\",\"type\":" + std::to_string(type) +
               ",\"reason\":" + std::to_string(reason) + "}";
    }
    // Builds the record expected in the file, unlike the overload without parameters, which reads
    // the file. It is searched for as text, so the order of the members has to match what is
    // stored.
    static std::string Calling(const char* k, const char* v, int ct, int cs, int d) {
        return "{\"tm\":\"" + std::string(kTime) + "\",\"k\":\"" + k + "\",\"v\":\"" + v +
               "\",\"ct\":" + std::to_string(ct) + ",\"cs\":" + std::to_string(cs) +
               ",\"d\":" + std::to_string(d) + "}";
    }

    DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    // Atomic, so the clock callback may read it from another thread while a test advances it.
    std::atomic<uint32_t> now_{1000};
};

TEST_F(WorkLogTest, AccessEventsGiveTheirRecordAndLines) {
    struct Case {
        int state;
        const char* id;
        int outs;
        std::vector<std::string> lines;
        const char* record;
    };
    // In the allowed and opened cases outs is a bit mask: 1 is relay 1, 2 is relay 2, and 3 gives
    // a set of lines for each, while the record keeps the mask as it came. The state is mapped to
    // another number in "at", such as 8 to 5 and 11 to 7. State 6 logs nothing but must still
    // leave a record, and both refused states store "d":true.
    const Case cases[] = {
        {8,
         "",
         1,
         {"[N] Open door by Web app: hello, relay: 1"},
         R"({"tm":"14-12-2026 10:00:00","at":5,"k":"","m":"hello","o":1,"d":false})"},
        {9,
         "",
         3,
         {"[N] Open door by API:user: hello, relay: 1", "[H] EVENT:108:1:Open door by API",
          "[N] Open door by API:user: hello, relay: 2", "[H] EVENT:108:2:Open door by API"},
         R"("at":6,"k":"","m":"hello","o":3,"d":false})"},
        {1,
         "",
         2,
         {"[N] Access allowed by public RFID. hello, relay: 2",
          "[H] EVENT:100:??:Access allowed by public RFID"},
         R"("at":1,"k":"","m":"hello","o":2,"d":false})"},
        {3,
         "12",
         1,
         {"[N] Access allowed by apartment code, alias: 12, hello, relay: 1",
          "[H] EVENT:400:??:12:Access allowed by apartment code"},
         R"("at":2,"k":"12","m":"hello","o":1,"d":false})"},
        {11,
         "",
         4,
         {"[N] Access by RFID blocked. hello (exter)",
          "[H] EVENT:201:??:Access by RFID blocked (exter)"},
         R"("at":7,"k":"","m":"hello","o":4,"d":true})"},
        {6, "", 0, {}, R"("at":3,"k":"","m":"hello","o":0,"d":true})"},
        {12, "", 1, {"[N] Open door by Iot: hello, relay: 1"}, R"("at":8,)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        log_.Clear();
        ASSERT_EQ(Send("events/access", Access(c.state, "hello", c.id, c.outs)), 1);
        // Read without waiting, so the lines must be logged before Deliver returns; the record
        // alone is delayed.
        EXPECT_EQ(log_.Lines(), c.lines);
        // The file keeps growing over the cases, but each case has its own "at" value, so a match
        // cannot come from an earlier one.
        EXPECT_TRUE(WaitPassing(c.record)) << Passing();
    }
    // States outside the table add nothing.
    log_.Clear();
    Send("events/access", Access(13, "x", "", 1));
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(WorkLogTest, PassingRecordWaitsForTheStoreDelay) {
    // The instance from SetUp has its own short delay, so it is replaced by one with a 600 ms
    // delay counted on the manual clock.
    WorkLog::Destroy();
    ManualClock clock;
    WorkLog::Clocks clocks;
    clocks.localTime = [] { return std::string(kTime); };
    clocks.timers = &clock;
    WorkLog::Create(nullptr, connection_, 600, clocks);
    Send("events/access", Access(8, "door", "", 1));
    // One millisecond before the delay ends nothing may be on file; a missing file reads as an
    // empty string here.
    clock.Advance(std::chrono::milliseconds(599));
    EXPECT_EQ(Passing(), "");
    // A move returns once the store it brought is over.
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_NE(Passing().find(
                  R"([{"tm":"14-12-2026 10:00:00","at":5,"k":"","m":"door","o":1,"d":false}])"),
              std::string::npos)
        << Passing();
    // The instance goes before the clock its timers count on.
    WorkLog::Destroy();
}

TEST_F(WorkLogTest, CallLegsAreLoggedWithTheirDurations) {
    // Answered for 61 s: status 1, 2 minutes.
    WorkLog::StoreCallingParams("12", "sip:12@pbx", "", 0, "e2e-1");
    Send("events/call", Call(7, 0, "12", "12"));
    EXPECT_TRUE(log_.WaitFor("[H] EVENT:700:12:false:12:Dial to apartment"));
    Send("events/call", Call(3, 0, "12", "12"));
    EXPECT_TRUE(log_.WaitFor("[N] Start VoIP call: end-to-end id: e2e-1, alias: 12"));
    // Minutes are rounded up, so 61 s is stored as 2 and the 30 s further down as 1. The 1 s call
    // is the exception, stored with 0 minutes and status 2.
    Advance(61000);
    Send("events/call", Call(2, 0, "12", "12", 1));
    EXPECT_TRUE(WaitCalling(Calling("12", "sip:12@pbx", 0, 1, 2))) << Calling();
    EXPECT_TRUE(log_.WaitFor(
        "[N] General ending call: end-to-end id: e2e-1, alias: 12, full duration: 61 s, call "
        "duration: 61 s"));

    // Answered for 1 s: status 2, 0 minutes.
    WorkLog::StoreCallingParams("13", "sip:13@pbx", "", 0, "e2e-2");
    // These events carry neither number nor id, and the record still gets key 13 from the stored
    // parameters.
    Send("events/call", Call(7, 0));
    Send("events/call", Call(3, 0));
    Advance(1000);
    Send("events/call", Call(2, 0));
    EXPECT_TRUE(WaitCalling(Calling("13", "sip:13@pbx", 0, 2, 0))) << Calling();

    // A dual call answered on both legs: two records and one summary with both durations.
    log_.Clear();
    // Type 120 stands for both legs at once. They are stored separately, the local address with
    // "ct" 100 and the other with 0, while the log gets a single summary line.
    WorkLog::StoreCallingParams("14", "sip:14@pbx", "sip:14@local", 120, "e2e-3");
    Send("events/call", Call(7, 120));
    Send("events/call", Call(3, 120));
    Advance(30000);
    Send("events/call", Call(11, 120));
    EXPECT_TRUE(log_.WaitFor(
        "[N] General ending call: end-to-end id: e2e-3, alias: 14, full duration: 30 s, first "
        "call duration: 30 s, second call duration: 30 s"));
    EXPECT_TRUE(WaitCalling(Calling("14", "sip:14@local", 100, 1, 1))) << Calling();
    EXPECT_TRUE(WaitCalling(Calling("14", "sip:14@pbx", 0, 1, 1))) << Calling();

    // A leg closed by state 14 and then the end of the call: one record, one notice.
    log_.Clear();
    WorkLog::StoreCallingParams("15", "sip:15@pbx", "", 0, "e2e-4");
    Send("events/call", Call(7, 0));
    // State 14 already closes the leg, so the end of the call that follows must not log or store
    // it again.
    Send("events/call", Call(14, 0, "", "", 1));
    Send("events/call", Call(2, 0, "", "", 1));
    int notices = 0;
    for (const std::string& line : log_.Lines()) {
        // rfind with position 0 can match at the start of the line alone, so this is a prefix
        // test.
        notices += line.rfind("[N] Reject VoIP by", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(WaitCalling(Calling("15", "sip:15@pbx", 0, 2, 0)));
    EXPECT_EQ(CountOf(Calling(), "\"k\":\"15\""), 1);
}

TEST_F(WorkLogTest, FilesKeepTheNewestThousandRecords) {
    // The file starts exactly full, with r0 to r999. One more record pushes out r0, leaves r1 as
    // the oldest and goes to the end.
    std::string text = "[";
    for (int i = 0; i < 1000; ++i) {
        text += std::string(i ? "," : "") + R"({"tm":"t","at":1,"k":"r)" + std::to_string(i) +
                R"(","m":"","o":1,"d":false})";
    }
    // Written while the instance is already running, so the test relies on the file being read at
    // the time of the store and not just once at creation.
    std::ofstream(root_.Root().Make("/storage0/PassingLog.dat")) << text << "]";
    Send("events/access", Access(8, "newest", "", 1));
    ASSERT_TRUE(WaitPassing("newest"));
    const std::string stored = Passing();
    EXPECT_EQ(CountOf(stored, "\"tm\""), 1000);
    EXPECT_EQ(stored.find("\"k\":\"r0\""), std::string::npos);
    EXPECT_NE(stored.find("\"k\":\"r1\""), std::string::npos);
    EXPECT_GT(stored.find("newest"), stored.find("\"k\":\"r999\""));

    // A damaged file is replaced by the new records alone.
    std::ofstream(root_.Root().Make("/storage0/PassingLog.dat")) << "[{broken";
    Send("events/access", Access(8, "alone", "", 1));
    ASSERT_TRUE(WaitPassing("alone"));
    EXPECT_EQ(CountOf(Passing(), "\"tm\""), 1);
}

// A burst larger than a log keeps its newest records.
TEST_F(WorkLogTest, ABurstOverTheLimitKeepsTheNewestRecords) {
    WorkLog::Destroy();
    // With a delay of a minute the burst should still be pending when it ends, so the limit is
    // applied to pending records and not only to those on file.
    WorkLog::Create(nullptr, connection_, 60000, WorkLog::Clocks());
    for (int i = 1; i <= 1005; ++i) {
        Send("events/access", Access(8, "e" + std::to_string(i), "", 1));
    }
    // Stopping stores what is pending.
    WorkLog::Destroy();
    const std::string stored = Passing();
    EXPECT_EQ(CountOf(stored, "\"tm\""), 1000);
    // Of 1005 records the first 5 have to go, which leaves e6 as the oldest. The closing quote in
    // the search keeps e1 from matching e10 or e1000.
    for (int dropped : {1, 5}) {
        EXPECT_EQ(stored.find("\"m\":\"e" + std::to_string(dropped) + "\""), std::string::npos);
    }
    EXPECT_NE(stored.find("\"m\":\"e6\""), std::string::npos);
    EXPECT_GT(stored.find("\"m\":\"e1005\""), stored.find("\"m\":\"e1000\""));
}

// Events closer together than the delay still reach the file: the delay runs from the first
// record that is not stored, not from the last.
TEST_F(WorkLogTest, AStreamOfEventsIsStoredWithoutAPause) {
    WorkLog::Destroy();
    WorkLog::Clocks clocks;
    clocks.localTime = [] { return std::string(kTime); };
    // The delay is eight times the 50 ms between events. If each event restarted it, nothing would
    // be stored during the loop, which gives up after 200 events, about 10 seconds.
    WorkLog::Create(nullptr, connection_, 400, clocks);
    bool stored = false;
    // Up to 200 events 50 ms apart, well inside the delay: the first must be on file meanwhile.
    for (int i = 0; i < 200 && !stored; ++i) {
        Send("events/access", Access(8, "s" + std::to_string(i), "", 1));
        // This wait both spaces the events and looks for the first record, so the loop ends as
        // soon as it is stored.
        stored = WaitUntil([&] { return Passing().find("\"m\":\"s0\"") != std::string::npos; }, 50);
    }
    EXPECT_TRUE(stored);
}

TEST_F(WorkLogTest, ClearingRemovesTheFileAndPendingRecordsStartTheNextOne) {
    Send("events/access", Access(8, "first", "", 1));
    ASSERT_TRUE(WaitPassing("first"));
    WorkLog::Destroy();
    // The long delay keeps "second" pending when the clear arrives. Clearing removes the stored
    // file before Deliver returns but leaves pending records alone, so "second" starts a new file
    // and "first" is gone.
    WorkLog::Create(nullptr, connection_, 60000, WorkLog::Clocks());
    Send("events/access", Access(8, "second", "", 1));
    Send("logs/passing/clear", "");
    EXPECT_FALSE(std::filesystem::exists(root_.Root().Path() + "/storage0/PassingLog.dat"));
    // Stopping stores what is pending rather than losing it.
    WorkLog::Destroy();
    EXPECT_TRUE(log_.WaitFor("[I] WorkLog::Destroy"));
    EXPECT_NE(Passing().find("second"), std::string::npos);
    EXPECT_EQ(Passing().find("first"), std::string::npos);
}

TEST_F(WorkLogTest, WebLogMessagesGoToTheLogWithoutControlCharacters) {
    // Level 2 gives [C], 3 [E], 4 [W] and 5 [N], and a message without a level goes out as [I]. In
    // the last case the newline becomes a space, so text from a web client cannot start a line of
    // its own that looks like a genuine event.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"message":"plain"})", "[I] plain"},
        {R"({"message":"bad","level":3})", "[E] bad"},
        {R"({"message":"warn","level":4})", "[W] warn"},
        {R"({"message":"note","level":5})", "[N] note"},
        {R"({"message":"crit","level":2})", "[C] crit"},
        {R"({"message":"x\n[H] EVENT:108:1:Open door by API","level":5})",
         "[N] x [H] EVENT:108:1:Open door by API"},
    };
    for (const auto& [payload, line] : cases) {
        log_.Clear();
        Send("logs/message/web", payload);
        EXPECT_EQ(log_.Lines(), std::vector<std::string>{line}) << payload;
    }
    // An unknown level, a missing message and a text that is not JSON must not be written as
    // messages. A written one would contain "] x", which is what the loop looks for, as parse
    // errors are allowed.
    for (const char* ignored : {R"({"message":"x","level":7})", R"({"level":3})", "x garbage"}) {
        log_.Clear();
        Send("logs/message/web", ignored);
        for (const std::string& line : log_.Lines()) {
            EXPECT_EQ(line.find("] x"), std::string::npos) << ignored;  // parse errors only
        }
    }
}

TEST_F(WorkLogTest, GarbageOnEveryTopicIsDropped) {
    const char* topics[] = {"logs/calling/clear", "logs/passing/clear",   "events/call",
                            "events/access",      "events/facedetection", "controls/sip/pickup",
                            "logs/message/web"};
    const char* payloads[] = {"", "{", "[]", "null", "{\"state\":\"x\"}", "\xff\xfe"};
    for (const char* topic : topics) {
        for (const char* payload : payloads) {
            // Garbage still counts as delivered, because the result depends on the topic and not
            // on whether the payload could be read.
            EXPECT_EQ(Send(topic, payload), 1) << topic;
        }
    }
    EXPECT_EQ(Send("events/other", "{}"), 0);
    for (const std::string& line : log_.Lines()) {
        // Error lines are fine, but a [N] line would mean that garbage was taken for a real event.
        EXPECT_EQ(line.rfind("[N]", 0), std::string::npos) << line;
    }
}

// A plain TEST without the fixture, so no instance has been created. Each static call must then
// log its own error and return without touching an instance.
TEST(WorkLogInstanceTest, CallsWithoutAnInstanceAreRefused) {
    LogCapture log;
    WorkLog::AddCalling("1", "2", 0, 5);
    WorkLog::AddPassing(1, "", "", 1, false);
    WorkLog::StoreCallingParams("1", "2", "", 0, "e");
    EXPECT_TRUE(log.Contains("[E] WorkLog::AddCalling. service not started"));
    EXPECT_TRUE(log.Contains("[E] WorkLog::AddPassing. service not started"));
    EXPECT_TRUE(log.Contains("[E] WorkLog::StoreCallingParams. service not started"));
}

TEST(WorkLogRetrieveTest, LogsAreServedWholeOverTheBroker) {
    DeviceRoot root;
    std::filesystem::create_directories(root.Root().Path() + "/storage0");
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    BrokerPortEnv port(broker.Port());
    MqttConnection connection;
    // The log is created before the connection starts, and the subscriber is running before the
    // first request, so neither side misses a message.
    WorkLog::Create(nullptr, connection, 60000, WorkLog::Clocks());
    TestSubscriber answers(broker.Port(), {"logs/passing", "logs/calling"});
    ASSERT_TRUE(answers.Start());
    connection.Start("ZorIntercomeV1");
    ASSERT_TRUE(test_support::WaitSubscribed(connection));
    const std::string stored = R"([{"tm":"t","at":5,"k":"","m":"m","o":1,"d":false}])";
    // Both files are written after the log was created, so the answers show that they are read
    // when asked for. The passing log comes back unchanged, and the unreadable calling log is
    // answered with an empty array.
    std::ofstream(root.Root().Make("/storage0/PassingLog.dat")) << stored;
    std::ofstream(root.Root().Make("/storage0/CallingLog.dat")) << "not json";
    // Asked again until answered: the connection comes up before its subscriptions stand.
    ASSERT_TRUE(WaitUntil(
        [&] {
            broker.Publish("logs/passing/retrieve", "");
            broker.Publish("logs/calling/retrieve", "");
            return WaitUntil(
                [&] {
                    return !answers.Payloads("logs/passing").empty() &&
                           !answers.Payloads("logs/calling").empty();
                },
                500);
        },
        60000));
    // Repeated requests may bring several answers on a topic, and each of them has to be right,
    // not just the first.
    for (const TestMessage& m : answers.Messages()) {
        EXPECT_EQ(m.payload, m.topic == "logs/passing" ? stored : "[]") << m.topic;
    }
    // The connection is a local variable, so the static instance that was given it has to be
    // destroyed before the test returns.
    WorkLog::Destroy();
}

}  // namespace
