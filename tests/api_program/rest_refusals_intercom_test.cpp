// A refusal a client can act on: a member missing or of another JSON type is a 400, never dropped
// nor a 500, and every refusal, Quenta's own or the intercom's, names the REST key the client
// sent. Quenta beside the real intercom, curl as the client.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// The members text is pasted after a comma, so it must be non-empty, well-formed JSON members with
// no trailing comma. The members before it are fixed, so a refusal should name something the
// caller passed in or left out, such as "text".
std::string Display(const std::string& members) {
    return R"({"welcome_display":0,"lang":"en","admin_password":"****",)" + members + "}";
}

// The user goes in as is, without JSON escaping. The address and the password are the same on each
// call, which leaves the user name as the one value a row varies.
std::string Webrtc(const std::string& user) {
    return R"({"stun_address":"stun.example.org:3478","stun_username":")" + user +
           R"(","stun_password":"pw"})";
}

// One request and the key its refusal has to name. Rows are aggregate initialised, so the order of
// the fields is the order of the values in every table below; a new field belongs at the end or
// all the rows shift.
struct Refusal {
    const char* name;
    const char* method;
    // The path and the body are strings because some rows build them at run time, for example a
    // query value of 64 characters. A value sent in the query goes into the path and the body
    // stays empty.
    std::string path;
    std::string body;
    const char* named;  // a part of the answer
};

// Starts the broker, the intercom and Quenta for each test and listens on the broker beside them.
// Run drives a table of requests; the tests then read the routes back to show that nothing was
// stored.
class RestRefusalsIntercomTest : public IntercomQuentaTest {
protected:
    RestRefusalsIntercomTest() : IntercomQuentaTest("rref") {}

    // The order matters: the broker has to be up before anything connects to it, and the
    // subscriber listens before the two programs start, so their first messages are recorded too.
    // A fatal failure inside a helper ends only that helper, hence the ASSERT_NO_FATAL_FAILURE
    // around each start.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        // The check in Run sees only what is published under these two trees. Ranges and keys are
        // therefore also checked by reading them back. The settle topic has to be in the list
        // because Run calls Settle on this subscriber.
        seen_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"settings/#", "aliases/#", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(seen_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
        // The tables send changes to the main network, so the set-up goes on only once that
        // section can be read. Otherwise a row could get a status that says the section is not
        // there yet instead of its 400.
        ASSERT_TRUE(
            WaitUntil([&] { return Curl("GET", "/v1/main_network", "").status == 200; }, 60000));
    }

    // Each answered 400 naming the key, and nothing sent on for it.
    void Run(const std::vector<Refusal>& refusals) {
        // The rows run in order on the same programs. A wrong status or a wrong key is recorded
        // and the loop goes on, while a failed Settle leaves Run and skips the rows after it.
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            // The subscriber keeps everything since SetUp, so the count taken before the request
            // marks where this row's messages begin. Without it a change accepted earlier in the
            // test would be blamed on this row.
            const size_t mark = seen_->Messages().size();
            const Reply reply = Curl(r.method, r.path, r.body);
            EXPECT_EQ(400, reply.status) << r.body << "\n" << reply.body;
            // The expected text usually carries its quotes, so 'text' matches that key alone and
            // not a longer key that contains the word.
            EXPECT_TRUE(Has(reply.body, r.named)) << reply.body;
            // Settle comes before the messages are read: a message still on its way would
            // otherwise be missed, and the row would pass although something had been sent on.
            ASSERT_TRUE(seen_->Settle(broker_));
            const std::vector<TestMessage> all = seen_->Messages();
            for (size_t i = mark; i < all.size(); ++i) {
                const std::string& topic = all[i].topic;
                // Only topics ending in "/set" count as a change; other traffic under the same
                // trees is let through. The length is tested first because size() is unsigned and
                // would wrap for a shorter topic. For "settings/osd/set", 16 characters long, the
                // comparison starts at position 12.
                if (topic.size() > 4 && topic.compare(topic.size() - 4, 4, "/set") == 0) {
                    ADD_FAILURE() << "published " << topic << " " << all[i].payload;
                }
            }
        }
    }

    // Made in SetUp because it needs the port of the running broker. It is never emptied during a
    // test, so readers have to pick out their own messages by position or by content.
    std::unique_ptr<TestSubscriber> seen_;
};

