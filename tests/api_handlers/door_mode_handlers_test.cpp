// The door and operating mode routes through the router, with the controller's broker connection
// on a real broker: replies, what goes out to the intercom, and the refusals that the device state
// word and the free passage doors decide. Scripts, relay levels and panel events are handed to the
// clients as they would arrive.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/DeviceIoClient.h"
#include "api/clients/EventManager.h"
#include "api/clients/ImageReceiver.h"
#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

// Both accounts share the same password in the password file, so their roles, 40 and 100, are what
// sets them apart: "api" may use the routes and "op" gets 403.
const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0},)"
                      R"({"name":"op","password":"****","role":100,"rights":0}])";
// Three different outputs. The first opens with relay(1) for 5 s, so it counts as inverted; the
// second opens with relay(0) for 3 s; the third has no script. The first two also have an
// extrem_sit_command, which decides whether their relays may be driven in an emergency.
const char kDeviceIo[] =
    R"({"out0":"void unlock_command(){relay(1);wait(5000);relay(0);}void extrem_sit_command(){relay(1);}",)"
    R"("out1":"void unlock_command(){relay(0);wait(3000);relay(1);}void extrem_sit_command(){relay(0);}",)"
    R"("out2":"","beeper":"","display":""})";
// Level 1 means open for the inverted first door and closed for the third, and level 0 means open
// for the second, so equal levels give different answers.
const char kRelays[] =
    R"([{"name":"Relay 1","state":1},{"name":"Relay 2","state":0},{"name":"Relay 3","state":1}])";
const char kWrongRelay[] = R"({"error":{"message":"Wrong relay index","code":2})"
                           "}";
// The error body of a refusal naming the key the client sent.
std::string Named(const char* message, int code, const char* key) {
    // The key goes inside the message text, in single quotes. Named("Wrong relay index", 2,
    // "doorId") gives {"error":{"message":"Wrong relay index, 'doorId'","code":2}}.
    return std::string(R"({"error":{"message":")") + message + ", '" + key + R"('","code":)" +
           std::to_string(code) + "}}";
}
// The door routes use this message for bad body keys too, such as open_timeout or inverted, not
// just for a bad door number.
std::string WrongRelay(const char* key) {
    return Named("Wrong relay index", 2, key);
}
// The mode routes answer a bad door number or mode parameter with this one instead of the relay
// message.
std::string WrongParameters(const char* key) {
    return Named("Wrong parameters", 1, key);
}
const char kInternalError[] = R"({"error":{"message":"Internal error","code":8}})";
const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
// One refusal body for each mode that can bar another. In the state words used below, 0x20 brings
// the emergency body, 0x40 custom, 0x80 key collection, 0x200 any key and 0x400 free passage.
const char kEmergency[] = R"({"error":{"message":"Emergency mode is enabled","code":60}})";
const char kCustom[] = R"({"error":{"message":"Custom mode is enabled","code":61}})";
const char kKeyCollection[] =
    R"({"error":{"message":"Auto key collection mode is enabled","code":62}})";
const char kAnyKey[] = R"({"error":{"message":"Door open any key mode is enabled","code":63}})";
const char kFreePassage[] = R"({"error":{"message":"Free passage mode is enabled","code":64}})";
// A complete body: the route names the first missing key otherwise. Doors 1 and 3 are expected to
// go out as outputsSet 5.
const char kFreePassageBody[] =
    R"({"door_access":[1,3],"mon":true,"tue":false,"wed":false,"thu":false,"fri":false,)"
    R"("sat":false,"sun":false,"selectDate":false,"selectTime":true,"startTime":"8:00",)"
    R"("endTime":"18:30"})";

