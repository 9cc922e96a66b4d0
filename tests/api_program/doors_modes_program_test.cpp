// The REST API program run whole for door parameters, operating modes, the SIP registration states
// and who may call these routes: panel events and sections arrive on a real broker and what the
// program sends to the intercom is read back in the order it went out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace {

// The error body of a refusal naming the key the client sent.
std::string Named(const char* message, int code, const char* key) {
    // The pieces are joined without escaping, so message and key must hold no quotes. Named("Wrong
    // relay index", 2, "open_timeout") gives the message "Wrong relay index, 'open_timeout'"
    // followed by code 2.
    return std::string(R"({"error":{"message":")") + message + ", '" + key + R"('","code":)" +
           std::to_string(code) + "}}";
}

using namespace quenta_test;
using namespace std::chrono_literals;

// Door 2 is read from out1: relay(0), 3000 ms, relay(1) is reported as inverted false and
// open_timeout 3. out0 carries a second function after unlock_command, so the test can see that a
// change to door 2 leaves the rest of the section alone.
const char kDeviceIo[] =
    R"({"out0":"void unlock_command(){relay(1);wait(5000);relay(0);}void extrem_sit_command(){relay(1);}",)"
    R"("out1":"void unlock_command(){relay(0);wait(3000);relay(1);}",)"
    R"("out2":"","beeper":"","display":""})";
// Published once before the program starts and again, word for word, as the SIP change in the
// registration test. The reset expected there therefore follows from the section arriving, not
// from a difference in its text.
const char kSip[] = R"({"account0":"","account1":"","regTimeout":30,"regCycleInterval":5,)"
                    R"("regAttemptsInCycle":3})";
const char kUnauthorized[] =
    R"({"error":{"message":"Authentication required. Please authenticate using your )"
    R"(credentials via HTTP Basic Auth.","code":5}})";
const char kForbidden[] = R"({"error":{"message":"Access is forbidden","code":6}})";
const char kWrongRelay[] = R"({"error":{"message":"Wrong relay index","code":2}})";
const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
const char kEmergency[] = R"({"error":{"message":"Emergency mode is enabled","code":60}})";
const char kCustom[] = R"({"error":{"message":"Custom mode is enabled","code":61}})";
const char kKeyCollection[] =
    R"({"error":{"message":"Auto key collection mode is enabled","code":62}})";
const char kAnyKey[] = R"({"error":{"message":"Door open any key mode is enabled","code":63}})";
const char kFreePassage[] = R"({"error":{"message":"Free passage mode is enabled","code":64}})";
// Doors 1 and 3 become bits 0 and 2 of the outputs set, 1 + 4 = 5, which is the outputsSet value
// expected in the message sent.
const char kFreePassageBody[] =
    R"({"door_access":[1,3],"mon":true,"tue":false,"wed":false,"thu":false,"fri":false,)"
    R"("sat":false,"sun":false,"selectDate":false,"selectTime":true,"startTime":"8:00",)"
    R"("endTime":"18:30"})";
// Besides being a route under test, this request is the end marker that SentUpToMarker sends and
// then looks for.
const char kUkdStop[] = "/v1/ukd_notify_mode/stop";

// The operating mode report of a device state word.
std::string ModeReport(int state) {
    // Bodies are compared as whole strings, so the order of the keys matters here. Only these six
    // bits are shown: 576 is 0x200 + 0x40 and sets door_open_any_key and custom_mode, while a bit
    // outside the six changes nothing in the report.
    auto flag = [&](int bit) { return (state & bit) != 0 ? "true" : "false"; };
    return std::string(R"({"custom_mode":)") + flag(0x40) + R"(,"extreme_mode":)" + flag(0x20) +
           R"(,"auto_key_collection_mode":)" + flag(0x80) + R"(,"ukd_notify_mode":)" + flag(0x100) +
           R"(,"door_open_any_key":)" + flag(0x200) + R"(,"free_passage_mode":)" + flag(0x400) +
           "}";
}

