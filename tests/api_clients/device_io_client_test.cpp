// The device IO client on a real broker: door states from relay levels and script polarity, the
// unlock time and polarity edits with what they publish, door commands, situations and modes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/DeviceIoClient.h"
#include "common/runtime/MqttConnection.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

// The level that opens the door comes first in unlock_command. Relay level 1 is the default
// polarity, level 0 the swapped one, and the number in wait() is the unlock time in the tests
// below.
const char kDefault5000[] = "void unlock_command(){relay(1);wait(5000);relay(0);}";
const char kSwapped3000[] = "void unlock_command(){relay(0);wait(3000);relay(1);}";
// Short: the commands of these tests go unanswered.
constexpr int32_t kCommandWaitMs = 300;

// The scripts are put into the JSON as they are, without escaping, so they must not contain
// quotes, backslashes or control characters.
std::string DeviceIo(const std::string& out0, const std::string& out1, const std::string& out2) {
    return R"({"out0":")" + out0 + R"(","out1":")" + out1 + R"(","out2":")" + out2 +
           R"(","beeper":"","display":""})";
}

class DeviceIoClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        // Started before the connection and the client, so that nothing they publish is missed.
        // The wildcard covers the topics of all three modes.
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"device/do/set", "device/do/refresh", "controls/script/cmd",
                                     "settings/deviceio/set", "settings/mode/#"});
        ASSERT_TRUE(sent_->Start());
        connection_->Start("Quenta");
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
        client_ = std::make_unique<DeviceIoClient>(connection_, kCommandWaitMs);
        // Every test starts with door 1 at default polarity and 5000, door 2 swapped with 3000,
        // and door 3 with an empty script.
        Deliver("settings/deviceio/get", DeviceIo(kDefault5000, kSwapped3000, ""));
    }
    void TearDown() override { client_.reset(); }

    // Hands the payload straight to the client on the calling thread, past the broker, so a test
    // need not wait for it to arrive.
    void Deliver(const std::string& topic, const std::string& payload) {
        client_->OnMessage(topic.c_str(), payload.c_str(), static_cast<int>(payload.size()));
    }
    // The count is the total since the subscriber started, not since the last call. After it is
    // reached, another 100 ms let surplus messages arrive, so that the callers' exact size checks
    // can catch them.
    std::vector<TestMessage> Sent(size_t count) {
        EXPECT_TRUE(sent_->WaitFor(count)) << count;
        std::this_thread::sleep_for(100ms);
        return sent_->Messages();
    }

    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> sent_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<DeviceIoClient> client_;
};

