// Quenta beside the real intercom program and a board simulator on one broker and device root: the
// apartments, public keys and codes and the handset-line checks over REST, judged by what curl gets
// back and what goes out on the aliases and line topics.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom/ControlledBoard.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// The whole answer to a body that is no usable JSON object. An empty id inside "apartIds" gets
// this same answer, although that text parses.
const char kBadJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";

// Builds the exact text of an error answer, as Error(8, "Internal error") gives
// {"error":{"message":"Internal error","code":8}}. The message is pasted in without escaping, so
// it must hold no double quote or backslash. Tests compare whole bodies with it, so the member
// order counts as well.
std::string Error(int code, const std::string& message) {
    return R"({"error":{"message":")" + message + R"(","code":)" + std::to_string(code) + "}}";
}

// Works from the inside out: the values of an object are put in order first, then its own members.
// Plain values end the recursion.
void SortMembers(rapidjson::Value& value, rapidjson::Document::AllocatorType& allocator) {
    if (value.IsObject()) {
        for (auto& member : value.GetObject())
            SortMembers(member.value, allocator);
        // The names are copied into strings so that they are compared by their text and not by
        // their addresses.
        std::sort(value.MemberBegin(), value.MemberEnd(), [](const auto& a, const auto& b) {
            return std::string(a.name.GetString()) < std::string(b.name.GetString());
        });
    } else if (value.IsArray()) {
        // Items are ordered inside but keep their places, because the order of an array is part of
        // its content: the same records in another order still compare as different.
        for (auto& item : value.GetArray())
            SortMembers(item, allocator);
    }
}

// The JSON text with every object's members in name order, to compare payloads by content.
std::string Canon(const std::string& text) {
    rapidjson::Document document;
    document.Parse(text.c_str());
    // Text that does not parse comes back with a prefix, so it cannot equal the canonical form of
    // a valid payload, and the failed comparison prints what was received.
    if (document.HasParseError())
        return "unparsable: " + text;
    SortMembers(document, document.GetAllocator());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

// The "settings" of a change envelope sent by the REST user.
std::string Settings(const std::string& envelope) {
    rapidjson::Document document;
    document.Parse(envelope.c_str());
    // GoogleTest's fatal assertions need a function that returns void, so a bad envelope is
    // reported through the returned text, which matches no expected settings.
    if (document.HasParseError() || !document.IsObject() || !document.HasMember("settings"))
        return "no envelope: " + envelope;
    EXPECT_STREQ("api_user", document["username"].GetString());
    EXPECT_EQ(2, document["interface"].GetInt());
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document["settings"].Accept(writer);
    // Callers may compare this with Canon of an expected list or search it for fragments. A
    // fragment must follow the name order: "akc" comes first in a record, and "new" stands before
    // "old".
    return Canon(buffer.GetString());
}

// Runs the broker, a simulated board, the intercom and Quenta together, while sent_ records what
// goes out on the directory's change topics and the line topics. A test sends a request with Curl,
// then checks both the reply and the record: On gives the payloads of one topic since the start,
// and Mark with TopicsSince gives the aliases topics that one step caused. Requests that wait for
// the board go through CurlLater, so that the test can play the board meanwhile.
class DirectoryRoutesTest : public IntercomQuentaTest {
protected:
    DirectoryRoutesTest() : IntercomQuentaTest("drt", 60) {}

    // The order matters: the subscriber listens before either program starts, so none of their
    // messages is missed, and the board is up before the intercom that is started on it. Each step
    // stops the set-up when it fails.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        board_.Start(root_.Root().Path() + "/dev/ttyUSB0", root_.Root().Path() + "/board.log");
        // The look-up topics are left out, so a request that only reads the directory leaves
        // nothing in the record. That lets a test demand an empty TopicsSince even where a refusal
        // needed a look-up first. The settle topic has to be in the list for Settle to work.
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"aliases/add", "aliases/delete", "aliases/update",
                                     "aliases/settings/update", "aliases/settings/update/all",
                                     "aliases/delete_from_api", "device/line/voltage/check",
                                     "device/ukd/check", "device/line/voltage/status",
                                     "device/ukd/status", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(sent_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercomOnBoardThenQuenta());
    }
    // GoogleTest calls this even when SetUp stopped at a fatal failure, so it can run with only
    // some of the programs started. Quenta is stopped before the base class takes down the rest.
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    // credentials: "user:password", or empty for none.
    Reply Curl(const std::string& method, const std::string& path, const std::string& body,
               const std::string& credentials = std::string("api_user:") + kApiPassword) {
        // Splits at the first colon, so a password may contain colons and a user name may not:
        // "op1:Entry7pass_ok" gives op1 and Entry7pass_ok. An empty text has no colon and goes on
        // as an empty user with an empty password.
        const size_t colon = credentials.find(':');
        if (colon == std::string::npos)
            return IntercomQuentaTest::Curl(method, path, body, credentials, "");
        return IntercomQuentaTest::Curl(method, path, body, credentials.substr(0, colon),
                                        credentials.substr(colon + 1));
    }
    // Sends the request on a thread of its own, since it returns only once the board has reported.
    // The method and path are captured by value because the parameters are gone by the time the
    // thread reads them. The future's destructor waits for the request, so a test that leaves
    // early at a failed assertion still outlives the thread that uses it.
    std::future<Reply> CurlLater(const std::string& method, const std::string& path) {
        return std::async(std::launch::async,
                          [this, method, path] { return Curl(method, path, ""); });
    }
    // A failed assertion here leaves only this helper: the caller goes on with what has arrived,
    // and the test is marked as failed.
    void Settle() { ASSERT_TRUE(sent_->Settle(broker_)); }
    // Settles first, so that messages already published are counted. The payloads go back to the
    // start of the test in order of arrival, so back() is the latest one and an index counts
    // across earlier steps too.
    std::vector<std::string> On(const std::string& topic) {
        Settle();
        return sent_->Payloads(topic);
    }
    // The topics of the aliases requests sent since mark, in order.
    std::vector<std::string> TopicsSince(size_t mark) {
        // Without settling, an empty result could only mean that the messages had not arrived yet.
        Settle();
        std::vector<std::string> topics;
        const std::vector<TestMessage> all = sent_->Messages();
        // Only topics that begin with "aliases/" are kept, which leaves out the line topics and
        // the settle messages. A mark equal to the number of messages gives an empty list.
        for (size_t i = mark; i < all.size(); ++i)
            if (all[i].topic.rfind("aliases/", 0) == 0)
                topics.push_back(all[i].topic);
        return topics;
    }
    // Counts what has arrived by now and does not settle; TopicsSince with this mark starts at the
    // next message to arrive.
    size_t Mark() const { return sent_->Messages().size(); }

    ControlledBoard board_;
    std::unique_ptr<TestSubscriber> sent_;
};

// One row for the test of refusals. The path itself is well formed, so that the login or the body
// is the only thing wrong with a request to it.
struct Route {
    const char* method;
    const char* path;
    // Set for the routes that parse their body; the others are not sent the bad bodies.
    bool readsBody;
    // A path with a bad parameter and the error it gets; none when the route has no parameter.
    const char* badPath;
    // Looked for in the reply as the end of the error object; not used when badPath is null.
    int badCode;
};