TEST_F(RestRefusalsIntercomTest, MissingAndWrongTypedMembersAre400NamingTheirKey) {
    // Most rows spoil one member and keep the rest valid, so the key named can only be that one.
    // The last row differs: this route takes its values in the query, so the answer to a JSON body
    // is matched on a phrase and not on a key.
    Run({
        {"display without its members", "PATCH", "/v1/settings/display", R"({"welcome_display":0})",
         "'lang'"},
        {"display language as a number", "PATCH", "/v1/settings/display",
         R"({"welcome_display":0,"lang":1,"admin_password":"****","text":"x"})", "'lang'"},
        {"display mode as text", "PATCH", "/v1/settings/display",
         R"({"welcome_display":"0","lang":"en","admin_password":"****","text":"x"})",
         "'welcome_display'"},
        {"display symbol timeout as text", "PATCH", "/v1/settings/display",
         Display(R"("text":"x","changeSymbolTimeout":"5")"), "'changeSymbolTimeout'"},
        {"webrtc without its password", "PATCH", "/v1/settings/webrtc",
         R"({"stun_address":"stun.example.org:3478","stun_username":"u"})", "'stun_password'"},
        {"apartment SIP number as a number", "POST", "/v1/apartments",
         R"({"id":"12","sip_number":1003,"call_type":"sip"})", "'sip_number'"},
        {"apartment call type as a number", "POST", "/v1/apartments",
         R"({"id":"12","sip_number":"1003","call_type":1})", "'call_type'"},
        {"main network with a JSON body", "PATCH", "/v1/main_network", R"({"MTU":1400})",
         "query expected"},
    });
    // Both apartment rows use the id 12, so this one read shows that neither of them created it.
    EXPECT_EQ(404, Curl("GET", "/v1/apartments/12", "").status);
}

TEST_F(RestRefusalsIntercomTest, RefusedValuesNameTheKeyTheClientSent) {
    // The long values are built by length, 32, 101 and 64 characters, so the limit being tested
    // can be read from the row. The main network and SIP rows carry their value in the query and
    // have an empty body.
    Run({
        // The intercom's rules refuse these: its members are stunUsername and displayMessage.
        {"webrtc user of 32", "PATCH", "/v1/settings/webrtc", Webrtc(std::string(32, 's')),
         "'stun_username'"},
        {"ticker text of 101", "PATCH", "/v1/settings/display",
         R"({"welcome_display":1,"lang":"en","admin_password":"****","text":")" +
             std::string(101, 't') + "\"}",
         "'text'"},
        {"main network MTU of 1501", "PATCH", "/v1/main_network?MTU=1501", "", "'MTU'"},
        {"main network VPN user of 64", "PATCH", "/v1/main_network?VPNUser=" + std::string(64, 'u'),
         "", "'VPNUser'"},
        {"SIP text form cycle of 86400", "PATCH", "/v1/sip?RegCycleInterval=86400", "",
         "'RegCycleInterval'"},
    });
}