TEST(DeviceIoScriptsTest, UnlockTimeAndPolarityOfAScript) {
    // A time of -1 means that no number could be read: an empty script, letters, a wait() that is
    // cut off, or a value too large for 32 bits. Reading stops at the first character that is no
    // digit, so 12ab gives 12. Where unlock_command exists its wait() counts, even after another
    // function's: 900, not 700. The polarity is default only when that function goes from relay(1)
    // to relay(0).
    const struct {
        const char* script;
        int32_t unlockTime;
        bool defaultPolarity;
    } cases[] = {
        {kDefault5000, 5000, true},
        {kSwapped3000, 3000, false},
        {"", -1, false},
        {"void unlock_command(){relay(1);wait(800);relay(1);}", 800, false},
        {"void a(){relay(1);wait(700);}void unlock_command(){relay(0);wait(900);relay(1);}", 900,
         false},
        {"void x(){relay(1);wait( -25);}", -25, false},
        {"void x(){relay(1);wait(12ab);}", 12, false},
        {"void x(){relay(1);wait(abc);}", -1, false},
        {"void x(){relay(1);wait(99999999999);}", -1, false},
        {"void x(){relay(1);wait(5", -1, false},
        {"void lock_command(){relay(0);} void unlock_command(){relay(1);wait(2500);relay(0);}",
         2500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(c.unlockTime, DeviceIoClient::ParseUnlockTime(c.script));
        EXPECT_EQ(c.defaultPolarity, DeviceIoClient::HasDefaultUnlockScript(c.script));
    }
}

TEST(DeviceIoScriptsTest, UnlockTimeReplacesWholeNumbersOnly) {
    std::string script =
        "void unlock_command(){relay(1);wait(3000);relay(0);}"
        "void input_a_closed(){relay(1);wait(3000);wait(13000);wait(30001);"
        "relay(0);}";
    // All occurrences change, in whatever function they stand, but 13000 and 30001 merely contain
    // the digits or share a part of them and must stay.
    DeviceIoClient::ReplaceNumber(script, "3000", "5000");
    EXPECT_EQ(
        "void unlock_command(){relay(1);wait(5000);relay(0);}"
        "void input_a_closed(){relay(1);wait(5000);wait(13000);wait(30001);relay(0);}",
        script);
    // The replacement is never searched again.
    std::string repeated = "wait(50);wait(50);";
    // The new number contains the old one. A search that started again inside the replaced text
    // would find 50 in 5050 over and over.
    DeviceIoClient::ReplaceNumber(repeated, "50", "5050");
    EXPECT_EQ("wait(5050);wait(5050);", repeated);
}

TEST_F(DeviceIoClientTest, DoorsOpenWhenTheRelayLevelMatchesThePolarity) {
    // Door 1 opens at level 1. Doors 2 and 3 open at level 0, door 3 because an empty script does
    // not have the default polarity. Levels 1, 0, 1 therefore read as open, open, closed. A
    // released relay has level 0, so the empty list shows door 1 closed and the other two open.
    const struct {
        const char* answer;
        bool open[3];
    } cases[] = {
        {R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":0},{"name":"Relay 3","state":1}])",
         {true, true, false}},
        {R"([{"name":"Relay 1","state":0},{"name":"Relay 2","state":1},{"name":"Relay 3","state":0}])",
         {false, false, true}},
        // Unlisted or unreadable relays read as released.
        {R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":"1"},{"name":"Relay 9","state":1}])",
         {true, true, true}},
        {"[]", {false, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The answer is delivered ahead of the question, and the call must still accept it.
        Deliver("device/do/get", c.answer);
        // Starts with the opposite of what is expected, so a value the call failed to write would
        // show.
        bool open[3] = {!c.open[0], !c.open[1], !c.open[2]};
        ASSERT_TRUE(client_->GetDoorsState(open[0], open[1], open[2]));
        EXPECT_EQ(c.open[0], open[0]);
        EXPECT_EQ(c.open[1], open[1]);
        EXPECT_EQ(c.open[2], open[2]);
    }
    Deliver("device/do/get", R"([{"name":"Relay 2","state":1}])");
    bool open = true;
    // Door 2 is swapped, so level 1 means closed.
    ASSERT_TRUE(client_->GetDoorState(2, open));
    EXPECT_FALSE(open);
    // Four calls for all doors and one for a single door make five refreshes: asking for three
    // doors costs one message, not three.
    std::vector<TestMessage> sent = Sent(5);
    ASSERT_EQ(5u, sent.size());
    EXPECT_EQ("device/do/refresh", sent[0].topic);
    // The payload carries the time and differs from run to run, so its length is checked instead
    // of its text.
    EXPECT_EQ(10u, sent[0].payload.size());

    // Silence and answers that are no JSON array or object fail.
    EXPECT_FALSE(client_->GetDoorState(1, open));
    // The call before this one failed because an earlier answer had already been used up: an
    // answer serves one question, and the next needs a new one.
    Deliver("device/do/get", "Relay 1");
    EXPECT_FALSE(client_->GetDoorState(1, open));
    Deliver("device/do/get", R"([{"name":"Relay 1","state":1}])");
    // A valid answer is waiting here, so it is the door number alone that makes the call fail.
    EXPECT_FALSE(client_->GetDoorState(4, open));
}

TEST_F(DeviceIoClientTest, ParameterChangeSendsOneScriptsChangeThenTheRelayLevel) {
    // Door 2 goes from swapped polarity and 3000 to default polarity and 7000. Both levels and the
    // time in its script change, while the other scripts are sent along as they were.
    EXPECT_EQ(SettingsVerdict::kTaken, client_->SetDoorParam(2, true, 7000, "api").kind);
    std::vector<TestMessage> sent = Sent(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("settings/deviceio/set", sent[0].topic);
    EXPECT_EQ(
        R"({"username":"api","interface":2,"settings":)" +
            DeviceIo(kDefault5000, "void unlock_command(){relay(1);wait(7000);relay(0);}", "") +
            "}",
        sent[0].payload);
    EXPECT_EQ("device/do/set", sent[1].topic);
    // Level 0 is the closed level under the new polarity. The relay is set after the scripts, so
    // the door does not stay at a level that has just come to mean open.
    EXPECT_EQ(R"([{"name":"Relay 2","state":0}])", sent[1].payload);

    // The taken edit stays in the cache until the intercom sends the scripts again.
    bool polarity = false;
    int32_t unlockTime = 0;
    ASSERT_TRUE(client_->GetDoorParam(2, polarity, unlockTime));
    EXPECT_TRUE(polarity);
    EXPECT_EQ(7000, unlockTime);
    // An empty script has no unlock time to report, so the call fails instead of handing out -1.
    EXPECT_FALSE(client_->GetDoorParam(3, polarity, unlockTime));

    // Without the keeper's verdict neither the cache nor the relay moves.
    for (const SettingsVerdict::Kind kind :
         {SettingsVerdict::kNoVerdict, SettingsVerdict::kNotSent, SettingsVerdict::kRefused}) {
        SCOPED_TRACE(kind);
        // This sender takes the place of publishing the scripts and just returns the verdict of
        // the round, which SetDoorParam must pass on unchanged.
        client_->SetSectionSender([kind](TopicId, const std::string&, const std::string&) {
            SettingsVerdict verdict;
            verdict.kind = kind;
            return verdict;
        });
        EXPECT_EQ(kind, client_->SetDoorParam(2, false, 9000, "api").kind);
        ASSERT_TRUE(client_->GetDoorParam(2, polarity, unlockTime));
        EXPECT_TRUE(polarity);
        EXPECT_EQ(7000, unlockTime);
    }
    // Clearing the sender brings back publishing through the broker, which the next change relies
    // on.
    client_->SetSectionSender(nullptr);

    // The same polarity again still sends the scripts and the closed level; nothing of the
    // changes without a verdict went out before them.
    EXPECT_TRUE(client_->SetDoorParam(1, false, 5000, "api").Ok());
    // Two messages from the first change and two from this one. Anything sent during the rounds
    // with other verdicts would raise the total above four.
    sent = Sent(4);
    ASSERT_EQ(4u, sent.size());
    EXPECT_NE(
        std::string::npos,
        sent[2].payload.find(R"("out0":"void unlock_command(){relay(0);wait(5000);relay(1);}")"));
    EXPECT_EQ(R"([{"name":"Relay 1","state":1}])", sent[3].payload);
}

TEST_F(DeviceIoClientTest, ParameterChangesOfTwoDoorsAtOnceBothStay) {
    // A keeper that takes its time: each scripts change comes back as the section a while later.
    std::mutex mutex;
    std::vector<std::string> changes;
    client_->SetSectionSender([&](TopicId, const std::string& settings, const std::string&) {
        // Long enough for the second thread to ask for its change while the first is still under
        // way.
        std::this_thread::sleep_for(200ms);
        {
            // The sender runs on the thread that called SetDoorParam, so two threads write to this
            // list.
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back(settings);
        }
        // The section comes back while SetDoorParam is still inside the sender. The client must
        // therefore not hold, during that call, a lock that OnMessage needs, or the two would
        // block each other.
        Deliver("settings/deviceio/get", settings);
        SettingsVerdict verdict;
        verdict.kind = SettingsVerdict::kTaken;
        return verdict;
    });
    std::thread first([&] { EXPECT_TRUE(client_->SetDoorParam(1, false, 8000, "api").Ok()); });
    std::thread second([&] { EXPECT_TRUE(client_->SetDoorParam(2, false, 9000, "api").Ok()); });
    first.join();
    second.join();
    client_->SetSectionSender(nullptr);

    // The second change starts from the scripts the first one left, not from the same old copy.
    const std::string both = DeviceIo("void unlock_command(){relay(0);wait(8000);relay(1);}",
                                      "void unlock_command(){relay(0);wait(9000);relay(1);}", "");
    // Both threads have been joined, so the list can be read without the mutex.
    ASSERT_EQ(2u, changes.size());
    // Either thread may go first. The last change must hold both edits in any case, so no order is
    // assumed; a change built on the old copy would still show one door with its first script.
    EXPECT_EQ(both, changes.back());
    bool polarity = true;
    int32_t unlockTime = 0;
    ASSERT_TRUE(client_->GetDoorParam(1, polarity, unlockTime));
    EXPECT_EQ(8000, unlockTime);
    ASSERT_TRUE(client_->GetDoorParam(2, polarity, unlockTime));
    EXPECT_EQ(9000, unlockTime);
}

TEST_F(DeviceIoClientTest, DoorCommandsSituationsAndModes) {
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    // Without relay levels coming back nothing is known to have moved.
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->OpenDoor(1, "api").kind);
    // The bound is three times the command wait: 3 x 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    // A relay that does not report is asked for its level once more.
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->SetDoorState(2, true).kind);
    // Opening door 2 sends level 0 and opening door 1 sends level 1, following the polarity of
    // their scripts. Each is followed by a refresh, because no level was reported.
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->SetDoorState(1, true).kind);
    // There is no door 4: the command is refused and publishes nothing, which the list of expected
    // messages confirms.
    EXPECT_EQ(SettingsVerdict::kRefused, client_->SetDoorState(4, true).kind);
    // Nobody answers the situation commands: sent, and not taken.
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->StartSituation(3, false, "u1").kind);
    // The flag selects the command number: 100 without it, 101 with it. Stopping a situation sends
    // 102.
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->StartSituation(3, true, "u1").kind);
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->StopSituation(2, "u1").kind);
    // Outputs travel as bits, with output n at bit n - 1: 1 and 3 give 1 + 4 = 5, and 6 alone
    // gives 32. The stop messages carry 1, whatever the start had.
    client_->StartAutoKeyCollection({1, 3}, "api");
    client_->StopAutoKeyCollection("api");
    client_->StartDoorOpenAnyKey({6}, "api");
    client_->StopDoorOpenAnyKey("api");
    // Stopping before any start sends 3 repeats, 3 cycles and no dialling. The stop after the
    // start repeats the values of that start, so the client has to remember them.
    client_->StopUkdNotifyMode("api");
    client_->StartUkdNotifyMode(100, 1, true, "api");
    client_->StopUkdNotifyMode("api");
    // One message for the opened door, four for the two door states, three for the situations and
    // seven for the modes.
    std::vector<TestMessage> sent = Sent(15);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"controls/script/cmd", R"({"dest":"Relay 1","cmd":42,"src":6,"key":"","message":"api"})"},
        {"device/do/set", R"([{"name":"Relay 2","state":0}])"},
        {"device/do/refresh", ""},
        {"device/do/set", R"([{"name":"Relay 1","state":1}])"},
        {"device/do/refresh", ""},
        {"controls/script/cmd", R"({"dest":"Relay 3","cmd":100,"src":6,"key":"","message":"u1"})"},
        {"controls/script/cmd", R"({"dest":"Relay 3","cmd":101,"src":6,"key":"","message":"u1"})"},
        {"controls/script/cmd", R"({"dest":"Relay 2","cmd":102,"src":6,"key":"","message":"u1"})"},
        {"settings/mode/autokeycollection/set",
         R"({"username":"api","interface":2,"settings":{"active":true,"outputsSet":5}})"},
        {"settings/mode/autokeycollection/set",
         R"({"username":"api","interface":2,"settings":{"active":false,"outputsSet":1}})"},
        {"settings/mode/dooropenanykey/set",
         R"({"username":"api","interface":2,"settings":{"active":true,"outputsSet":32}})"},
        {"settings/mode/dooropenanykey/set",
         R"({"username":"api","interface":2,"settings":{"active":false,"outputsSet":1}})"},
        {"settings/mode/ukdnotify/set",
         R"({"username":"api","interface":2,"settings":{"active":false,"repeats":3,"cycles":3,"withDial":false}})"},
        {"settings/mode/ukdnotify/set",
         R"({"username":"api","interface":2,"settings":{"active":true,"repeats":100,"cycles":1,"withDial":true}})"},
        {"settings/mode/ukdnotify/set",
         R"({"username":"api","interface":2,"settings":{"active":false,"repeats":100,"cycles":1,"withDial":true}})"},
    };
    // Must end the test on a mismatch, because the loop indexes both lists with the same counter.
    ASSERT_EQ(expected.size(), sent.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, sent[i].topic) << i;
        // A refresh carries the time.
        if (!expected[i].second.empty()) {
            EXPECT_EQ(expected[i].second, sent[i].payload) << i;
        }
    }
    EXPECT_TRUE(log.Contains(
        R"([I] send to controls/script/cmd data: {"dest":"Relay 1","cmd":42,"src":6,"key":"","message":"api"})"));
    EXPECT_TRUE(log.Contains(R"([I] send to device/do/set data: [{"name":"Relay 2","state":0}])"));
}