// The bad paths cover the kinds of bad parameter. An apartment id fails with 11 for a reserved
// name or 17 characters, a key with 14 for a letter beyond F or 33 characters, a code with 9 for
// three digits, a letter or 17 digits, and a line number with 1 when it is not a number. A new
// directory route needs a row here to have its refusals tested.
const Route kRoutes[] = {
    {"POST", "/v1/apartments", true, nullptr, 0},
    {"GET", "/v1/apartments/12", false, "/v1/apartments/SOS", 11},
    {"PATCH", "/v1/apartments/12", true, "/v1/apartments/CONCIERGE", 11},
    {"DELETE", "/v1/apartments/12", false, "/v1/apartments/EXTERNAL", 11},
    {"DELETE", "/v1/apartments", true, nullptr, 0},
    {"GET", "/v1/apartments", false, nullptr, 0},
    {"POST", "/v1/apartments/12/rfids", true, "/v1/apartments/12345678901234567/rfids", 11},
    {"DELETE", "/v1/rfids_apartment", true, nullptr, 0},
    {"DELETE", "/v1/apartments/12/rfids", false, "/v1/apartments/SOS/rfids", 11},
    {"PATCH", "/v1/settings/apartments/apply", true, nullptr, 0},
    {"POST", "/v1/apartments/12/codes", true, "/v1/apartments/SOS/codes", 11},
    {"DELETE", "/v1/codes_apartment", true, nullptr, 0},
    {"DELETE", "/v1/apartments/12/codes", false, "/v1/apartments/SOS/codes", 11},
    {"GET", "/v1/settings/analog/line_voltage/start/57", false,
     "/v1/settings/analog/line_voltage/start/abc", 1},
    {"GET", "/v1/settings/analog/line_voltage/stop", false, nullptr, 0},
    {"GET", "/v1/settings/analog/line_voltage/range/start/1/end/2/timeout/1", false,
     "/v1/settings/analog/line_voltage/range/start/x/end/2/timeout/1", 1},
    {"GET", "/v1/analog_handset_status/77", false, nullptr, 0},
    {"POST", "/v1/rfids", true, nullptr, 0},
    {"POST", "/v1/rfids_pack", true, nullptr, 0},
    {"GET", "/v1/rfids/00A1", false, "/v1/rfids/00G1", 14},
    {"PATCH", "/v1/rfids/00A1", true, "/v1/rfids/00G1", 14},
    {"DELETE", "/v1/rfids/00A1", false, "/v1/rfids/123456789012345678901234567890123", 14},
    {"GET", "/v1/rfids", false, nullptr, 0},
    {"GET", "/v1/rfids_apartment", false, nullptr, 0},
    {"GET", "/v1/rfids_all", false, nullptr, 0},
    {"POST", "/v1/codes", true, nullptr, 0},
    {"POST", "/v1/codes_pack", true, nullptr, 0},
    {"GET", "/v1/codes/1234", false, "/v1/codes/123", 9},
    {"PATCH", "/v1/codes/1234", true, "/v1/codes/12a4", 9},
    {"DELETE", "/v1/codes/1234", false, "/v1/codes/12345678901234567", 9},
    {"GET", "/v1/codes", false, nullptr, 0},
    {"GET", "/v1/codes_apartment", false, nullptr, 0},
    {"GET", "/v1/codes_all", false, nullptr, 0},
};

// Sends each route of the table a request without a login, one from an operator, the bad bodies if
// it reads a body, and its bad path if it has one. The expected answers are 401, 403, 400 and 400.
TEST_F(DirectoryRoutesTest, EveryRouteRefusesStrangersOperatorsBadBodiesAndBadPaths) {
    ASSERT_EQ(201, Curl("POST", "/v1/settings/account",
                        R"({"account":"op1","password":"Entry7pass_ok","role":"operator"})")
                       .status);
    // A 403 shows that the login is known and refused for its role. Going on before that would let
    // the operator checks below meet an account that the program does not know yet.
    ASSERT_TRUE(WaitUntil(
        [&] {
            Curl("GET", "/v1/settings/account", "");
            return Curl("GET", "/v1/rfids", "", "op1:Entry7pass_ok").status == 403;
        },
        60000));
    const size_t mark = Mark();
    const std::string unauthenticated =
        Error(5,
              "Authentication required. Please authenticate using your credentials via HTTP Basic "
              "Auth.");
    // The first is no JSON, the second is valid JSON but no object, and the third opens 60000
    // arrays, a depth that can exhaust the stack of a parser that calls itself for each level. All
    // three must end in the same 400.
    const std::vector<std::string> badBodies = {"x", "null", std::string(60000, '[')};
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(route.method) + " " + route.path);
        // The body is valid JSON, so the missing login is the reason for the refusal.
        Reply stranger = Curl(route.method, route.path, "{}", "");
        EXPECT_EQ(401, stranger.status);
        EXPECT_EQ(unauthenticated, stranger.body);
        Reply operatorReply = Curl(route.method, route.path, "{}", "op1:Entry7pass_ok");
        EXPECT_EQ(403, operatorReply.status);
        EXPECT_EQ(Error(6, "Access is forbidden"), operatorReply.body);
        if (route.readsBody) {
            for (const std::string& body : badBodies) {
                Reply bad = Curl(route.method, route.path, body);
                // Only the first eight characters go into the failure message, which keeps the
                // 60000 brackets out of the test's output.
                EXPECT_EQ(400, bad.status) << body.substr(0, 8);
                EXPECT_EQ(kBadJson, bad.body) << body.substr(0, 8);
            }
        }
        // The messages differ between the routes, so only the code is checked. The closing brace
        // is part of the search, so that an expected 1 does not match an answer with 11 or 14.
        if (route.badPath != nullptr) {
            Reply bad = Curl(route.method, route.badPath, "{}");
            EXPECT_EQ(400, bad.status) << route.badPath;
            EXPECT_NE(std::string::npos,
                      bad.body.find("\"code\":" + std::to_string(route.badCode) + "}"))
                << route.badPath << " " << bad.body;
        }
    }
    // None of it reached the directory's change topics, and the program serves on.
    for (const std::string& topic : TopicsSince(mark))
        EXPECT_TRUE(topic.find("filter") != std::string::npos ||
                    topic.find("retrieve") != std::string::npos)
            << topic;
    // A last good request shows that the program still answers after all the bad ones, the deep
    // nesting included.
    EXPECT_EQ(200, Curl("GET", "/v1/codes_all", "").status);
}