// Each route's own checks: a member of another type, one left out, a value out of range.
TEST_F(RestRefusalsIntercomTest, EveryRouteNamesTheKeyItRefuses) {
    // Changes made on a copy of a cached section wait for the section.
    for (const char* path : {"/v1/settings/audio/sip", "/v1/settings/audio/system",
                             "/v1/settings/audio/notify_speaker_volume", "/v1/ports",
                             "/v1/settings/analog", "/v1/settings/ble", "/v1/firewall"}) {
        // The audio system section has a second reason to be readable by now: its body is fetched
        // below to build one of the rows.
        ASSERT_TRUE(WaitUntil([&] { return Curl("GET", path, "").status == 200; }, 60000)) << path;
    }
    // Left without its closing brace so that each row can finish it. Adding only "}" leaves out
    // the weekdays; the other row adds them and then a priority row while a single position is
    // given.
    const std::string osd =
        R"({"show_name":true,"name":"n","osd_position":"top_left","show_datetime":true,)"
        R"("date_format":"DD.MM.YYYY","use_24h_clock":true)";
    // Ends right after the "hours" key, so the row supplies the value and the brace: "24}"
    // completes the object with an hour just past 23.
    const std::string backup =
        R"({"address":"a","user":"u","password":"p","dir":"d","recurrence_mode":0,"mon":true,)"
        R"("tue":true,"wed":true,"thu":true,"fri":true,"sat":true,"sun":true,"minutes":0,)"
        R"("day_of_month":-1,"hours":)";
    // The day is raw JSON given to all seven weekdays: "yes" brings its own quotes and becomes a
    // string, false stays a boolean. Both bodies are refused at "mon", the first of the days.
    const auto passage = [](const char* day) {
        std::string body = R"({"door_access":[1],)";
        for (const char* name : {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}) {
            body += "\"" + std::string(name) + "\":" + day + ",";
        }
        // The loop leaves a comma after the last day, so a further member has to follow it for the
        // body to stay valid JSON.
        return body + R"("selectDate":false,"selectTime":false})";
    };
    // The table is built in full before Run starts, including the GET inside the row for system
    // mode 3. That row takes the section as it stands and changes only "vqe_mode", so all the
    // other members are present with the panel's own values. In rows with an empty body the
    // refused value is part of the path, and the key named is the route's parameter, such as
    // 'doorId'.
    Run({
        {"BLE switch as text", "PATCH", "/v1/settings/ble", R"({"enable":"yes"})", "'enable'"},
        {"BLE distance off the steps", "PATCH", "/v1/settings/ble", R"({"triggered_rssi":7})",
         "'triggered_rssi'"},
        {"Wiegand LED mode as text", "PATCH", "/v1/settings/wiegand",
         R"({"type":26,"mute_notifications":false,"led_mode":"1"})", "'led_mode'"},
        {"Wiegand LED mode of 3", "PATCH", "/v1/settings/wiegand",
         R"({"type":26,"mute_notifications":false,"led_mode":3})", "'led_mode'"},
        {"DTMF code length of 9", "PATCH", "/v1/settings/dtmf", R"({"code_length":9})",
         "'code_length'"},
        {"DTMF inner switch as text", "PATCH", "/v1/settings/dtmf",
         R"({"internal_dtmf_enabled":"on"})", "'internal_dtmf_enabled'"},
        {"OSD without weekdays", "PATCH", "/v1/settings/osd", osd + "}", "'weekdays'"},
        {"OSD priority row with one position", "PATCH", "/v1/settings/osd",
         osd + R"(,"weekdays":true,"priority_row":1})", "'priority_row'"},
        {"password length as text", "PATCH", "/v1/settings/security/password_policy",
         R"({"pwdComplexity":true,"pwdMinLength":"8","autoLogout":10})", "'pwdMinLength'"},
        {"auto logout out of range", "PATCH", "/v1/settings/security/password_policy",
         R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":-1})", "'autoLogout'"},
        {"SIP microphone as text", "PATCH", "/v1/settings/audio/sip",
         R"({"sip_mic_sensitivity":"5","sip_volume":5,"sip_incoming_volume":5})",
         "'sip_mic_sensitivity'"},
        {"SIP volume of 16", "PATCH", "/v1/settings/audio/sip",
         R"({"sip_mic_sensitivity":5,"sip_volume":16,"sip_incoming_volume":5})", "'sip_volume'"},
        {"analog path without its switch", "PATCH", "/v1/settings/audio/analog",
         R"({"analog_mic_sensitivity":5,"analog_volume":5,"proxy_handset_speaker_volume":5})",
         "'ignore_custom_analog_audio_settings'"},
        {"system block without its echo line", "PATCH", "/v1/settings/audio/system",
         R"({"volume":5,"auto_mic_gain_enabled":true,"active_noise_reduction_enabled":true,)"
         R"("mic_sensitivity":5,"echo_mode":0,"vqe_mode":0})",
         "'echo_param_line'"},
        {"system mode of 3", "PATCH", "/v1/settings/audio/system",
         std::regex_replace(Curl("GET", "/v1/settings/audio/system", "").body,
                            std::regex(R"("vqe_mode":\d+)"), R"("vqe_mode":3)"),
         "'vqe_mode'"},
        {"WebRTC microphone as text", "PATCH", "/v1/settings/audio/webrtc",
         R"({"webrtc_mic_sensitivity":"9"})", "'webrtc_mic_sensitivity'"},
        {"notify volume of 16", "PATCH", "/v1/settings/audio/notify_speaker_volume",
         R"({"notify_speaker_volume":16})", "'notify_speaker_volume'"},
        {"RTSP codec of 6", "PATCH", "/v1/settings/audio/rtsp", R"({"codec":6})", "'codec'"},
        {"syslog protocol", "PATCH", "/v1/settings/syslog",
         R"({"address":"10.0.0.1","protocol":"ftp"})", "'protocol'"},
        {"backup hour of 24", "PATCH", "/v1/settings/ftp/backup", backup + "24}", "'hours'"},
        {"keypad light past what the board keeps", "PATCH", "/v1/configuration",
         R"({"backlight_keypad_time":256})", "'backlight_keypad_time'"},
        {"call time as text", "PATCH", "/v1/settings/call",
         R"({"dial_out_time":"30","max_call_time":60})", "'dial_out_time'"},
        {"own number left out", "PATCH", "/v1/settings/incoming_call",
         R"({"enable_proxy_to_analog":true})", "'own_number'"},
        {"NTP address as a number", "PATCH", "/v1/settings/ntp", R"({"address":1})", "'address'"},
        {"port as text", "PATCH", "/v1/ports", R"({"http_port":"80"})", "'http_port'"},
        {"port of 70000", "PATCH", "/v1/ports", R"({"rtsp_port":70000})", "'rtsp_port'"},
        {"firewall switch as text", "PATCH", "/v1/firewall", R"({"firewall_enabled":"on"})",
         "'firewall_enabled'"},
        {"analog ring type as text", "PATCH", "/v1/settings/analog", R"({"ring_type":"1"})",
         "'ring_type'"},
        {"SOS switch as text", "PATCH", "/v1/settings/sos", R"({"enabled":"yes"})", "'enabled'"},
        {"VLAN DHCP switch as text", "POST", "/v1/vlans",
         R"({"number":5,"dhcp_enabled":"no","mtu":1500})", "'dhcp_enabled'"},
        {"VLAN MTU of 67", "POST", "/v1/vlans", R"({"number":5,"dhcp_enabled":true,"mtu":67})",
         "'mtu'"},
        {"route gateway", "POST", "/v1/routes",
         R"({"gateway":"x","subnet":"10.1.0.0","netmask":"255.255.0.0","metric":1,"iface":"eth0"})",
         "'gateway'"},
        {"utility of 2", "POST", "/v1/network_utility/timeout/5",
         R"({"address":"127.0.0.1","utility":2})", "'utility'"},
        {"custom mode door 4", "POST", "/v1/custom/start/4", "", "'doorId'"},
        {"key collection output 9", "POST", "/v1/autokeycollection/start", R"({"door_access":[9]})",
         "'door_access'"},
        {"free passage day as text", "POST", "/v1/free_passage/start", passage(R"("yes")"),
         "'mon'"},
        {"free passage without a day", "POST", "/v1/free_passage/start", passage("false"), "'mon'"},
        {"handset notice repeats of 0", "POST",
         "/v1/ukd_notify_mode/start/repeats/0/cycles/1/with_dial/0", "", "'repeatsNum'"},
        {"log filter as a number", "POST", "/v1/log/system", R"({"filter":1})", "'filter'"},
    });
}