// The user name goes out whole, with the JSON escapes of every other payload: quotes, backslashes
// and control characters escaped, UTF-8 and the slash as they are.
TEST_F(DeviceIoClientTest, ScriptCommandsCarryTheUserNameEscaped) {
    // A name of this length must go out uncut.
    const std::string longest(255, 'x');
    const struct {
        std::string user;
        std::string message;
    } cases[] = {
        {"api", R"("api")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"line\nfeed\ttab\x01\x1f\b\f\r", R"("line\nfeed\ttab\u0001\u001F\b\f\r")"},
        {"J\xC3\xB6rg/\xE2\x82\xAC", "\"J\xC3\xB6rg/\xE2\x82\xAC\""},
        {"", R"("")"},
        {longest, '"' + longest + '"'},
    };
    // Nobody answers, so each call ends without a verdict, but its message has gone out by then.
    // The messages are compared in the order of the cases.
    for (const auto& c : cases) {
        EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->StopSituation(1, c.user).kind);
    }
    const std::vector<TestMessage> sent = Sent(sizeof cases / sizeof cases[0]);
    ASSERT_EQ(sizeof cases / sizeof cases[0], sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ("controls/script/cmd", sent[i].topic);
        EXPECT_EQ(
            R"({"dest":"Relay 1","cmd":102,"src":6,"key":"","message":)" + cases[i].message + "}",
            sent[i].payload);
    }
}