// Follows one apartment through its life: refused bodies, creation, replacement by the same id,
// then an add and a replace that the directory rejects. The full text of apartment 12 is kept in a
// variable and compared again after the later steps.
TEST_F(DirectoryRoutesTest, ApartmentIsCreatedReadAndReplacedInOrder) {
    const std::string wrongId = Error(11, "Wrong apartment id");
    // In turn a reserved name, an empty id, 17 characters, a number in place of a string, and an
    // id with the control character U+0001 between its digits. All get the same error.
    for (const char* body : {R"({"id":"SOS"})", R"({"id":""})", R"({"id":"12345678901234567"})",
                             R"({"id":12})", "{\"id\":\"1\\u00012\"}"}) {
        Reply r = Curl("POST", "/v1/apartments", body);
        EXPECT_EQ(400, r.status) << body;
        EXPECT_EQ(wrongId, r.body) << body;
    }
    // The body is a std::string because some rows build their long numbers at run time. In the row
    // with two numbers, 32 and 32 digits make 64, and the separator between them makes 65, one
    // more than the field holds.
    const struct {
        std::string body;
        int code;
        const char* message;
    } refused[] = {
        {R"({"id":"30","door_access":[7]})", 10, "Wrong door access, 'door_access'"},
        {R"({"id":"30","door_access":[0]})", 10, "Wrong door access, 'door_access'"},
        {R"({"id":"30","call_type":"SIP","sip_number":"101"})", 23, "Wrong call type"},
        {R"({"id":"30","call_type":"sip_10_analog","sip_number":"101"})", 24,
         "Wrong settings format, 'analog_number'"},
        // A separator inside a number would shift the other one on reading back.
        {R"({"id":"30","sip_number":"10;1","analog_number":"15","call_type":"sip"})", 24,
         "Wrong settings format, 'sip_number'"},
        {R"({"id":"30","analog_number":"1;5"})", 24, "Wrong settings format, 'analog_number'"},
        // What the directory's fields cannot hold whole: the numbers together over 64 bytes, a
        // code over 16.
        {R"({"id":"30","sip_number":")" + std::string(32, '1') + R"(","analog_number":")" +
             std::string(32, '2') + R"(","call_type":"sip"})",
         24, "Wrong settings format, 'sip_number'"},
        {R"({"id":"30","sip_number":")" + std::string(65, '1') + R"("})", 24,
         "Wrong settings format, 'sip_number'"},
        {R"({"id":"30","access_codes":[{"code":"12345678901234567","code_time":""}]})", 9,
         "Wrong access code"},
    };
    for (const auto& c : refused) {
        Reply r = Curl("POST", "/v1/apartments", c.body);
        EXPECT_EQ(400, r.status) << c.body;
        EXPECT_EQ(Error(c.code, c.message), r.body) << c.body;
    }
    // The topic is read from the start of the test, so this covers every refused body above.
    EXPECT_TRUE(On("aliases/add").empty());

    const std::string body =
        R"({"id":"12","sip_number":"101","analog_number":"15","call_type":"sip",)"
        R"("door_access":[1,3]})";
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", body).status) << quenta_.Output();
    ASSERT_FALSE(On("aliases/add").empty());
    // The doors become one bit each in "os": door 1 is 1 and door 3 is 4, which makes 5. The two
    // numbers share "v" with a semicolon between them, and the call type "sip" is stored as 0.
    EXPECT_EQ(Canon(R"([{"k":"12","v":"101;15","ct":0,"uc":"","akc":"","os":5,"dtuc":0}])"),
              Settings(On("aliases/add").back()));
    ASSERT_FALSE(On("aliases/settings/update").empty());
    const std::string apartment =
        R"({"id":"12","sip_number":"101","analog_number":"15","call_type":"sip",)"
        R"("door_access":[1,3],"access_codes":[],"rfids":[]})";
    Reply read = Curl("GET", "/v1/apartments/12", "");
    EXPECT_EQ(200, read.status);
    // Compared as text, so the member order and the empty lists for codes and keys are checked as
    // well.
    EXPECT_EQ(apartment, read.body);

    // The same id again replaces it: the old items go, the new ones come, then the settings.
    const size_t mark = Mark();
    // A 204 in place of the 201 tells the client that the id existed and was replaced.
    EXPECT_EQ(204, Curl("POST", "/v1/apartments", body).status);
    EXPECT_EQ(
        (std::vector<std::string>{"aliases/delete", "aliases/add", "aliases/settings/update"}),
        TopicsSince(mark));
    EXPECT_EQ(apartment, Curl("GET", "/v1/apartments/12", "").body);

    // An analog number without a SIP number is stored second and read back bare.
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", R"({"id":"24","analog_number":"24"})").status);
    EXPECT_NE(std::string::npos, Settings(On("aliases/add").back()).find(R"("v":";24")"))
        << On("aliases/add").back();
    Reply analog = Curl("GET", "/v1/apartments/24", "");
    EXPECT_NE(std::string::npos, analog.body.find(R"("sip_number":"","analog_number":"24")"))
        << analog.body;

    // A key twice in one apartment is refused by the directory as non-unique: nothing of the new
    // apartment is left behind.
    Reply twice = Curl("POST", "/v1/apartments", R"({"id":"13","rfids":["00AA01","00AA01"]})");
    // The repeated key gets the same code 12 as an id that is taken, although 13 is new; the
    // look-up after it must then find no apartment.
    EXPECT_EQ(500, twice.status);
    EXPECT_EQ(Error(12, "Apartment with given id already exists"), twice.body);
    Reply gone = Curl("GET", "/v1/apartments/13", "");
    EXPECT_EQ(404, gone.status) << gone.body;
    EXPECT_EQ(Error(25, "Apartment with given id not found"), gone.body);

    // A failed replace puts the stored apartment back whole.
    Reply failed = Curl("POST", "/v1/apartments",
                        R"({"id":"12","sip_number":"202","rfids":["00BB01","00BB01"]})");
    EXPECT_EQ(500, failed.status);
    EXPECT_EQ(Error(12, "Apartment with given id already exists"), failed.body);
    // The refused body carried the number 202, so reading the old text with 101 shows that the
    // stored record is back and not a mix of both.
    EXPECT_EQ(apartment, Curl("GET", "/v1/apartments/12", "").body) << quenta_.Output();
    EXPECT_EQ(0, CountOf(quenta_.Output(), "restore of apartment")) << quenta_.Output();
}

// Covers an analog apartment with its own line voltages, one without them that takes the cached
// values, and values that are refused. Voltages are given over REST in volts and sent to the
// directory as whole raw steps.
TEST_F(DirectoryRoutesTest, AnalogApartmentCarriesItsLineSettings) {
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"57","analog_number":"57","call_type":"analog",)"
                        R"("analog_line_voltage_idle":5.0,"analog_line_voltage_lifted":8.0,)"
                        R"("analog_line_voltage_button_pressed":11.0,)"
                        R"("digi_line_voltage_lifted":4.0})")
                       .status)
        << quenta_.Output();
    ASSERT_EQ(1u, On("aliases/settings/update").size());
    const std::string sent = On("aliases/settings/update")[0];
    // About 284 steps stand for one volt: idle 5.0 goes out as 1419, lifted 8.0 as 2271, button
    // pressed 11.0 as 3122 and the digital line's 4.0 as 1135.
    for (const char* raw : {R"("ai":1419)", R"("al":2271)", R"("ab":3122)", R"("dl":1135)"})
        EXPECT_NE(std::string::npos, sent.find(raw)) << raw << " " << sent;
    Reply read = Curl("GET", "/v1/apartments/57", "");
    ASSERT_EQ(200, read.status);
    EXPECT_NE(std::string::npos, read.body.find(R"("rfids":[],"ring_type":)")) << read.body;
    // The read gives volts with two decimals. One raw step is about 0.0035 V, so the rounding to
    // whole steps does not show and 5.0 reads as 5.00.
    for (const char* volts :
         {R"("analog_line_voltage_idle":5.00,"analog_line_voltage_lifted":8.00,)"
          R"("analog_line_voltage_button_pressed":11.00,"digi_line_voltage_lifted":4.00,)",
          R"("proxy_handset_speaker_volume":)"})
        EXPECT_NE(std::string::npos, read.body.find(volts)) << volts << " " << read.body;
    Reply listed = Curl("GET", "/v1/apartments", "");
    EXPECT_NE(std::string::npos, listed.body.find(R"("analog_line_voltage_idle":5.00)"))
        << listed.body;

    // Without line keys a new apartment takes the cached line and app-audio values.
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"58","analog_number":"58","call_type":"analog"})")
                       .status);
    // Each of the two creations sent one settings message, so index 1 below is that of apartment
    // 58.
    ASSERT_EQ(2u, On("aliases/settings/update").size());
    // The factory line (3.60, 7.80, 9.60, 6.60 V, ring 0 at 6) and application audio (10, 14, 15).
    EXPECT_EQ(R"({"aliasSettings":{"k":"58","rt":0,"rv":6,"ai":1022,"al":2214,"ab":2725,)"
              R"("dl":1874,"um":10,"uv":14,"pv":15}})",
              On("aliases/settings/update")[1]);

    // Refused line values send nothing.
    const size_t mark = Mark();
    // The first body has a volume of the wrong JSON type and gets its own format error. The second
    // has a ring type that is a number but not an accepted one, and gets the general error for
    // line settings.
    for (const auto& [body, error] : std::vector<std::pair<std::string, std::string>>{
             {R"({"id":"59","analog_number":"59","call_type":"analog","ring_volume":"5"})",
              Error(51, "Wrong 'ring_volume' format")},
             {R"({"id":"59","analog_number":"59","call_type":"analog","ring_type":4})",
              Error(56, "Wrong validate caller alias settings")}}) {
        Reply r = Curl("POST", "/v1/apartments", body);
        EXPECT_EQ(400, r.status) << body;
        EXPECT_EQ(error, r.body) << body;
    }
    // This includes aliases/add: the line values are checked before any part of the apartment is
    // sent.
    EXPECT_TRUE(TopicsSince(mark).empty());
}