// A number no double holds, a door time outside its range, a range the intercom's rules refuse:
// each named, nothing sent on.
TEST_F(RestRefusalsIntercomTest, ValuesNoRuleTakesAreNamed) {
    // These are the sections among the rows below that are changed on a cached copy, so they are
    // waited for as in the test above.
    for (const char* path : {"/v1/ports", "/v1/settings/analog", "/v1/settings/ble"}) {
        ASSERT_TRUE(WaitUntil([&] { return Curl("GET", path, "").status == 200; }, 60000)) << path;
    }
    // Ends with a comma: each row adds the two numbers and the calling number and closes the
    // object. The house, address, call type and door are the same in the three range rows.
    const std::string range = R"({"house":"1","address":"a","call_type":"sip","door_access":[1],)";
    // 1e400 is a well-formed JSON number, but the largest double is about 1.8e308, so it cannot be
    // held as a finite value. It is tried on switches, on plain numbers and inside an array. The
    // last row's calling number is 74 characters long, four letters and 70 digits, so it has its
    // letters and only the length is left to refuse.
    Run({
        {"OSD switch of 1e400", "PATCH", "/v1/settings/osd", R"({"show_name":1e400})",
         "'show_name'"},
        {"BLE switch of 1e400", "PATCH", "/v1/settings/ble", R"({"enable":1e400})", "'enable'"},
        {"port of 1e400", "PATCH", "/v1/ports", R"({"http_port":80,"rtsp_port":1e400})",
         "'rtsp_port'"},
        {"ring type of -1e400", "PATCH", "/v1/settings/analog", R"({"ring_type":-1e400})",
         "'ring_type'"},
        {"key door of 1e400", "POST", "/v1/rfids", R"({"rfid":"A1","door_access":[1e400]})",
         "'door_access'"},
        {"RTSP codec of 1e400", "PATCH", "/v1/settings/audio/rtsp", R"({"codec":1e400})",
         "'codec'"},
        {"door time of 255 alone", "PATCH", "/v1/doors/2/param", R"({"open_timeout":255})",
         "'open_timeout'"},
        {"door time of 255", "PATCH", "/v1/doors/2/param",
         R"({"inverted":true,"open_timeout":255})", "'open_timeout'"},
        {"door time of 1e400", "PATCH", "/v1/doors/2/param",
         R"({"inverted":true,"open_timeout":1e400})", "'open_timeout'"},
        {"range number without its place", "POST", "/v1/apart_ranges",
         range + R"("start_number":1,"end_number":10,"call_number":"123"})", "'call_number'"},
        {"range ending before it starts", "POST", "/v1/apart_ranges",
         range + R"("start_number":10,"end_number":1,"call_number":"1YYYY"})", "'end_number'"},
        {"range number longer than its field", "POST", "/v1/apart_ranges",
         range + R"("start_number":1,"end_number":10,"call_number":"YYYY)" + std::string(70, '1') +
             "\"}",
         "'call_number'"},
    });
    // Ranges are not among the topics the subscriber listens to, so the empty list is what shows
    // that none of the three was added.
    EXPECT_EQ("[]", Curl("GET", "/v1/apart_ranges", "").body);
    EXPECT_EQ(404, Curl("GET", "/v1/rfids/A1", "").status);
}