TEST_F(DeviceIoClientTest, IncompleteSettingsAreReportedAndRelayUseFollowsTheScripts) {
    LogCapture log;
    // The unlock_command of door 1 does call relay(), yet this does not count as using the relay.
    EXPECT_FALSE(client_->DoorScriptUsesRelay(1));
    Deliver("settings/deviceio/get", DeviceIo("void extrem_sit_command(){relay(1);}", "",
                                              "void extrem_sit_command(){relay(0);}"));
    // A relay() call inside extrem_sit_command does count, at either level: door 1 uses relay(1)
    // and door 3 uses relay(0). An empty script and a door number outside the three give false.
    EXPECT_TRUE(client_->DoorScriptUsesRelay(1));
    EXPECT_FALSE(client_->DoorScriptUsesRelay(2));
    EXPECT_TRUE(client_->DoorScriptUsesRelay(3));
    EXPECT_FALSE(client_->DoorScriptUsesRelay(4));
    EXPECT_TRUE(client_->GetOutputScripts().IsLoaded());
    EXPECT_FALSE(log.Contains("[W] error while parsing device IO settings"));

    // The display field is missing. One absent field makes the whole set count as not loaded, and
    // the scripts delivered before are not kept.
    Deliver("settings/deviceio/get", R"({"out0":"","out1":"","out2":"","beeper":""})");
    EXPECT_TRUE(log.Contains("[W] error while parsing device IO settings"));
    EXPECT_FALSE(client_->DoorScriptUsesRelay(1));
    EXPECT_FALSE(client_->GetOutputScripts().IsLoaded());

    // Scripts sent as a whole translator go out in the settings envelope.
    OutputScriptTranslator scripts;
    scripts.FromDeviceJson(DeviceIo("a", "b", "c"));
    // Works although the client itself has no scripts loaded at this point, since the translator
    // brings the full set.
    client_->SetOutputScripts(scripts, "api");
    std::vector<TestMessage> sent = Sent(1);
    // No relay level follows here, unlike after SetDoorParam.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(R"({"username":"api","interface":2,"settings":)" + DeviceIo("a", "b", "c") + "}",
              sent[0].payload);
}

}  // namespace