// SetUp prepares the broker, the answering peers, the recording subscriber and the kept sections,
// but does not run the program. Each test calls Start first, then drives the program over HTTP and
// the broker and reads what went out through SentUpToMarker.
class DoorsModesProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        // Both passwords are valid for their own account. The roles come separately from the
        // users/list message below, so "op" can log in correctly and still be refused.
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\nop:pw1\n";
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        // The intercom's part: each mode change comes back as the section holding it, and each
        // script command is answered with the device state.
        ASSERT_TRUE(echo_.Start());
        // The answer always carries state 0, so an accepted script command also clears the modes
        // the program reports. A test that needs a mode after such a command has to publish it
        // again.
        commands_.Answer("controls/script/cmd", {{"events/device", R"({"event":0,"state":0})"}});
        ASSERT_TRUE(commands_.Start(broker_.Port(), "ZorIntercomeV1"));
        httpPort_ = PickFreePort();
        ASSERT_NE(0, httpPort_);
        // One subscriber takes all the topics, so the order between messages of different topics
        // can be checked. It starts before the program does, so no early message is missed. The +
        // stands for one topic level, such as ukdnotify or freepassage.
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"device/do/set", "controls/script/cmd",
                                     "settings/deviceio/set", "settings/mode/+/set"});
        ASSERT_TRUE(sent_->Start());
        ASSERT_EQ(1, SetSystemReady(true));
        // This and the two sections below are published while the program is not running yet, so
        // the broker has to keep them and hand them over when the program subscribes.
        ASSERT_TRUE(broker_.Publish("users/list",
                                    R"([{"name":"api","role":40,"rights":0},)"
                                    R"({"name":"op","role":100,"rights":0}])",
                                    true));
        ASSERT_TRUE(broker_.Publish("settings/deviceio/get", kDeviceIo, true));
        ASSERT_TRUE(broker_.Publish("settings/sip/get", kSip, true));
    }
    void TearDown() override {
        // The program is stopped while the broker and the peers still run, as they are members and
        // are destroyed only after TearDown. The ready flag is cleared before the prefix it was
        // set under is removed.
        program_.Kill();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    void Start() {
        // Every route is walked with wrong credentials: no slowing of the test's address.
        StartQuenta(program_, root_.Path(), shm_, broker_.Port(), httpPort_,
                    {{"PANEL_LOGIN_FREE_REFUSALS", "1000"}});
        // An open port is not enough: the program may accept connections before it knows the
        // accounts. The second wait therefore makes a real authenticated call and goes on only at
        // status 200.
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << program_.Output();
        // The account list has arrived once the API user is let in.
        ASSERT_TRUE(WaitUntil([&] { return Call("GET", "/v1/operating_mode").status == 200; }, 60s))
            << program_.Output();
    }
    // The defaults are the account that is let in. A test of refusals passes its own name and
    // password, or two empty strings for a caller without credentials.
    CurlReply Call(const std::string& method, const std::string& path, const std::string& body = "",
                   const std::string& user = "api", const std::string& password = "pw") {
        return Curl(root_.Path(), httpPort_, method, path, body, user, password);
    }
    // Sends the panel's state word and waits until the program reports it.
    ::testing::AssertionResult DeviceState(int state) {
        // The event and the HTTP report travel separately, so a request made right after
        // publishing could still meet the old state. Polling the report closes that gap. States
        // that differ only in bits ModeReport does not show cannot be told apart here.
        if (!broker_.Publish("events/device",
                             R"({"event":0,"state":)" + std::to_string(state) + "}")) {
            return ::testing::AssertionFailure() << "not published";
        }
        // Kept outside the wait so that a timeout can show the last report seen.
        std::string last;
        if (!WaitUntil(
                [&] {
                    last = Call("GET", "/v1/operating_mode").body;
                    return last == ModeReport(state);
                },
                60s)) {
            return ::testing::AssertionFailure() << "state " << state << " reported as " << last;
        }
        return ::testing::AssertionSuccess();
    }
    // Everything sent to the intercom, up to and including the stop of the handset-line
    // notification asked for now: what a refused request might have sent arrives before it.
    std::vector<TestMessage> SentUpToMarker() {
        // The marker leaves the program after everything sent before it, and the subscriber sees
        // the same order. Once it is the last message, the list is complete, and no fixed pause is
        // needed to prove that nothing else was sent.
        EXPECT_EQ(204, Call("POST", kUkdStop).status);
        std::vector<TestMessage> sent;
        EXPECT_TRUE(WaitUntil(
            [&] {
                sent = sent_->Messages();
                // The topic alone would not do: starting the notification uses it too, with active
                // true. Only the stop carries active false.
                return !sent.empty() && sent.back().topic == "settings/mode/ukdnotify/set" &&
                       sent.back().payload.find(R"("active":false)") != std::string::npos;
            },
            60s));
        // A timed-out wait is recorded but does not leave the function, so the list may be empty
        // here, and pop_back on an empty vector is undefined. Removing the marker leaves only what
        // the test itself caused.
        if (!sent.empty()) {
            sent.pop_back();
        }
        return sent;
    }

    // Members are destroyed in reverse order: the program, the subscriber and the peers go before
    // the broker they use, and the scratch directory goes last.
    ScratchRoot root_;
    // The process id keeps the names of test processes running side by side apart.
    const std::string shm_ = "dmp" + std::to_string(getpid()) + "_";
    TestBroker broker_;
    SectionEchoPeer echo_;
    AnsweringPeer commands_{{"controls/script/cmd"}};
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> sent_;
    int httpPort_ = 0;
    ProgramUnderTest program_{QUENTA_PROGRAM};
};