// A change without "call_type" keeps the stored type and packs the numbers for it: an analog
// apartment keeps its bare number (and its line settings), an apartment of the default type keeps
// the separator before a lone analog number.
TEST_F(DirectoryRoutesTest, PatchKeepsTheNumbersOfTheStoredCallType) {
    // Apartments 16 to 18 are created as analog and 24 without a call type. The patches change the
    // ring volume, the doors or the number itself, and none of them names a call type.
    const struct {
        const char* id;
        const char* created;
        const char* patch;
        // A fragment of the REST read after the patch, where both numbers appear without a
        // separator.
        const char* numbers;
        // The stored type inside the record that the patch sends: 1 for analog, 2 for the default
        // sip_0_analog.
        const char* callType;
        // The stored number text in the same record: "16" for an analog apartment, ";24" where the
        // empty SIP number keeps its place.
        const char* value;
    } cases[] = {
        {"16", R"({"id":"16","analog_number":"16","call_type":"analog"})", R"({"ring_volume":2})",
         R"("sip_number":"","analog_number":"16","call_type":"analog")", R"("ct":1,)",
         R"("v":"16")"},
        {"17", R"({"id":"17","analog_number":"17","call_type":"analog"})", R"({"door_access":[2]})",
         R"("sip_number":"","analog_number":"17","call_type":"analog","door_access":[2])",
         R"("ct":1,)", R"("v":"17")"},
        {"18", R"({"id":"18","analog_number":"18","call_type":"analog"})",
         R"({"analog_number":"81"})",
         R"("sip_number":"","analog_number":"81","call_type":"analog")", R"("ct":1,)",
         R"("v":"81")"},
        {"24", R"({"id":"24","analog_number":"24"})", R"({"door_access":[2]})",
         R"("sip_number":"","analog_number":"24","call_type":"sip_0_analog","door_access":[2])",
         R"("ct":2,)", R"("v":";24")"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(201, Curl("POST", "/v1/apartments", c.created).status) << c.created;
        EXPECT_EQ(204, Curl("PATCH", std::string("/v1/apartments/") + c.id, c.patch).status)
            << c.id << " " << quenta_.Output();
        // A patch sends the record again on aliases/add, so the last payload is the one the patch
        // made and not the one from the creation. Case 18 shows it: the value is 81, while the
        // creation sent 18.
        const std::string sent = Settings(On("aliases/add").back());
        EXPECT_NE(std::string::npos, sent.find(c.callType)) << c.id << " " << sent;
        EXPECT_NE(std::string::npos, sent.find(c.value)) << c.id << " " << sent;
        Reply read = Curl("GET", std::string("/v1/apartments/") + c.id, "");
        EXPECT_EQ(200, read.status) << c.id;
        EXPECT_NE(std::string::npos, read.body.find(c.numbers)) << c.id << " " << read.body;
        // Expected in all four reads, so the line settings are also shown for apartment 24 with
        // its default call type.
        EXPECT_NE(std::string::npos, read.body.find(R"("ring_type":)")) << c.id << " " << read.body;
    }
    // The change carried by the body is made.
    EXPECT_NE(std::string::npos,
              Curl("GET", "/v1/apartments/16", "").body.find(R"("ring_volume":2)"));
}

TEST_F(DirectoryRoutesTest, ApartmentCodesAndKeysStayTheirApartments) {
    // The code 1234 is listed twice, with and without an end time. The apartment is still created
    // and the first entry counts, whereas a key listed twice makes the directory refuse the whole
    // apartment.
    ASSERT_EQ(201,
              Curl("POST", "/v1/apartments",
                   R"({"id":"12","sip_number":"101","call_type":"sip","rfids":["000000000000C1"],)"
                   R"("access_codes":[{"code":"1234","code_time":"31/12/2030 23:59"},)"
                   R"({"code":"1234","code_time":""}]})")
                  .status);
    // The fragment runs from the opening to the closing bracket of the list, so a second copy of
    // the code would fail the search.
    const std::string codes = R"("access_codes":[{"code":"1234","code_time":"31/12/2030 23:59"}])";
    EXPECT_NE(std::string::npos, Curl("GET", "/v1/apartments/12", "").body.find(codes));

    // Without "access_codes" a change keeps the codes, as it keeps the keys.
    EXPECT_EQ(204, Curl("PATCH", "/v1/apartments/12", R"({"door_access":[2]})").status);
    Reply patched = Curl("GET", "/v1/apartments/12", "");
    // One search spans the doors, the codes and the keys, so it shows in one go that the doors
    // changed and the other two stayed.
    EXPECT_NE(std::string::npos,
              patched.body.find(R"("door_access":[2],)" + codes + R"(,"rfids":["000000000000C1"])"))
        << patched.body;

    // This public code and this public key are needed by the rows below that expect a conflict
    // with a public entry.
    ASSERT_EQ(201, Curl("POST", "/v1/codes", R"({"code":"5555"})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/rfids", R"({"rfid":"000000000000E1"})").status);
    const struct {
        const char* body;
        std::string error;
    } refused[] = {
        {R"({"id":"14","access_codes":[{"code":"4321","code_time":"31/12/2040 10:00"}]})",
         Error(41, "Wrong code format")},
        {R"({"id":"14","access_codes":["123"]})", Error(9, "Wrong access code")},
        {R"({"id":"14","access_codes":["1234"]})",
         Error(31, "Apartment code id mismatch with given id")},
        {R"({"id":"14","rfids":["000000000000C1"]})",
         Error(27, "Apartment RFID id mismatch with given id")},
        {R"({"id":"14","access_codes":["5555"]})",
         Error(28, "Code is public code, it can't be operated as apartment code")},
        {R"({"id":"14","rfids":["000000000000E1"]})",
         Error(7, "RFID is public key, it can't be operated as apartment key")},
        {R"({"id":"14","rfids":["00X1"]})", Error(14, "Wrong RFID format")},
    };
    // None of these bodies leaves a part of apartment 14 behind: its creation further down is
    // answered with 201, where an existing id would give 204.
    for (const auto& c : refused) {
        Reply r = Curl("POST", "/v1/apartments", c.body);
        EXPECT_EQ(400, r.status) << c.body;
        EXPECT_EQ(c.error, r.body) << c.body;
    }

    Reply added =
        Curl("POST", "/v1/apartments/12/codes", R"({"codes":["9123","12345"],"door_access":[1]})");
    EXPECT_EQ(200, added.status);
    // The entries are reported in text order and not as sent: "12345" stands before "9123" because
    // 1 sorts before 9.
    EXPECT_EQ(R"([{"code":"12345","status":"ok"},{"code":"9123","status":"ok"}])", added.body);
    // One key already belongs to the apartment, one is new and one is public. The request as a
    // whole gets 200, and each entry carries its own result, so a client must read the list to
    // know what was stored.
    Reply keys =
        Curl("POST", "/v1/apartments/12/rfids",
             R"({"rfids":["000000000000C1","000000000000C3","000000000000E1"],"door_access":[2]})");
    EXPECT_EQ(200, keys.status);
    EXPECT_EQ(
        R"([{"rfid":"000000000000C1","status":"fail","error":{"message":"Apartment RFID already )"
        R"(exists","code":29}},{"rfid":"000000000000C3","status":"ok"},{"rfid":"000000000000E1","status":)"
        R"("fail","error":{"message":"RFID is public key, it can't be operated as )"
        R"(apartment key","code":7}}])",
        keys.body);
    // The unknown key fails alone and is echoed as it was sent; the other key of the same request
    // is still deleted, as the read of apartment 12 below shows.
    Reply unknown =
        Curl("DELETE", "/v1/rfids_apartment", R"({"rfids":["00DD99","000000000000C3"]})");
    EXPECT_EQ(200, unknown.status);
    EXPECT_EQ(R"([{"rfid":"00DD99","status":"fail","error":{"message":"Apartment RFID not )"
              R"(found","code":33}},{"rfid":"000000000000C3","status":"ok"}])",
              unknown.body);
    Reply apartment = Curl("GET", "/v1/apartments/12", "");
    EXPECT_NE(std::string::npos, apartment.body.find(R"("rfids":["000000000000C1"])"))
        << apartment.body;
    EXPECT_NE(std::string::npos, apartment.body.find(R"("code":"12345")")) << apartment.body;

    // The codes go, the keys stay.
    EXPECT_EQ(204, Curl("DELETE", "/v1/apartments/12/codes", "").status);
    apartment = Curl("GET", "/v1/apartments/12", "");
    EXPECT_NE(std::string::npos,
              apartment.body.find(R"("access_codes":[],"rfids":["000000000000C1"])"))
        << apartment.body;

    // Listed deletes.
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", R"({"id":"13","sip_number":"13"})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", R"({"id":"14","sip_number":"14"})").status);
    // Builds 201 ids, from 100 to 300. Each is well formed, so the length of the list is what gets
    // refused.
    std::string many = R"({"apartIds":[)";
    for (int i = 0; i < 201; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(i + 100) + "\"";
    many += "]}";
    // A string in place of the list, a wrong member name, and a number in place of an id string
    // all get the error that names 'apartIds'.
    for (const char* body : {R"({"apartIds":"13"})", R"({"ids":["13"]})", R"({"apartIds":[13]})"}) {
        Reply r = Curl("DELETE", "/v1/apartments", body);
        EXPECT_EQ(400, r.status) << body;
        EXPECT_EQ(Error(1, "Wrong parameters, 'apartIds'"), r.body) << body;
    }
    Reply tooMany = Curl("DELETE", "/v1/apartments", many);
    EXPECT_EQ(400, tooMany.status);
    EXPECT_EQ(Error(1, "Wrong parameters, 'apartIds'"), tooMany.body);
    // One empty id refuses the whole request, the valid 13 included.
    Reply emptyId = Curl("DELETE", "/v1/apartments", R"({"apartIds":["13",""]})");
    EXPECT_EQ(400, emptyId.status);
    EXPECT_EQ(kBadJson, emptyId.body);
    Reply deleted = Curl("DELETE", "/v1/apartments", R"({"apartIds":["13","14"]})");
    EXPECT_EQ(200, deleted.status);
    EXPECT_NE(std::string::npos, deleted.body.find("\"deleted\"")) << deleted.body;
    EXPECT_EQ(std::string::npos, deleted.body.find("origin")) << deleted.body;
    EXPECT_EQ(404, Curl("GET", "/v1/apartments/13", "").status);
    EXPECT_EQ(404, Curl("DELETE", "/v1/apartments/14", "").status);
    // An empty list does not mean "nothing". Apartment 12 and the public key ending in E1 were
    // still stored before this request, and after it both listings below are empty: it clears the
    // apartments and the public keys alike.
    EXPECT_EQ(204, Curl("DELETE", "/v1/apartments", R"({"apartIds":[]})").status);
    EXPECT_EQ("[]", Curl("GET", "/v1/apartments", "").body);
    EXPECT_EQ("[]", Curl("GET", "/v1/rfids_all", "").body);
}