// A peer-to-peer apartment is called at its SIP number alone: an analog number sent for it would
// be dropped without a word, so it is refused by name.
TEST_F(RestRefusalsIntercomTest, AnalogNumberOfAPeerToPeerApartmentIsRefusedByName) {
    // Two accepted apartments to start from: 21 is peer-to-peer with a SIP number only, 23 is
    // analog. The rows below try to bring an analog number and the peer-to-peer type together from
    // either side.
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"21","sip_number":"1021","call_type":"sip_p2p"})")
                       .status);
    ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                        R"({"id":"23","analog_number":"23","call_type":"analog"})")
                       .status);
    // The three ways to the same conflict: adding the number to a peer-to-peer apartment, creating
    // one with it, and changing the type while sending it. In the last row the number is the one
    // already stored for 23, and sending it again is still refused.
    Run({
        {"analog number of a peer-to-peer apartment", "PATCH", "/v1/apartments/21",
         R"({"analog_number":"5"})", "'analog_number'"},
        {"peer-to-peer apartment with an analog number", "POST", "/v1/apartments",
         R"({"id":"22","sip_number":"1022","analog_number":"5","call_type":"sip_p2p"})",
         "'analog_number'"},
        {"analog apartment made peer-to-peer with its analog number", "PATCH", "/v1/apartments/23",
         R"({"sip_number":"1023","analog_number":"23","call_type":"sip_p2p"})", "'analog_number'"},
    });
    const Reply kept = Curl("GET", "/v1/apartments/21", "");
    // The three members are matched as one piece of text, so this also depends on their order in
    // the answer and on there being no spaces between them. A new member placed between them would
    // break the match.
    EXPECT_TRUE(Has(kept.body, R"("sip_number":"1021","analog_number":"","call_type":"sip_p2p")"))
        << kept.body;
    EXPECT_EQ(404, Curl("GET", "/v1/apartments/22", "").status);
    // The refused change carried a SIP number and a new type as well. The old type still being
    // there shows that the change was not applied in part.
    const Reply analog = Curl("GET", "/v1/apartments/23", "");
    EXPECT_TRUE(Has(analog.body, R"("analog_number":"23","call_type":"analog")")) << analog.body;
    // Without an analog number the change is taken.
    EXPECT_EQ(204, Curl("PATCH", "/v1/apartments/21", R"({"sip_number":"1121"})").status);
}