TEST_F(DoorsModesProgramTest, DoorParameterChangeGoesOutInOrder) {
    Start();
    std::string before;
    // The scripts section reaches the program on its own time, so the starting values are awaited.
    // This also fixes what the change below starts from: not inverted, 3 seconds.
    ASSERT_TRUE(WaitUntil(
        [&] {
            before = Call("GET", "/v1/doors/2/param").body;
            return before == R"({"id":2,"inverted":false,"open_timeout":3})";
        },
        60s))
        << before;

    // The reply names the key at fault: 0 and 61 are refused as open_timeout, while the string
    // "yes" is refused as inverted although its timeout of 7 is fine. Text that is no JSON gets an
    // error without a key.
    const struct {
        const char* body;
        int status;
        std::string reply;
    } refused[] = {
        {R"({"inverted":true,"open_timeout":0})", 400,
         Named("Wrong relay index", 2, "open_timeout")},
        {R"({"inverted":true,"open_timeout":61})", 400,
         Named("Wrong relay index", 2, "open_timeout")},
        {R"({"inverted":"yes","open_timeout":7})", 400, Named("Wrong relay index", 2, "inverted")},
        {"not json", 400, kWrongJson},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        CurlReply reply = Call("PATCH", "/v1/doors/2/param", c.body);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.reply, reply.body);
    }

    CurlReply changed = Call("PATCH", "/v1/doors/2/param", R"({"inverted":true,"open_timeout":7})");
    EXPECT_EQ(204, changed.status);
    EXPECT_EQ("", changed.body);
    // One scripts change with both parameters, then the relay's resting level once it is taken.
    const std::vector<TestMessage> sent = SentUpToMarker();
    // Exactly two messages also proves that the four refused changes above sent nothing. The check
    // is fatal because the lines below index the list.
    ASSERT_EQ(2u, sent.size()) << program_.Output();
    EXPECT_EQ("settings/deviceio/set", sent[0].topic);
    // Inverting swaps the two levels and the seconds become milliseconds: relay(0), 3000, relay(1)
    // turns into relay(1), 7000, relay(0).
    EXPECT_NE(
        std::string::npos,
        sent[0].payload.find(R"("out1":"void unlock_command(){relay(1);wait(7000);relay(0);}")"))
        << sent[0].payload;
    // The new script ends with relay(0), so the relay is put to 0 at rest, and door 2 is addressed
    // as "Relay 2".
    EXPECT_EQ("device/do/set", sent[1].topic);
    EXPECT_EQ(R"([{"name":"Relay 2","state":0}])", sent[1].payload);
    // The other doors' scripts go out untouched.
    EXPECT_EQ(0u, sent[0].payload.find(R"({"username":"api","interface":2,"settings":{)"))
        << sent[0].payload;
    EXPECT_NE(std::string::npos,
              sent[0].payload.find(R"("out0":"void unlock_command(){relay(1);wait(5000);)"
                                   R"(relay(0);}void extrem_sit_command(){relay(1);}")"))
        << sent[0].payload;
    // The echo peer returns the changed section as the current one, so this read shows the values
    // after the round trip.
    EXPECT_EQ(R"({"id":2,"inverted":true,"open_timeout":7})",
              Call("GET", "/v1/doors/2/param").body);
}