// The flags go out as one message for all apartments. Flags that the body leaves out are sent as
// false, so the message always has the full set.
TEST_F(DirectoryRoutesTest, ApplyFlagsGoToEveryApartment) {
    EXPECT_EQ(
        204,
        Curl("PATCH", "/v1/settings/apartments/apply", R"({"analogLiftedEnable":true})").status);
    ASSERT_TRUE(WaitUntil([&] { return On("aliases/settings/update/all").size() == 1; }, 60000));
    EXPECT_EQ(R"({"ringTypeEnable":false,"ringVolumeEnable":false,"analogIdleEnable":false,)"
              R"("analogLiftedEnable":true,"analogPressButtonEnable":false,)"
              R"("digitLiftedEnable":false,"microphoneSensitivityEnable":false,)"
              R"("speakerVolumeEnable":false,"proxyMicrophoneEnable":false})",
              On("aliases/settings/update/all")[0]);
    // The number 1 is not taken as true, and one bad flag refuses the whole body, the valid flag
    // included. The count of two messages below leaves no room for one from this request.
    Reply refused = Curl("PATCH", "/v1/settings/apartments/apply",
                         R"({"analogLiftedEnable":true,"ringTypeEnable":1})");
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ(Error(1, "Wrong parameters, 'ringTypeEnable'"), refused.body);
    // An empty object is accepted and still sends a message, with each flag false.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/apartments/apply", "{}").status);
    ASSERT_TRUE(WaitUntil([&] { return On("aliases/settings/update/all").size() == 2; }, 60000));
    EXPECT_EQ(std::string::npos, On("aliases/settings/update/all")[1].find("true"));
}

// A public key goes through add, read, change and delete, and is kept apart from a key that
// belongs to an apartment. Packs and the three listings follow on the keys left by the earlier
// steps.
TEST_F(DirectoryRoutesTest, PublicKeysAddReadChangeDeleteAndList) {
    const std::string key = "00000000A1B2C3";
    EXPECT_EQ(201,
              Curl("POST", "/v1/rfids", R"({"rfid":"00000000A1B2C3","door_access":[1,2]})").status);
    // A public key that is added again is refused even with the same doors, unlike an apartment,
    // where a second POST replaces the first.
    Reply again = Curl("POST", "/v1/rfids", R"({"rfid":"00000000A1B2C3","door_access":[1,2]})");
    EXPECT_EQ(400, again.status);
    EXPECT_EQ(Error(13, "Public RFID already exists"), again.body);
    Reply missing = Curl("POST", "/v1/rfids", R"({"door_access":[1]})");
    EXPECT_EQ(400, missing.status);
    EXPECT_EQ(Error(1, "Wrong parameters, 'rfid'"), missing.body);
    Reply read = Curl("GET", "/v1/rfids/" + key, "");
    EXPECT_EQ(200, read.status);
    EXPECT_EQ(R"({"rfid":"00000000A1B2C3","door_access":[1,2]})", read.body);

    // An apartment's key is not a public one.
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"12","sip_number":"101","rfids":["000000000000C1"]})")
                       .status);
    const std::string apartmentKey = Error(15,
                                           "RFID is apartment key, it can't be operated as "
                                           "public key");
    EXPECT_EQ(apartmentKey, Curl("POST", "/v1/rfids", R"({"rfid":"000000000000C1"})").body);
    EXPECT_EQ(apartmentKey,
              Curl("PATCH", "/v1/rfids/000000000000C1", R"({"door_access":[3]})").body);
    EXPECT_EQ(apartmentKey, Curl("DELETE", "/v1/rfids/000000000000C1", "").body);
    // The read treats an apartment's key as not found and sends no body, while the add, the change
    // and the delete above explain the conflict with code 15.
    Reply notPublic = Curl("GET", "/v1/rfids/000000000000C1", "");
    EXPECT_EQ(404, notPublic.status);
    EXPECT_EQ("", notPublic.body);

    // Doors change only with a list that differs.
    const size_t mark = Mark();
    // A string in place of the list is ignored, and a list equal to the stored one is no change.
    // Both are answered with 204, and the directory gets no message for either.
    EXPECT_EQ(204, Curl("PATCH", "/v1/rfids/" + key, R"({"door_access":"3"})").status);
    EXPECT_EQ(204, Curl("PATCH", "/v1/rfids/" + key, R"({"door_access":[1,2]})").status);
    EXPECT_TRUE(TopicsSince(mark).empty());
    EXPECT_EQ(204, Curl("PATCH", "/v1/rfids/" + key, R"({"door_access":[3]})").status);
    ASSERT_EQ(1u, On("aliases/update").size());
    const std::string update = Settings(On("aliases/update")[0]);
    // The update carries the new and the old record together. The doors are bits, so the old list
    // [1,2] is 1 + 2 = 3 and the new list [3] is 4.
    EXPECT_NE(std::string::npos, update.find(R"("new":{"akc":"00000000A1B2C3",)")) << update;
    EXPECT_NE(std::string::npos, update.find(R"("old":{"akc":"00000000A1B2C3",)")) << update;
    EXPECT_NE(std::string::npos, update.find(R"("os":3,)")) << update;
    EXPECT_NE(std::string::npos, update.find(R"("os":4,)")) << update;
    EXPECT_EQ(R"({"rfid":"00000000A1B2C3","door_access":[3]})",
              Curl("GET", "/v1/rfids/" + key, "").body);
    EXPECT_EQ(204, Curl("DELETE", "/v1/rfids/" + key, "").status);
    EXPECT_EQ(404, Curl("DELETE", "/v1/rfids/" + key, "").status);
    EXPECT_EQ(404, Curl("GET", "/v1/rfids/" + key, "").status);

    // A pack: the repeat and the bad text fail in request order, the key goes once.
    Reply pack = Curl("POST", "/v1/rfids_pack",
                      R"({"rfids":["00000000AABB01","00000000AABB01","ZZ"],"door_access":[2]})");
    // The status is 201 because the key was stored; only the failures are listed. The repeated key
    // is among them although its first mention was taken, so an entry marked as failed can still
    // be in the directory.
    EXPECT_EQ(201, pack.status);
    EXPECT_EQ(R"([{"rfid":"00000000AABB01","status":"fail","error":{"message":"Rfid matches in )"
              R"(request","code":43}},{"rfid":"ZZ","status":"fail","error":{"message":"Wrong )"
              R"(RFID format","code":14}}])",
              pack.body);
    // A key already stored is reported with the count the directory dropped.
    Reply stored =
        Curl("POST", "/v1/rfids_pack", R"({"rfids":["00000000AABB01","00000000AABB02"]})");
    // Here the directory itself dropped a key, which turns the answer into a 206 with a count in
    // place of a list of entries. The other key of the pack is stored, as the listing below shows.
    EXPECT_EQ(206, stored.status);
    EXPECT_EQ(Error(69,
                    "Some codes have not been added because they are not unique, number of "
                    "non-unique records: 1"),
              stored.body);
    std::string many = R"({"rfids":[)";
    // The 401 texts are distinct six-digit numbers and so valid hexadecimal; the length of the
    // list is the reason for the refusal.
    for (int i = 0; i < 401; ++i)
        many += (i ? ",\"" : "\"") + std::to_string(100000 + i) + "\"";
    Reply tooMany = Curl("POST", "/v1/rfids_pack", many + "]}");
    EXPECT_EQ(400, tooMany.status);
    EXPECT_EQ(Error(1, "Wrong parameters, 'rfids'"), tooMany.body);

    // The key from the pack without "door_access" has an empty door list. None of the 401 refused
    // keys appears.
    EXPECT_EQ(R"([{"rfid":"00000000AABB01","door_access":[2]},{"rfid":"00000000AABB02",)"
              R"("door_access":[]}])",
              Curl("GET", "/v1/rfids", "").body);
    // A key sent with its apartment and without a door list got doors 1 to 3, unlike a public key
    // from a pack.
    EXPECT_EQ(R"([{"rfid":"000000000000C1","door_access":[1,2,3],"apartment":"12"}])",
              Curl("GET", "/v1/rfids_apartment", "").body);
    Reply all = Curl("GET", "/v1/rfids_all", "");
    // Searched by entry and not compared as a whole, so the order of public and apartment keys in
    // this listing is left open.
    EXPECT_NE(std::string::npos, all.body.find(R"({"rfid":"000000000000C1","door_access":[1,2,3],)"
                                               R"("apartment":"12"})"))
        << all.body;
    EXPECT_NE(std::string::npos, all.body.find(R"({"rfid":"00000000AABB01","door_access":[2]})"))
        << all.body;
}