// Requests enter through the router without a socket. What the controller publishes is recorded by
// sent_, while board_ and echo_ play the intercom and feed answers back into the controller's
// clients, which is what lets a change or command finish with 204.
class DoorModeHandlersTest : public ::testing::Test {
protected:
    // The order matters: the broker gives the port that BrokerPortEnv sets for the later
    // connections, and the recorder and the board are running before a request can publish. The
    // echo comes last because its callback uses the controller.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        // These filters cover the relay levels, script commands, output scripts and mode sections
        // the tests expect. The indexes into Sent rely on nothing else being recorded.
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"device/do/set", "controls/script/cmd",
                                                     "settings/deviceio/set", "settings/mode/#"});
        ASSERT_TRUE(sent_->Start());
        // The board moves the relay of every open command, and the intercom says so.
        ASSERT_TRUE(board_.Start("ZorIntercomeV1"));
        // Call sends "pw" for whichever user it is given, so a refusal of "op" comes from the role
        // and not from a failed login.
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << "api:pw\nop:pw\n";
        connection_->Start("Quenta");
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
        // The controller gets the same event manager that DeviceState feeds, so a test can set the
        // state word without going through the broker.
        controller_ = std::make_unique<ApiController>(router_, events_, connection_);
        // sizeof counts the array's terminating zero, so one is taken off to pass the length of
        // the JSON alone.
        controller_->Settings().OnMessage("users/list", kUsers, sizeof kUsers - 1);
        ToDeviceIo("settings/deviceio/get", kDeviceIo);
        // The intercom's part: each change comes back as the section holding it.
        echo_ = std::make_unique<SectionEchoPeer>(
            [this](const std::string& topic, const std::string& section) {
                // Handing the section back updates the settings cache, so a later stop request can
                // build on what an earlier start changed.
                controller_->Settings().OnMessage(topic.c_str(), section.c_str(),
                                                  static_cast<int>(section.size()));
            });
        ASSERT_TRUE(echo_->Start());
    }
    // echo_ goes first because its callback uses controller_ without taking the lock. The
    // controller is then reset under the lock that the board's callback takes, so a late command
    // finds either a live controller or a null pointer, never one being destroyed.
    void TearDown() override {
        echo_.reset();
        std::lock_guard<std::mutex> guard(controllerLock_);
        controller_.reset();
    }

    void ToDeviceIo(const std::string& topic, const std::string& payload) {
        controller_->DeviceIo().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }
    // Sends the whole state word, so each call replaces the modes set before it. The number is
    // written in decimal: 0x240 goes out as 576.
    void DeviceState(int32_t state) {
        const std::string payload = R"({"event":0,"state":)" + std::to_string(state) + "}";
        events_->OnMessage("events/device", payload.c_str(), static_cast<int>(payload.size()));
    }
    // An empty user sends no credentials at all, which is how the access test asks as an anonymous
    // client.
    HttpResponse Call(const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& user = "api") {
        HttpRequest request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.authorization = user.empty() ? "" : MakeBasicAuthToken(user, "pw");
        return router_->HandleRequest(request);
    }
    // Compares the whole body, so an expected "" on a 204 also checks that no body is sent.
    void Expect(const HttpResponse& response, int status, const std::string& body) {
        EXPECT_EQ(status, response.status);
        EXPECT_EQ(body, response.BodyText());
    }
    // What went out since the last call.
    std::vector<TestMessage> Sent(size_t count) {
        // Waits for the total seen so far plus count. The pause after it lets a surplus message
        // arrive, so a caller's check of the exact size also catches one publication too many.
        // With count 0 the wait is already met and the pause does the work.
        EXPECT_TRUE(sent_->WaitFor(seen_ + count)) << count;
        std::this_thread::sleep_for(150ms);
        std::vector<TestMessage> all = sent_->Messages();
        // With seen_ at 2 and four messages recorded, this hands back the third and fourth, and
        // the next call starts after them.
        std::vector<TestMessage> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::unique_ptr<TestSubscriber> sent_;
    // The controller subscribed nothing of its own: the relay levels are handed to it.
    client_test::BrokerPeer board_{
        {TOPIC_CONTROLS_SCRIPT_CMD, TOPIC_DEVICE_DO_SET},
        [this](client_test::BrokerPeer&, const std::string& topic, const std::string& payload) {
            // The callback can run while the controller does not exist yet or is already gone,
            // hence the lock and the null check. A script command is answered with Relay 1 at
            // level 0, whichever relay the command named.
            std::lock_guard<std::mutex> guard(controllerLock_);
            if (controller_) {
                // A relay level set comes back as it was set.
                ToDeviceIo("device/do/get", topic == "device/do/set"
                                                ? payload
                                                : R"([{"name":"Relay 1","state":0}])");
                // A command is answered with the device state, under the command's tag.
                if (topic == "controls/script/cmd") {
                    // Goes to the output client, not to events_, so it does not change the state
                    // word a test set through DeviceState.
                    ToDeviceIo("events/device", R"({"event":0,"state":0})");
                }
            }
        }};
    // Keeps the board's callback and the reset in TearDown apart; both touch controller_.
    std::mutex controllerLock_;
    // The fixture does not start this listener; the router just needs one to be built. Declaration
    // order counts here, since router_ takes server_ and events_ takes connection_ in their
    // initialisers.
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::shared_ptr<EventManager> events_ =
        std::make_shared<EventManager>(connection_, std::make_shared<ImageReceiver>());
    std::unique_ptr<ApiController> controller_;
    std::unique_ptr<SectionEchoPeer> echo_;
    // How many recorded messages Sent has already returned.
    size_t seen_ = 0;
};