TEST_F(DoorsModesProgramTest, OperatingModesRefuseWhatExcludesThemAndSendTheRest) {
    Start();
    ASSERT_TRUE(DeviceState(576));
    // Written out in full instead of through ModeReport, so that the helper used by the other
    // checks is itself checked once against a literal.
    EXPECT_EQ(R"({"custom_mode":true,"extreme_mode":false,"auto_key_collection_mode":false,)"
              R"("ukd_notify_mode":false,"door_open_any_key":true,"free_passage_mode":false})",
              Call("GET", "/v1/operating_mode").body);

    // Starts are refused by an excluding mode, yet not by every mode: free passage is refused
    // under 0x200 and accepted under 0x80. Stops go out whichever mode is set, as extreme/stop/3
    // shows under the custom bit 0x40. Doors 1 and 3 again give outputsSet 5.
    const struct {
        int state;
        const char* path;
        const char* body;
        int status;
        std::string reply;
        const char* topic;    // what goes out for an accepted request, nullptr for none
        const char* payload;  // the whole message, or a part of it for free passage
    } cases[] = {
        {0x40, "/v1/extreme/start", "", 400, kCustom, nullptr, nullptr},
        {0x20, "/v1/custom/start/2", "", 400, kEmergency, nullptr, nullptr},
        {0x400, "/v1/custom/start", "", 400, kFreePassage, nullptr, nullptr},
        {0x40, "/v1/custom/stop/3", "", 204, "", "controls/script/cmd",
         R"({"dest":"Relay 3","cmd":102,"src":6,"key":"","message":"api"})"},
        {0x40, "/v1/extreme/stop/3", "", 204, "", "controls/script/cmd",
         R"({"dest":"Relay 3","cmd":102,"src":6,"key":"","message":"api"})"},
        {0x40, "/v1/custom/stop/4", "", 400, Named("Wrong parameters", 1, "doorId"), nullptr,
         nullptr},
        {0, "/v1/autokeycollection/start", R"({"door_access":[1,3]})", 204, "",
         "settings/mode/autokeycollection/set",
         R"({"username":"api","interface":2,"settings":{"active":true,"outputsSet":5}})"},
        {0, "/v1/autokeycollection/start", R"({"door_access":[]})", 400,
         Named("Wrong parameters", 1, "door_access"), nullptr, nullptr},
        {0, "/v1/autokeycollection/start", R"({"door_access":[7]})", 400,
         Named("Wrong parameters", 1, "door_access"), nullptr, nullptr},
        {0, "/v1/autokeycollection/start", R"({"door_access":"1"})", 400,
         Named("Wrong parameters", 1, "door_access"), nullptr, nullptr},
        {0, "/v1/autokeycollection/start", "not json", 400, kWrongJson, nullptr, nullptr},
        {0x200, "/v1/autokeycollection/start", R"({"door_access":[1]})", 400, kAnyKey, nullptr,
         nullptr},
        {0x80, "/v1/door_open_any_key/start", R"({"door_access":[2]})", 400, kKeyCollection,
         nullptr, nullptr},
        {0x200, "/v1/free_passage/start", kFreePassageBody, 400, kAnyKey, nullptr, nullptr},
        {0x80, "/v1/free_passage/start", kFreePassageBody, 204, "", "settings/mode/freepassage/set",
         R"("active":true,"outputsSet":5,)"},
        {0, "/v1/ukd_notify_mode/start/repeats/100/cycles/1/with_dial/1", "", 204, "",
         "settings/mode/ukdnotify/set",
         R"({"username":"api","interface":2,"settings":{"active":true,"repeats":100,)"
         R"("cycles":1,"withDial":true}})"},
        {0, "/v1/ukd_notify_mode/start/repeats/0/cycles/1/with_dial/1", "", 400,
         Named("Wrong parameters", 1, "repeatsNum"), nullptr, nullptr},
        {0, "/v1/ukd_notify_mode/start/repeats/1/cycles/101/with_dial/1", "", 400,
         Named("Wrong parameters", 1, "cyclesNum"), nullptr, nullptr},
        {0, "/v1/ukd_notify_mode/start/repeats/1/cycles/1/with_dial/2", "", 400,
         Named("Wrong parameters", 1, "withDialNum"), nullptr, nullptr},
        {0, "/v1/ukd_notify_mode/start/repeats/1/cycles/1/with_dial/-1", "", 400,
         Named("Wrong parameters", 1, "withDialNum"), nullptr, nullptr},
    };
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        // Set anew for every case, because an accepted script command is answered with state 0 and
        // would otherwise leave the next case without its mode.
        ASSERT_TRUE(DeviceState(c.state));
        CurlReply reply = Call("POST", c.path, c.body);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.reply, reply.body);
        // Only accepted cases add an entry. A refused request that still sent something makes the
        // counts below differ.
        if (c.topic != nullptr) {
            expected.emplace_back(c.topic, c.payload);
        }
    }
    const std::vector<TestMessage> sent = SentUpToMarker();
    ASSERT_EQ(expected.size(), sent.size()) << program_.Output();
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].first, sent[i].topic);
        // Only the active flag and the door set are compared for free passage; the days and times
        // in its message are not looked at.
        if (sent[i].topic == "settings/mode/freepassage/set") {
            EXPECT_NE(std::string::npos, sent[i].payload.find(expected[i].second))
                << sent[i].payload;
        } else {
            EXPECT_EQ(expected[i].second, sent[i].payload);
        }
    }
}