// A key named in a short or lower-case form reaches the stored key for a change, as it does for a
// read or a delete: the doors change, never a 204 that changed nothing.
TEST_F(DirectoryRoutesTest, KeyInAnotherFormChangesTheStoredKey) {
    ASSERT_EQ(201,
              Curl("POST", "/v1/rfids", R"({"rfid":"0000000000ABCD","door_access":[1]})").status);
    // The forms are short, lower case, and both at once. Each row asks for doors that differ from
    // those of the row before, so a change that missed the stored key would show in the read.
    const struct {
        const char* form;
        const char* doors;
    } cases[] = {{"00ABCD", "[2]"}, {"0000000000abcd", "[3]"}, {"abcd", "[1,3]"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string path = std::string("/v1/rfids/") + c.form;
        ASSERT_EQ(200, Curl("GET", path, "").status);
        EXPECT_EQ(204,
                  Curl("PATCH", path, std::string(R"({"door_access":)") + c.doors + "}").status);
        // Read through the full form, which shows that the one stored record was changed and that
        // its number kept its form.
        EXPECT_EQ(std::string(R"({"rfid":"0000000000ABCD","door_access":)") + c.doors + "}",
                  Curl("GET", "/v1/rfids/0000000000ABCD", "").body);
    }
}

// The counterpart for codes of the test of public keys, with the end time as an extra field. Codes
// and keys differ in how a pack reports a repeat and in what a change without a time does.
TEST_F(DirectoryRoutesTest, PublicCodesAddReadChangeDeleteAndList) {
    Reply pack = Curl("POST", "/v1/codes_pack",
                      R"({"codes":["1234","5678","1234","12"],"door_access":[1]})");
    // The second 1234 is dropped without a word, where a pack of keys reports a repeat with code
    // 43. Only the code that is too short is listed as failed.
    EXPECT_EQ(201, pack.status);
    EXPECT_EQ(R"([{"code":"12","status":"fail","error":{"message":"Wrong code format",)"
              R"("code":41}}])",
              pack.body);
    // The whole pack goes out as one message that holds the two valid codes.
    ASSERT_EQ(1u, On("aliases/add").size());
    EXPECT_EQ(Canon(R"([{"k":"","v":"","ct":0,"uc":"1234","akc":"","os":1,"dtuc":0},)"
                    R"({"k":"","v":"","ct":0,"uc":"5678","akc":"","os":1,"dtuc":0}])"),
              Settings(On("aliases/add")[0]));
    Reply again = Curl("POST", "/v1/codes_pack", R"({"codes":["1234"]})");
    EXPECT_EQ(206, again.status);
    EXPECT_EQ(Error(69,
                    "Some codes have not been added because they are not unique, number of "
                    "non-unique records: 1"),
              again.body);
    // An entry written as an object must have "code_time", even if empty; an entry that is a plain
    // string, as in the packs above, needs none.
    Reply noTime = Curl("POST", "/v1/codes_pack", R"({"codes":[{"code":"4321"}]})");
    EXPECT_EQ(400, noTime.status);
    EXPECT_EQ(Error(1, "Wrong parameters, 'codes'"), noTime.body);

    EXPECT_EQ(201, Curl("POST", "/v1/codes",
                        R"({"code":"4444","code_time":"31/12/2030 23:59","door_access":[2]})")
                       .status);
    const std::string stored =
        R"({"code":"4444","code_time":"31/12/2030 23:59","door_access":[2]})";
    EXPECT_EQ(stored, Curl("GET", "/v1/codes/4444", "").body);
    Reply same = Curl("POST", "/v1/codes", R"({"code":"4444","door_access":[2]})");
    EXPECT_EQ(400, same.status);
    EXPECT_EQ(Error(18, "Public code already exists"), same.body);
    // A code that is too short, an end time that is not accepted and a letter in the code all get
    // the same error from the single add, while the pack above reports the short code with 41.
    for (const char* body :
         {R"({"code":"123"})", R"({"code":"4445","code_time":"31/12/2040 10:00"})",
          R"({"code":"44a5"})"}) {
        Reply r = Curl("POST", "/v1/codes", body);
        EXPECT_EQ(400, r.status) << body;
        EXPECT_EQ(Error(9, "Wrong access code"), r.body) << body;
    }
    // The time is checked first of all here: the doors are valid and equal to the stored ones, and
    // the request is still refused.
    Reply badTime = Curl("PATCH", "/v1/codes/4444", R"({"code_time":"x","door_access":[2]})");
    EXPECT_EQ(400, badTime.status);
    EXPECT_EQ(Error(68, "Wrong unlock code time"), badTime.body);
    // A new time without doors changes nothing; the stored doors without a time clear it.
    EXPECT_EQ(204, Curl("PATCH", "/v1/codes/4444", R"({"code_time":"01/01/2030 00:00"})").status);
    EXPECT_EQ(stored, Curl("GET", "/v1/codes/4444", "").body);
    EXPECT_EQ(204, Curl("PATCH", "/v1/codes/4444", R"({"door_access":[2]})").status);
    EXPECT_EQ(R"({"code":"4444","code_time":"","door_access":[2]})",
              Curl("GET", "/v1/codes/4444", "").body);

    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"12","sip_number":"101","access_codes":["9999"]})")
                       .status);
    const std::string apartmentCode =
        Error(19, "Code is apartment code, it can't be operated as public code");
    EXPECT_EQ(apartmentCode, Curl("POST", "/v1/codes", R"({"code":"9999"})").body);
    EXPECT_EQ(apartmentCode, Curl("DELETE", "/v1/codes/9999", "").body);
    // As with keys, the read finds only public codes, so an apartment's code is a 404 here.
    EXPECT_EQ(404, Curl("GET", "/v1/codes/9999", "").status);
    // The listing keeps the order in which the codes were added, not their numeric order, and
    // leaves out the apartment's code.
    EXPECT_EQ(R"([{"code":"1234","code_time":"","door_access":[1]},{"code":"5678",)"
              R"("code_time":"","door_access":[1]},{"code":"4444","code_time":"",)"
              R"("door_access":[2]}])",
              Curl("GET", "/v1/codes", "").body);
    EXPECT_EQ(R"([{"code":"9999","code_time":"","door_access":[1,2,3],"apartment":"12"}])",
              Curl("GET", "/v1/codes_apartment", "").body);
    EXPECT_NE(std::string::npos, Curl("GET", "/v1/codes_all", "").body.find(R"("apartment":"12")"));
    EXPECT_EQ(204, Curl("DELETE", "/v1/codes/4444", "").status);
    EXPECT_EQ(404, Curl("DELETE", "/v1/codes/4444", "").status);
}