TEST_F(DoorModeHandlersTest, DoorStatesAndParameters) {
    LogCapture log;
    ToDeviceIo("device/do/get", kRelays);
    // Door 1 is inverted and at level 1, so open; door 2 is not inverted and at level 0, so open;
    // door 3 has no script and reads level 1 as closed.
    Expect(Call("GET", "/v1/doors"), 200,
           R"([{"id":1,"open":true},{"id":2,"open":true},{"id":3,"open":false}])");
    ToDeviceIo("device/do/get", kRelays);
    // The leading digits decide the door number, so "2abc" means door 2, while "abc" below has
    // none and is refused.
    Expect(Call("GET", "/v1/doors/2abc"), 200, R"({"id":2,"open":true})");
    EXPECT_TRUE(log.Contains("[I] response to get state door request: {\"id\":2,\"open\":true}"));
    // 0 and 4 lie just outside the three doors. The bodies sent here are well formed, so the door
    // number is the reason for each refusal, and it is named as doorId on all five routes.
    for (const char* bad : {"0", "4", "abc", "-1"}) {
        SCOPED_TRACE(bad);
        log.Clear();
        const std::string door = std::string("/v1/doors/") + bad;
        Expect(Call("GET", door), 400, WrongRelay("doorId"));
        // The closing log line is written for a refused request as well.
        EXPECT_TRUE(log.Contains("[I] end get state door request"));
        Expect(Call("GET", door + "/param"), 400, WrongRelay("doorId"));
        Expect(Call("POST", door + "/open"), 400, WrongRelay("doorId"));
        Expect(Call("PATCH", door, R"({"open":true})"), 400, WrongRelay("doorId"));
        Expect(Call("PATCH", door + "/param", R"({"inverted":true,"open_timeout":5})"), 400,
               WrongRelay("doorId"));
    }
    // No relay answer within a second.
    Expect(Call("GET", "/v1/doors"), 500, kInternalError);
    Expect(Call("GET", "/v1/doors/1"), 500, kInternalError);

    // Read out of the unlock scripts: a first relay(1) means inverted, and wait(5000) becomes 5
    // seconds.
    Expect(Call("GET", "/v1/doors/1/param"), 200, R"({"id":1,"inverted":true,"open_timeout":5})");
    Expect(Call("GET", "/v1/doors/2/param"), 200, R"({"id":2,"inverted":false,"open_timeout":3})");
    // The third output has an empty script, so there is neither a polarity nor a time to report.
    Expect(Call("GET", "/v1/doors/3/param"), 500, kInternalError);
    ToDeviceIo("settings/deviceio/get",
               R"({"out0":"void unlock_command(){relay(1);wait(2500);relay(0);}","out1":"",)"
               R"("out2":"","beeper":"","display":""})");
    // wait(2500) is reported as 2: whole seconds, with the rest dropped.
    Expect(Call("GET", "/v1/doors/1/param"), 200, R"({"id":1,"inverted":true,"open_timeout":2})");
}