TEST_F(DoorsModesProgramTest, RegistrationStatesFollowTheEventsAndASipChange) {
    Start();
    // The steps build on each other. The last one shows a reset only because the step before it
    // left account 1 registered. Each event is expected to settle the report of both accounts.
    const struct {
        const char* topic;
        const char* payload;
        const char* report;
    } steps[] = {
        {"events/sip/registration", R"({"state":1,"reason":103,"type":64})",
         R"({"acc1_register_status":"unregistered","acc2_register_status":"failed. error:404"})"},
        {"events/sip/registration", R"({"state":2,"reason":0,"type":0})",
         R"({"acc1_register_status":"registered","acc2_register_status":"unregistered"})"},
        // A changed SIP section makes the states shown stale.
        {"settings/sip/get", kSip,
         R"({"acc1_register_status":"unregistered","acc2_register_status":"unregistered"})"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.payload);
        ASSERT_TRUE(broker_.Publish(step.topic, step.payload));
        std::string body;
        // The event is handled some time after it is published, so the report is polled until it
        // matches, and the last body is kept for the failure text.
        EXPECT_TRUE(WaitUntil(
            [&] {
                CurlReply reply = Call("GET", "/v1/reg_status");
                body = reply.body;
                return reply.status == 200 && body == step.report;
            },
            60s))
            << body;
    }
}

TEST_F(DoorsModesProgramTest, EveryRouteAsksForAnApiUser) {
    Start();
    const struct {
        const char* method;
        const char* path;
    } routes[] = {
        {"GET", "/v1/doors"},
        {"GET", "/v1/doors/1"},
        {"PATCH", "/v1/doors/1"},
        {"POST", "/v1/doors/1/open"},
        {"GET", "/v1/doors/1/param"},
        {"PATCH", "/v1/doors/1/param"},
        {"GET", "/v1/image"},
        {"POST", "/v1/custom/start/1"},
        {"POST", "/v1/custom/start"},
        {"POST", "/v1/extreme/start/1"},
        {"POST", "/v1/extreme/start"},
        {"POST", "/v1/custom/stop/1"},
        {"POST", "/v1/extreme/stop/1"},
        {"POST", "/v1/custom/stop"},
        {"POST", "/v1/extreme/stop"},
        {"POST", "/v1/autokeycollection/start"},
        {"POST", "/v1/autokeycollection/stop"},
        {"POST", "/v1/door_open_any_key/start"},
        {"POST", "/v1/door_open_any_key/stop"},
        {"POST", "/v1/free_passage/start"},
        {"POST", "/v1/free_passage/stop"},
        {"POST", "/v1/ukd_notify_mode/stop"},
        {"POST", "/v1/ukd_notify_mode/start/repeats/1/cycles/1/with_dial/1"},
        {"GET", "/v1/operating_mode"},
        {"GET", "/v1/reg_status"},
    };
    // One body carries the keys for door parameters, door levels and door lists, so a refusal
    // cannot be put down to a missing key.
    const std::string accepted = R"({"inverted":true,"open_timeout":5,"open":true,)"
                                 R"("door_access":[1]})";
    // The 25 routes make 50 calls answered 401 here, well under the 1000 refusals Start allows
    // before logins are slowed.
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        CurlReply anonymous = Call(route.method, route.path, accepted, "", "");
        EXPECT_EQ(401, anonymous.status);
        EXPECT_EQ(kUnauthorized, anonymous.body);
        // "pw1" is a real password, but of the other account: a password must match the name it is
        // sent with.
        CurlReply wrongPassword = Call(route.method, route.path, accepted, "api", "pw1");
        EXPECT_EQ(401, wrongPassword.status);
        EXPECT_EQ(kUnauthorized, wrongPassword.body);
        // The credentials are right this time, so the answer is 403 instead of 401: the account is
        // known, but its role 100 does not give access.
        CurlReply operatorUser = Call(route.method, route.path, accepted, "op", "pw1");
        EXPECT_EQ(403, operatorUser.status);
        EXPECT_EQ(kForbidden, operatorUser.body);
    }
    // None of them reached the intercom.
    EXPECT_TRUE(SentUpToMarker().empty());
    // The log is searched as well, since an open request could be taken up by the program without
    // any message reaching the subscriber.
    EXPECT_EQ(std::string::npos, program_.Output().find("[I] receive open door request"));
}

}  // namespace