// The broker goes away as it does for its restart after a syslog change: a change
// answered 503 and a read answered 500 say why and when to try again.
TEST_F(RestRefusalsIntercomTest, AnswersWhileTheBrokerIsAwaySaySoWithRetryAfter) {
    // Stopped only after SetUp has seen everything running, so the answers below come from losing
    // a connection and not from never having had one. The broker stays down for the rest of the
    // test.
    broker_.Stop();
    // Both tuples must have the same type for the list to be deduced, which is why the empty body
    // is written std::string() and not "".
    for (const auto& [method, path, body, status] :
         {std::make_tuple("PATCH", "/v1/settings/webrtc", Webrtc("u"), 503),
          std::make_tuple("GET", "/v1/settings/account", std::string(), 500)}) {
        SCOPED_TRACE(path);
        // Declared outside the lambda so that the last answer is still there for the failure
        // message and for the checks on its headers and body.
        Reply reply;
        EXPECT_TRUE(WaitUntil(
            [&] {
                // The request is repeated until the expected status comes, since Quenta may take a
                // moment to notice that the broker is gone. Earlier answers with another status
                // are not failures.
                reply = Curl(method, path, body);
                return reply.status == status;
            },
            60000))
            << reply.status << " " << reply.body;
        // The line end is part of the match, so a value such as 80 would not pass for 8.
        EXPECT_TRUE(Has(reply.headers, "Retry-After: 8\r\n")) << reply.headers;
        EXPECT_TRUE(Has(reply.body, "no broker connection")) << reply.body;
    }
}

}  // namespace

namespace {

// Texts no stored text can hold as sent: a NUL (a stored text ends at it) and escapes that decode
// to no UTF-8 (a surrogate without its partner).
struct BadText {
    const char* name;
    // The escape as it is written in JSON, backslash included: the raw string for the NUL is six
    // plain characters, not a zero byte. That lets it sit in a C string and travel in a request;
    // it becomes the bad character only when the receiver decodes the JSON.
    const char* escaped;
};
// In UTF-16 a high surrogate (D800 to DBFF) must be followed at once by a low one (DC00 to DFFF).
// The list has each half alone and the two in the wrong order, which is no pair either.
const BadText kBadTexts[] = {
    {"NUL", R"(\u0000)"},
    {"lone low surrogate", R"(\uDFAA)"},
    {"lone high surrogate", R"(\uD800)"},
    {"reversed pair", R"(\uDC00\uD800)"},
};

// The text with the first "key":"..." member's value replaced by value (already escaped).
std::string WithText(const std::string& object, const std::string& key, const std::string& value) {
    // Matches compact JSON only, with no space after the colon, and only a member whose value is a
    // string.
    const std::string start = "\"" + key + "\":\"";
    const size_t at = object.find(start);
    // A missing key gives the object back unchanged. In a refusal table the request would then be
    // a valid one and the row would fail on its status.
    if (at == std::string::npos) {
        return object;
    }
    // The old value runs from here to the next quote, so it must not contain an escaped quote. In
    // {"name":"n"} the match is at 1 and 8 characters long, so the value starts at 9, ends before
    // the quote at 10, and one character is replaced.
    const size_t from = at + start.size();
    std::string changed = object;
    changed.replace(from, object.find('"', from) - from, value);
    return changed;
}

}  // namespace