TEST_F(DoorModeHandlersTest, ParameterChangesAndTheirRefusals) {
    // Polarity and time go out as one scripts change, the relay's resting level once it is taken.
    Expect(Call("PATCH", "/v1/doors/2/param", R"({"inverted":true,"open_timeout":7})"), 204, "");
    // Two publications for one request: the scripts change and then the relay's resting level.
    std::vector<TestMessage> sent = Sent(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("settings/deviceio/set", sent[0].topic);
    // Door 2 was not inverted, so both parts change: relay(1) now comes first, and 7 seconds
    // become wait(7000). The search ends at the function's closing brace, leaving whatever follows
    // it in the script unchecked.
    EXPECT_NE(
        std::string::npos,
        sent[0].payload.find(R"("out1":"void unlock_command(){relay(1);wait(7000);relay(0);})"));
    // Position 0 pins the envelope in front of the section, which carries the name of the user who
    // made the request.
    EXPECT_EQ(0u, sent[0].payload.find(R"({"username":"api","interface":2,"settings":{)"));
    // An inverted relay opens at 1, so it rests at 0, the level that ends its unlock script.
    EXPECT_EQ(R"([{"name":"Relay 2","state":0}])", sent[1].payload);

    // No lock check, whatever holds the doors.
    DeviceState(EventManager::kExtremeSituation | EventManager::kFreePassageHoldsDoors);
    // The times 0 and 61 are refused and 60 is taken. A time given as text, a number in place of a
    // boolean and a missing key are each refused by the key's name, while unreadable JSON gets its
    // own body.
    const struct {
        const char* body;
        int status;
        std::string reply;
    } cases[] = {
        {R"({"inverted":true,"open_timeout":0})", 400, WrongRelay("open_timeout")},
        {R"({"inverted":true,"open_timeout":61})", 400, WrongRelay("open_timeout")},
        {R"({"inverted":true,"open_timeout":"5"})", 400, WrongRelay("open_timeout")},
        {R"({"inverted":1,"open_timeout":5})", 400, WrongRelay("inverted")},
        {R"({"open_timeout":5})", 400, WrongRelay("inverted")},
        {"not json", 400, kWrongJson},
        {R"({"inverted":false,"open_timeout":60})", 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Expect(Call("PATCH", "/v1/doors/1/param", c.body), c.status, c.reply);
    }
    // Exactly two messages, both from the last case, so the six refusals before it published
    // nothing.
    sent = Sent(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_NE(
        std::string::npos,
        sent[0].payload.find(R"("out0":"void unlock_command(){relay(0);wait(60000);relay(1);})"));
    // The opposite of the first change: with inverted false the relay opens at 0 and rests at 1.
    EXPECT_EQ(R"([{"name":"Relay 1","state":1}])", sent[1].payload);
}

// Opening through the script and driving the relay directly follow different rules, so both are
// tried under each mode that can hold a door.
TEST_F(DoorModeHandlersTest, DoorsHeldByAModeAreNotMoved) {
    LogCapture log;
    // No device state has been delivered at this point, and the door opens: a missing state holds
    // nothing.
    Expect(Call("POST", "/v1/doors/1/open"), 204, "");
    EXPECT_TRUE(log.Contains("[I] receive open door request: 1, user: api"));
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("controls/script/cmd", sent[0].topic);
    // The door number becomes the relay's name, and the message field carries the requesting
    // user's name.
    EXPECT_EQ(R"({"dest":"Relay 1","cmd":42,"src":6,"key":"","message":"api"})", sent[0].payload);

    DeviceState(EventManager::kExtremeSituation);
    // An emergency bars the open command for all three doors, including door 3, which has no
    // emergency script.
    for (const char* door : {"1", "2", "3"}) {
        Expect(Call("POST", std::string("/v1/doors/") + door + "/open"), 423, kEmergency);
    }
    // Driving the relay is refused only where the script uses it in the emergency.
    Expect(Call("PATCH", "/v1/doors/1", R"({"open":true})"), 423, kEmergency);
    Expect(Call("PATCH", "/v1/doors/2", R"({"open":true})"), 423, kEmergency);
    // The third output's script is empty, so nothing uses its relay in the emergency and it may be
    // driven.
    Expect(Call("PATCH", "/v1/doors/3", R"({"open":true})"), 204, "");
    // One message after six requests: the five refused ones sent nothing.
    sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("device/do/set", sent[0].topic);
    // Without a script the relay is treated as not inverted, so opening sets level 0.
    EXPECT_EQ(R"([{"name":"Relay 3","state":0}])", sent[0].payload);

    // outputsSet 2 has just its second bit set, so free passage covers door 2 and leaves doors 1
    // and 3 alone.
    const char kHolding[] =
        R"({"active":true,"outputsSet":2,"startDate":0,"endDate":0,"startTime":0,"endTime":0,)"
        R"("mon":true,"tue":true,"wed":true,"thu":true,"fri":true,"sat":true,"sun":true,)"
        R"("selectDate":false,"selectTime":false,"showMessageText":false})";
    controller_->Settings().OnMessage("settings/mode/freepassage/get", kHolding,
                                      sizeof kHolding - 1);
    // Replaces the emergency state. The doors are held when this bit is set and the section names
    // them, so door 2 is refused below and door 1 opens.
    DeviceState(EventManager::kFreePassageHoldsDoors);
    Expect(Call("POST", "/v1/doors/2/open"), 423, kFreePassage);
    Expect(Call("PATCH", "/v1/doors/2", R"({"open":false})"), 423, kFreePassage);
    Expect(Call("POST", "/v1/doors/1/open"), 204, "");
    // With both modes on, the answer depends on the door: door 2 reports free passage ahead of the
    // emergency, while door 1 is not in the section and falls through to the emergency.
    DeviceState(EventManager::kFreePassageHoldsDoors | EventManager::kExtremeSituation);
    Expect(Call("POST", "/v1/doors/2/open"), 423, kFreePassage);
    Expect(Call("POST", "/v1/doors/1/open"), 423, kEmergency);

    DeviceState(0);
    // This route blames the key "open" even for text that is not JSON, where the parameter route
    // answers with the JSON error.
    for (const char* body : {R"({"open":"true"})", "not json", "{}", "[true]"}) {
        Expect(Call("PATCH", "/v1/doors/1", body), 400, WrongRelay("open"));
    }
    // The free passage section is still cached and active, but without its bit in the state word
    // it no longer holds door 2.
    Expect(Call("PATCH", "/v1/doors/2", R"({"open":true})"), 204, "");
    // The first message is the open command for door 1 sent during free passage; the relay level
    // for door 2 is the second.
    sent = Sent(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(R"([{"name":"Relay 2","state":0}])", sent[1].payload);
}

TEST_F(DoorModeHandlersTest, OperatingModeReportAndSituations) {
    // 0x240 is 0x200 plus 0x40: any key and custom.
    DeviceState(0x240);
    Expect(Call("GET", "/v1/operating_mode"), 200,
           R"({"custom_mode":true,"extreme_mode":false,"auto_key_collection_mode":false,)"
           R"("ukd_notify_mode":false,"door_open_any_key":true,"free_passage_mode":false})");
    // 0x5A0 is 0x400, 0x100, 0x80 and 0x20: free passage, notification, key collection and
    // emergency. Together the two words show all six fields both true and false.
    DeviceState(0x5A0);
    Expect(Call("GET", "/v1/operating_mode"), 200,
           R"({"custom_mode":false,"extreme_mode":true,"auto_key_collection_mode":true,)"
           R"("ukd_notify_mode":true,"door_open_any_key":false,"free_passage_mode":true})");

    // The rules differ by mode: key collection (0x80) bars a custom start but not an extreme one,
    // and the stops pass while custom mode is on. When emergency and free passage are both set,
    // the emergency is the one reported. The accepted requests stand last so that their commands
    // can be checked in order.
    const struct {
        int32_t state;
        const char* path;
        int status;
        std::string reply;
    } cases[] = {
        {0x40, "/v1/extreme/start", 400, kCustom},
        {0x40, "/v1/extreme/start/2", 400, kCustom},
        {0x20, "/v1/custom/start/2", 400, kEmergency},
        {0x80, "/v1/custom/start", 400, kKeyCollection},
        {0x200, "/v1/custom/start/1", 400, kAnyKey},
        {0x400, "/v1/custom/start/1", 400, kFreePassage},
        {0x20 | 0x400, "/v1/custom/start/1", 400, kEmergency},
        {0x40, "/v1/custom/start/4", 400, WrongParameters("doorId")},
        {0, "/v1/custom/start/0", 400, WrongParameters("doorId")},
        {0, "/v1/extreme/start/x", 400, WrongParameters("doorId")},
        {0, "/v1/custom/stop/4", 400, WrongParameters("doorId")},
        {0x40, "/v1/custom/stop/3", 204, ""},
        {0x40, "/v1/extreme/stop/3", 204, ""},
        {0x40, "/v1/extreme/stop", 204, ""},
        {0x80, "/v1/extreme/start", 204, ""},
        {0x40, "/v1/custom/start/3", 204, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DeviceState(c.state);
        Expect(Call("POST", c.path), c.status, c.reply);
    }
    // Five of the cases end in 204, so a sixth message would mean that a refused request had still
    // sent its command.
    std::vector<TestMessage> sent = Sent(5);
    ASSERT_EQ(5u, sent.size());
    // Both kinds of stop send command 102, an extreme start sends 101 and a custom start 100. A
    // path without a door number goes to Relay 1, as the third and fourth entries show.
    const char* expected[] = {
        R"({"dest":"Relay 3","cmd":102,"src":6,"key":"","message":"api"})",
        R"({"dest":"Relay 3","cmd":102,"src":6,"key":"","message":"api"})",
        R"({"dest":"Relay 1","cmd":102,"src":6,"key":"","message":"api"})",
        R"({"dest":"Relay 1","cmd":101,"src":6,"key":"","message":"api"})",
        R"({"dest":"Relay 3","cmd":100,"src":6,"key":"","message":"api"})",
    };
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(expected[i], sent[i].payload) << i;
    }
}

TEST_F(DoorModeHandlersTest, KeyCollectionAnyKeyFreePassageAndNotification) {
    // The body is judged before the mode: with 0x20 set, a door_access given as text is still
    // answered as a wrong parameter, and a correct one gets the emergency refusal. Valid JSON that
    // is not an object, such as [1], counts as a wrong parameter, while a lone brace is a JSON
    // error.
    const struct {
        int32_t state;
        const char* path;
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {0x20, "/v1/autokeycollection/start", R"({"door_access":"1"})", 400,
         WrongParameters("door_access")},
        {0, "/v1/autokeycollection/start", R"({"door_access":[]})", 400,
         WrongParameters("door_access")},
        {0, "/v1/autokeycollection/start", R"({"door_access":[7]})", 400,
         WrongParameters("door_access")},
        {0, "/v1/autokeycollection/start", R"({"door_access":[0,1]})", 400,
         WrongParameters("door_access")},
        {0, "/v1/autokeycollection/start", R"({"door_access":[1,"2"]})", 400,
         WrongParameters("door_access")},
        {0, "/v1/autokeycollection/start", "{}", 400, WrongParameters("door_access")},
        {0, "/v1/autokeycollection/start", "not json", 400, kWrongJson},
        {0x20, "/v1/autokeycollection/start", R"({"door_access":[1]})", 400, kEmergency},
        {0x40, "/v1/autokeycollection/start", R"({"door_access":[1]})", 400, kCustom},
        {0x200, "/v1/autokeycollection/start", R"({"door_access":[1]})", 400, kAnyKey},
        {0x400, "/v1/door_open_any_key/start", "{}", 400, kFreePassage},
        {0x80, "/v1/door_open_any_key/start", R"({"door_access":[2]})", 400, kKeyCollection},
        {0, "/v1/door_open_any_key/start", "[1]", 400, WrongParameters("door_access")},
        {0, "/v1/door_open_any_key/start", "{", 400, kWrongJson},
        {0x200, "/v1/free_passage/start", kFreePassageBody, 400, kAnyKey},
        {0x40, "/v1/free_passage/start", kFreePassageBody, 400, kCustom},
        {0, "/v1/free_passage/start", "not json", 400, kWrongJson},
        {0, "/v1/free_passage/start", R"({"door_access":[1]})", 400,
         Named("Wrong JSON format", 26, "mon")},
        {0, "/v1/ukd_notify_mode/start/repeats/0/cycles/1/with_dial/1", "", 400,
         WrongParameters("repeatsNum")},
        {0, "/v1/ukd_notify_mode/start/repeats/1/cycles/101/with_dial/1", "", 400,
         WrongParameters("cyclesNum")},
        {0, "/v1/ukd_notify_mode/start/repeats/1/cycles/1/with_dial/2", "", 400,
         WrongParameters("withDialNum")},
        {0, "/v1/ukd_notify_mode/start/repeats/1/cycles/1/with_dial/-1", "", 400,
         WrongParameters("withDialNum")},
        {0, "/v1/ukd_notify_mode/start/repeats/x/cycles/1/with_dial/0", "", 400,
         WrongParameters("repeatsNum")},
        // Accepted from here on, each with its publication below.
        {0x80, "/v1/autokeycollection/start", R"({"door_access":[1,3]})", 204, ""},
        {0, "/v1/autokeycollection/stop", "", 204, ""},
        {0x20 | 0x40, "/v1/door_open_any_key/stop", "", 204, ""},
        {0x80, "/v1/free_passage/start", kFreePassageBody, 204, ""},
        {0x20, "/v1/free_passage/stop", "", 204, ""},
        {0, "/v1/ukd_notify_mode/start/repeats/100/cycles/1/with_dial/1", "", 204, ""},
        {0, "/v1/ukd_notify_mode/stop", "", 204, ""},
    };
    // Many cases share a path, so the trace carries the body too.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        DeviceState(c.state);
        Expect(Call("POST", c.path, c.body), c.status, c.reply);
    }
    // One publication for each of the seven accepted cases, in table order.
    std::vector<TestMessage> sent = Sent(7);
    ASSERT_EQ(7u, sent.size());
    EXPECT_EQ("settings/mode/autokeycollection/set", sent[0].topic);
    // Doors become bits, door 1 the lowest: doors 1 and 3 give 1 + 4 = 5.
    EXPECT_EQ(R"({"username":"api","interface":2,"settings":{"active":true,"outputsSet":5}})",
              sent[0].payload);
    // The stop sends outputsSet 1, not the 5 that the start before it sent.
    EXPECT_EQ(R"({"username":"api","interface":2,"settings":{"active":false,"outputsSet":1}})",
              sent[1].payload);
    // This stop was accepted with emergency and custom mode both set, so those modes bar a start
    // but not a stop.
    EXPECT_EQ("settings/mode/dooropenanykey/set", sent[2].topic);
    EXPECT_EQ("settings/mode/freepassage/set", sent[3].topic);
    // Free passage may start while key collection is on, though any key and custom mode refuse it
    // above. Its doors use the same bits, so [1,3] is 5 again.
    EXPECT_NE(std::string::npos, sent[3].payload.find(R"("active":true,"outputsSet":5,)"))
        << sent[3].payload;
    EXPECT_NE(std::string::npos, sent[4].payload.find(R"("active":false,)")) << sent[4].payload;
    EXPECT_EQ("settings/mode/ukdnotify/set", sent[5].topic);
    EXPECT_EQ(R"({"username":"api","interface":2,"settings":{"active":true,"repeats":100,)"
              R"("cycles":1,"withDial":true}})",
              sent[5].payload);
    // The stop request carries no numbers, yet its section still has the 100 repeats of the start
    // before it, so the other fields are kept and active is switched off.
    EXPECT_NE(std::string::npos, sent[6].payload.find(R"("active":false,"repeats":100)"));
}

TEST_F(DoorModeHandlersTest, EveryRouteAsksForAnApiUser) {
    // The table lists the forms with and without a door number separately, since they are separate
    // paths.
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
    };
    // The empty object would fail several of these routes with 400, and the door reads have no
    // relay levels to answer with, so getting 401 and 403 throughout shows that access is decided
    // first.
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        HttpResponse anonymous = Call(route.method, route.path, "{}", "");
        EXPECT_EQ(401, anonymous.status);
        // Looks for the code alone and leaves the wording of the message open.
        EXPECT_NE(std::string::npos, anonymous.BodyText().find(R"("code":5)"));
        Expect(Call(route.method, route.path, "{}", "op"), 403,
               R"({"error":{"message":"Access is forbidden","code":6}})");
    }
    // After two refused requests on each route, nothing may have reached the broker.
    EXPECT_TRUE(Sent(0).empty());
}

}  // namespace