// A door list is stored as the item's output set holds it, doors 1 to 6, and read back by the same
// rule. Every route that writes the doors of a key, a code, an apartment or a button's alias
// refuses a list with door 7 or 8 with a 400 naming "door_access" at once, and sends nothing; a
// list with the highest door it holds is stored and reads back as sent.
TEST_F(DirectoryRoutesTest, DoorsAnOutputSetCannotHoldAreRefusedAndTheOthersReadBack) {
    // These three records exist only so that the PATCH rows and the rows under apartment 41 have
    // something to change.
    ASSERT_EQ(201,
              Curl("POST", "/v1/rfids", R"({"rfid":"00000000000A01","door_access":[1]})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/codes", R"({"code":"7001","door_access":[1]})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", R"({"id":"41","sip_number":"41"})").status);
    const std::string wrong = Error(1, "Wrong parameters, 'door_access'");
    const struct {
        const char* method;
        const char* path;
        const char* body;  // DOORS stands for the list
        // The answer to the accepted list [6]; the refused lists always get 400.
        int status;
        // The two apartment routes have their own code and message for doors; the others share the
        // error with code 1.
        std::string refusal;
        // For a row that creates its record this path may find nothing at first. The test compares
        // the reply before and after the refusal, which works for an error body too.
        const char* readPath;
        const char* shown;  // by the read once [6] was sent
    } routes[] = {
        {"POST", "/v1/rfids", R"({"rfid":"00000000000B01","door_access":DOORS})", 201, wrong,
         "/v1/rfids/00000000000B01", R"({"rfid":"00000000000B01","door_access":[6]})"},
        {"POST", "/v1/rfids_pack", R"({"rfids":["00000000000B02"],"door_access":DOORS})", 201,
         wrong, "/v1/rfids/00000000000B02", R"({"rfid":"00000000000B02","door_access":[6]})"},
        {"PATCH", "/v1/rfids/00000000000A01", R"({"door_access":DOORS})", 204, wrong,
         "/v1/rfids/00000000000A01", R"({"rfid":"00000000000A01","door_access":[6]})"},
        {"POST", "/v1/codes", R"({"code":"7002","door_access":DOORS})", 201, wrong,
         "/v1/codes/7002", R"({"code":"7002","code_time":"","door_access":[6]})"},
        {"POST", "/v1/codes_pack", R"({"codes":["7003"],"door_access":DOORS})", 201, wrong,
         "/v1/codes/7003", R"({"code":"7003","code_time":"","door_access":[6]})"},
        {"PATCH", "/v1/codes/7001", R"({"door_access":DOORS})", 204, wrong, "/v1/codes/7001",
         R"({"code":"7001","code_time":"","door_access":[6]})"},
        {"POST", "/v1/apartments", R"({"id":"42","sip_number":"42","door_access":DOORS})", 201,
         Error(10, "Wrong door access, 'door_access'"), "/v1/apartments/42",
         R"("door_access":[6],)"},
        {"PATCH", "/v1/apartments/41", R"({"door_access":DOORS})", 204,
         Error(10, "Wrong door access, 'door_access'"), "/v1/apartments/41",
         R"("door_access":[6],)"},
        {"POST", "/v1/apartments/41/rfids", R"({"rfids":["00000000000B03"],"door_access":DOORS})",
         200, wrong, "/v1/rfids_apartment",
         R"({"rfid":"00000000000B03","door_access":[6],"apartment":"41"})"},
        {"POST", "/v1/apartments/41/codes", R"({"codes":["7004"],"door_access":DOORS})", 200, wrong,
         "/v1/codes_apartment",
         R"({"code":"7004","code_time":"","door_access":[6],"apartment":"41"})"},
        {"PATCH", "/v1/settings/sos",
         R"({"enabled":true,"dial_number":"911","call_type":"sip","door_access":DOORS})", 204,
         wrong, "/v1/aliases/export", R"("SOS";"911";0;"";"";32;0)"},
    };
    for (const auto& r : routes) {
        // Puts the list in place of the five letters DOORS. A row without that word would make
        // find return npos, and replace would throw.
        const auto with = [&r](const std::string& doors) {
            std::string body = r.body;
            return body.replace(body.find("DOORS"), 5, doors);
        };
        // The second list has one door that fits and one that does not. It must be refused as a
        // whole, not stored as [6].
        for (const char* doors : {"[7]", "[6,8]"}) {
            SCOPED_TRACE(std::string(r.method) + " " + r.path + " " + doors);
            const Reply before = Curl("GET", r.readPath, "");
            const size_t mark = Mark();
            const Reply refused = Curl(r.method, r.path, with(doors));
            EXPECT_EQ(400, refused.status);
            EXPECT_EQ(r.refusal, refused.body);
            EXPECT_TRUE(TopicsSince(mark).empty());
            EXPECT_EQ(before.body, Curl("GET", r.readPath, "").body);
        }
        SCOPED_TRACE(std::string(r.method) + " " + r.path + " [6]");
        // Comes after the refusals, so that a row that creates its record is refused while the
        // record does not exist yet. Door 6 is the bit 32, as the exported line of the SOS button
        // shows.
        EXPECT_EQ(r.status, Curl(r.method, r.path, with("[6]")).status) << quenta_.Output();
        const Reply read = Curl("GET", r.readPath, "");
        EXPECT_NE(std::string::npos, read.body.find(r.shown)) << read.body;
    }
}

// Checks the limits of the line requests first, then one measurement with the simulated board,
// then a handset status and a walk over apartments that are not stored.
TEST_F(DirectoryRoutesTest, LineChecksMeasureAndWalkTheLine) {
    const std::string wrong = Error(1, "Wrong parameters");
    const auto named = [](const char* key) {
        return Error(1, std::string("Wrong parameters, '") + key + "'");
    };
    // For a range, the end must be greater than the start, so 5 to 5 is refused, and an end of
    // 1001 is too high. A timeout of 0 or 61 seconds is refused as well. The range route names the
    // bad parameter, the single measurement does not.
    for (const auto& [path, body] : std::vector<std::pair<const char*, std::string>>{
             {"/v1/settings/analog/line_voltage/start/abc", wrong},
             {"/v1/settings/analog/line_voltage/start/0", wrong},
             {"/v1/settings/analog/line_voltage/start/50000", wrong},
             {"/v1/settings/analog/line_voltage/range/start/0/end/1001/timeout/5", named("endNum")},
             {"/v1/settings/analog/line_voltage/range/start/5/end/5/timeout/5", named("endNum")},
             {"/v1/settings/analog/line_voltage/range/start/-1/end/3/timeout/5", named("startNum")},
             {"/v1/settings/analog/line_voltage/range/start/1/end/3/timeout/0", named("timeout")},
             {"/v1/settings/analog/line_voltage/range/start/1/end/3/timeout/61",
              named("timeout")}}) {
        Reply r = Curl("GET", path, "");
        EXPECT_EQ(400, r.status) << path;
        EXPECT_EQ(body, r.body) << path;
    }
    EXPECT_TRUE(On("device/line/voltage/check").empty());
    EXPECT_TRUE(On("device/ukd/check").empty());
    Reply stop = Curl("GET", "/v1/settings/analog/line_voltage/stop", "");
    // A stop with nothing to end is accepted but sends no message: the first check message read
    // below is the one of the measurement that follows.
    EXPECT_EQ(204, stop.status);
    EXPECT_EQ("", stop.body);

    // The board measures, then the measurement is ended.
    auto measured = CurlLater("GET", "/v1/settings/analog/line_voltage/start/57");
    // The voltage may be sent only once the board has received the frame, so that it answers this
    // measurement; a report sent sooner would come before the request for it.
    ASSERT_TRUE(board_.WaitLog("rx 0x3D len 33", 1, 60000)) << board_.Output() << intercom_.Log();
    board_.Send("voltage 2.5");
    Reply voltage = measured.get();
    EXPECT_EQ(200, voltage.status);
    EXPECT_EQ(R"({"voltage":"2.5"})", voltage.body);
    // The first message names the apartment and the second, with an empty name, ends the
    // measurement. The reply can reach curl before the second message is recorded, hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return On("device/line/voltage/check").size() == 2; }, 60000));
    EXPECT_EQ(R"({"message":"57","lineNumber":""})", On("device/line/voltage/check")[0]);
    EXPECT_EQ(R"({"message":"","lineNumber":""})", On("device/line/voltage/check")[1]);

    // An unknown apartment is no HTTP error here: the reply is 200, and the status field says what
    // was found.
    Reply unknown = Curl("GET", "/v1/analog_handset_status/77", "");
    EXPECT_EQ(200, unknown.status);
    EXPECT_EQ(R"({"apartment_number":"77","line_number":"","voltage":"","status":"not_found"})",
              unknown.body);

    Reply walk =
        Curl("GET", "/v1/settings/analog/line_voltage/range/start/801/end/803/timeout/30", "");
    EXPECT_EQ(200, walk.status);
    // Both ends of the range are visited, so 801 to 803 gives three results. The expected object
    // repeats the member "message", so it is compared as plain text and not by member.
    EXPECT_EQ(R"({"message":"apartment: 801, status: not found",)"
              R"("message":"apartment: 802, status: not found",)"
              R"("message":"apartment: 803, status: not found"})",
              walk.body);
}