// Every REST text reader refuses such a text naming its key, and nothing is stored: the key, the
// code, the apartment are not there afterwards, the keypad password and the OSD are as they were.
TEST_F(RestRefusalsIntercomTest, ATextWithANulOrASurrogateIsRefusedNamingItsKey) {
    // The state before any bad text is sent. Both bodies are compared whole after each round, so a
    // change to any member would show, not just one to the name or the password.
    const Reply osd = Curl("GET", "/v1/settings/osd", "");
    ASSERT_EQ(200, osd.status);
    const Reply configuration = Curl("GET", "/v1/configuration", "");
    ASSERT_EQ(200, configuration.status);
    // Opens two objects, so the row that uses it ends with two braces after the password.
    const std::string display = R"({"display":{"welcome_display":0,"lang":"en","admin_password":")";
    // The lists are kept as text instead of looking for one key, because a bad text could be
    // stored cut or altered, under a value the test could not ask for.
    const std::string keys = Curl("GET", "/v1/rfids", "").body;
    const std::string codes = Curl("GET", "/v1/codes", "").body;
    for (const BadText& text : kBadTexts) {
        SCOPED_TRACE(text.name);
        // A std::string, because the rows join it to literals with +, which two char pointers do
        // not allow.
        const std::string bad = text.escaped;
        // The bad text mostly sits in the middle of an otherwise plausible value, so there are
        // ordinary characters before and after it. The OSD row starts from the section as it was
        // read, which leaves the name as its only change.
        Run({
            {"key", "POST", "/v1/rfids", R"({"rfid":"0A1B)" + bad + R"(FFFF"})", "'rfid'"},
            {"code", "POST", "/v1/codes", R"({"code":"9876)" + bad + R"(5"})", "'code'"},
            {"apartment SIP number", "POST", "/v1/apartments",
             R"({"id":"31","sip_number":"10)" + bad + R"(31"})", "'sip_number'"},
            {"apartment id", "POST", "/v1/apartments", R"({"id":"3)" + bad + R"(2"})", "'id'"},
            {"keypad password", "PATCH", "/v1/configuration", display + "9876" + bad + R"(5"}})",
             "'admin_password'"},
            {"OSD name", "PATCH", "/v1/settings/osd", WithText(osd.body, "name", "X" + bad),
             "'name'"},
        });
        EXPECT_EQ(keys, Curl("GET", "/v1/rfids", "").body);
        EXPECT_EQ(codes, Curl("GET", "/v1/codes", "").body);
        EXPECT_EQ(404, Curl("GET", "/v1/apartments/31", "").status);
        // The id sent is "3", the bad text and "2". Cut at a NUL it would be "3", so an apartment
        // stored under the shortened id would be found here.
        EXPECT_EQ(404, Curl("GET", "/v1/apartments/3", "").status);
        EXPECT_EQ(osd.body, Curl("GET", "/v1/settings/osd", "").body);
        EXPECT_EQ(configuration.body, Curl("GET", "/v1/configuration", "").body);
    }
}

// The same texts in a section sent on the broker are refused by the intercom with its refusal
// line naming the field, and the section stays as it was.
TEST_F(RestRefusalsIntercomTest, ASectionSetWithANulOrASurrogateIsRefusedNamingItsField) {
    const Reply osd = Curl("GET", "/v1/settings/osd", "");
    ASSERT_EQ(200, osd.status);
    // An accepted change made to get hold of a real message: the test needs the payload Quenta
    // sends for this section, and the name "Gate" makes it easy to find.
    ASSERT_EQ(204, Curl("PATCH", "/v1/settings/osd", WithText(osd.body, "name", "Gate")).status);
    std::string set;
    ASSERT_TRUE(WaitUntil(
        [&] {
            // There is no break, so the latest matching message wins. The match is on the topic
            // and the name together, because other messages may carry either one.
            for (const TestMessage& message : seen_->Messages()) {
                if (message.topic == "settings/osd/set" && Has(message.payload, "\"Gate\"")) {
                    set = message.payload;
                }
            }
            return !set.empty();
        },
        60000));
    // Read after the accepted change, so the text the later reads are compared with already holds
    // "Gate". The check that follows makes sure of it; comparing with an older state would prove
    // nothing.
    const std::string before = Curl("GET", "/v1/settings/osd", "").body;
    ASSERT_TRUE(Has(before, R"("name":"Gate")")) << before;

    // Counts the refusals expected so far. Each round produces the same log line, so waiting for
    // one more than before keeps an earlier round's line from satisfying a later one.
    int refusals = 0;
    for (const BadText& text : kBadTexts) {
        SCOPED_TRACE(text.name);
        std::string payload = set;
        // Six characters are replaced: the four letters and both quotes. The new value is the bad
        // text followed by "-X", and all other fields stay as Quenta sent them, so only the name
        // can be refused.
        payload.replace(payload.find("\"Gate\""), 6, "\"" + std::string(text.escaped) + "-X\"");
        // Published straight to the broker, past Quenta and its own checks on texts, so that the
        // intercom's check is the one being tested.
        ASSERT_TRUE(broker_.Publish("settings/osd/set", payload));
        EXPECT_TRUE(intercom_.WaitLog("[E] Settings set refused. Section:osd, field:name, ",
                                      ++refusals, 60000))
            << payload << intercom_.Log();
        // Read only after the log line has been waited for, so the set has been dealt with by
        // then. An earlier read could match simply because the message had not been handled yet.
        EXPECT_EQ(before, Curl("GET", "/v1/settings/osd", "").body);
    }
}