// The status reads the voltage its own check measured: on a fresh program, and right after a
// measurement of the line, whose report is not this request's.
TEST_F(DirectoryRoutesTest, HandsetStatusReadsTheMeasuredVoltage) {
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"57","analog_number":"57","call_type":"analog"})")
                       .status);
    for (const bool measuredBefore : {false, true}) {
        SCOPED_TRACE(measuredBefore ? "after a measurement" : "first");
        if (measuredBefore) {
            // The board's output keeps growing, so the frames seen so far are counted first and
            // the wait is for one more. Waiting for a fixed number would be met at once by a frame
            // from an earlier request.
            const int frames = CountOf(board_.Output(), "rx 0x3D len 33");
            auto measured = CurlLater("GET", "/v1/settings/analog/line_voltage/start/57");
            ASSERT_TRUE(board_.WaitLog("rx 0x3D len 33", frames + 1, 60000)) << board_.Output();
            board_.Send("voltage 2.5");
            EXPECT_EQ(R"({"voltage":"2.5"})", measured.get().body);
        }
        const int frames = CountOf(board_.Output(), "rx 0x3D len 33");
        auto down = CurlLater("GET", "/v1/analog_handset_status/57");
        ASSERT_TRUE(board_.WaitLog("rx 0x3D len 33", frames + 1, 60000))
            << board_.Output() << intercom_.Log();
        board_.Send("voltage 5.0");
        Reply reading = down.get();
        EXPECT_EQ(200, reading.status) << intercom_.Log() << quenta_.Output();
        EXPECT_NE(std::string::npos, reading.body.find(R"("status":"phone down")")) << reading.body;
        EXPECT_NE(std::string::npos, reading.body.find(R"({"apartment_number":"57",)"))
            << reading.body;
    }

    const int frames = CountOf(board_.Output(), "rx 0x3D len 33");
    auto outOfRange = CurlLater("GET", "/v1/analog_handset_status/57");
    ASSERT_TRUE(board_.WaitLog("rx 0x3D len 33", frames + 1, 60000)) << board_.Output();
    // This report makes the program answer with the error about the line number, and no handset
    // status is given.
    board_.Send("voltage 9.9 01");
    Reply refused = outOfRange.get();
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ(Error(46, "Line number out of range"), refused.body);
}

// The directory's line for each look-up names the filter it ran.
TEST_F(DirectoryRoutesTest, FilterLinesNameTheirFilter) {
    ASSERT_EQ(201,
              Curl("POST", "/v1/rfids", R"({"rfid":"00000000A1B2C3","door_access":[1]})").status);
    ASSERT_EQ(201, Curl("POST", "/v1/codes", R"({"code":"4321","door_access":[1]})").status);
    // The lines are looked for in the intercom's log, with the quoted value the client asked for.
    // Apartment 61 is not stored, so a look-up that finds nothing must be logged as well.
    const struct {
        const char* path;
        const char* line;
    } cases[] = {
        {"/v1/rfids/00000000A1B2C3", "[I] CreateFilteredListByAccessKey ('00000000A1B2C3')"},
        {"/v1/codes/4321", "[I] CreateFilteredListByUnlockCode ('4321')"},
        {"/v1/apartments/61", "[I] CreateFilteredListByAlias ('61')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Adding the key and the code may already have logged the same look-up, so the test waits
        // for one line more than before the read.
        const int before = CountOf(intercom_.Log(), c.line);
        Curl("GET", c.path, "");
        EXPECT_TRUE(intercom_.WaitLog(c.line, before + 1, 60000)) << intercom_.Log();
    }
}

// With the intercom paused, a listing has no answer to give: 500, never an empty 200; once it runs
// again the listing is whole.
TEST_F(DirectoryRoutesTest, PausedIntercomGivesNoListing) {
    ASSERT_EQ(201,
              Curl("POST", "/v1/rfids", R"({"rfid":"00000000A1B2C3","door_access":[1]})").status);
    // The stopped process keeps its connection but handles no message, so to Quenta the directory
    // is silent and not gone.
    kill(intercom_.Pid(), SIGSTOP);
    for (const char* route : {"/v1/rfids_all", "/v1/apartments"}) {
        Reply paused = Curl("GET", route, "");
        EXPECT_EQ(500, paused.status) << route;
        EXPECT_EQ(Error(8, "Internal error"), paused.body) << route;
    }
    // The checks while it is paused are not fatal ones, so the test always gets here and does not
    // leave the process stopped.
    kill(intercom_.Pid(), SIGCONT);
    Reply resumed = Curl("GET", "/v1/rfids_all", "");
    EXPECT_EQ(200, resumed.status);
    EXPECT_EQ(R"([{"rfid":"00000000A1B2C3","door_access":[1]}])", resumed.body);
}

// Every wait runs out against an intercom that no longer answers, and no answer is never read as
// "not found": the lookup's own time-out already ends a request with 500.
TEST_F(DirectoryRoutesTest, SilentDirectoryEndsInTimeOuts) {
    // The apartment is really stored, so a 404 for it below would be a wrong statement and not
    // only a missing answer.
    ASSERT_EQ(201, Curl("POST", "/v1/apartments", R"({"id":"12","sip_number":"101"})").status);
    intercom_.Stop();
    using Clock = std::chrono::steady_clock;
    // Whole milliseconds divided by 1000.0 keep the fraction: 4500 becomes 4.5.
    auto seconds = [](Clock::time_point since) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count() /
               1000.0;
    };
    auto began = Clock::now();
    Reply key = Curl("POST", "/v1/rfids", R"({"rfid":"00A1"})");
    EXPECT_EQ(500, key.status);
    EXPECT_EQ(Error(8, "Internal error"), key.body);
    // Only a lower bound: it shows that the request waited for an answer before it gave up, and a
    // slow machine cannot fail it.
    EXPECT_GE(seconds(began), 4.5);

    began = Clock::now();
    Reply apartment = Curl("GET", "/v1/apartments/12", "");
    EXPECT_EQ(500, apartment.status);
    EXPECT_EQ(Error(8, "Internal error"), apartment.body);
    EXPECT_GE(seconds(began), 4.5);

    const size_t checks = On("device/line/voltage/check").size();
    began = Clock::now();
    Reply busy = Curl("GET", "/v1/settings/analog/line_voltage/start/57", "");
    EXPECT_EQ(500, busy.status);
    // Without a voltage in time the line counts as busy, and this message replaces the usual error
    // object.
    EXPECT_EQ(R"({"message":"line_busy"})", busy.body);
    EXPECT_GE(seconds(began), 4.5);
    // Two messages are due even though no voltage came: the one that starts the measurement and
    // the one that ends it. The end must be sent after a time-out as well.
    ASSERT_TRUE(
        WaitUntil([&] { return On("device/line/voltage/check").size() == checks + 2; }, 60000));
    EXPECT_EQ(R"({"message":"","lineNumber":""})", On("device/line/voltage/check").back());

    began = Clock::now();
    Reply deleted = Curl("DELETE", "/v1/apartments", R"({"apartIds":["12"]})");
    // A delete that got no verdict is answered with 504 and a text of its own, apart from the 500
    // of a failed look-up. It also waits much longer, at least 19.5 seconds, before it gives up.
    EXPECT_EQ(504, deleted.status);
    EXPECT_EQ(kUnconfirmed, deleted.body);
    EXPECT_GE(seconds(began), 19.5);
}

}  // namespace
