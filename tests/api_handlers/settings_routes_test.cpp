// The settings section routes through the router, with the controller's broker connection on a
// real broker: replies before and after a section arrived, the payloads each change publishes
// (and the refusals that publish nothing), the text forms of the main network and SIP sections.
// Sections arrive as the intercom would publish them, handed to the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/clients/DeviceIoClient.h"
#include "api/handlers/ApiController.h"
#include "api/server/ApiErrors.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_handlers/ControllerOnBroker.h"
#include "tests/support/AnsweringPeer.h"
#include "tests/support/ErrorBodies.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace std::chrono_literals;

// Sends requests straight into the router and checks both the reply and what the controller
// publishes to a real broker. A test usually hands the cache a section with Deliver, tries bodies
// that must be refused, and checks that Sent comes back empty. It then makes an accepted change
// and compares the topic and payload that went out. Sent remembers how far it has read, so
// messages left unread turn up in the next call. Partial changes start from the cached section,
// which is why the order of these steps matters.
const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0},)"
                      R"({"name":"op","password":"****","role":100,"rights":0}])";
// The reply of routes that answer a body they cannot read as an object with code 26; others have
// their own wording or an empty body.
const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
using error_bodies::WrongKey;

// The frame a published change carries around its settings. The user is fixed as api, so it fits
// requests made with the default login of Call.
std::string Envelope(const std::string& settings) {
    return R"({"username":"api","interface":2,"settings":)" + settings + "}";
}

// The starting point for the main network and firewall tests, which share this section. The
// numbers matter: an echo failure of 7 decides how large an interval is accepted, and the password
// secret must come back out of a change that sent only its mask.
const char kLan[] =
    R"({"dhcpEnabled":true,"ip":"192.168.1.100","broadcast":"192.168.1.255",)"
    R"("netmask":"255.255.255.0","mtu":1500,"gateway":"192.168.1.1","primaryDNS":"8.8.8.8",)"
    R"("secondaryDNS":"8.8.4.4","vpnEnabled":false,"user":"vpn","password":"secret",)"
    R"("serverAddress":"","mppeEnabled":false,"lcpEchoInterval":5,"lcpEchoFailure":7,)"
    R"("firewallEnabled":false,"ipList":[]})";

class SettingsRoutesTest : public api_handlers_test::ControllerOnBroker {
protected:
    // The user list is delivered before the first request, since it carries the roles. The helpers
    // are wrapped because a fatal assertion returns only from the helper it is in, and SetUp would
    // otherwise go on.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartController({"settings/#"}, "api:pw\nop:pw\n"));
        Deliver("users/list", kUsers);
        ASSERT_NO_FATAL_FAILURE(StartEcho());
    }

    // Calls the cache directly and not through the broker, so the section is there when the next
    // request is made and no wait is needed.
    void Deliver(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }
    void CallEvent(int state) {
        const std::string payload = R"({"state":)" + std::to_string(state) + "}";
        controller_->CallControl().OnMessage("events/call", payload.c_str(),
                                             static_cast<int>(payload.size()));
    }

    // Adds the /v1 prefix, so the tests name paths as in the route table. The query is passed
    // apart from the body because /sip and /main_network read their changes from it. An empty user
    // leaves the request without a login.
    HttpResponse Call(const std::string& method, const std::string& path, const std::string& body,
                      const ParamMap& query = {}, const std::string& user = "api") {
        HttpRequest request;
        request.method = method;
        request.path = "/v1" + path;
        request.body = body;
        request.query = query;
        request.authorization = user.empty() ? "" : MakeBasicAuthToken(user, "pw");
        return router_->HandleRequest(request);
    }

    // What was published since the last call, after a pause long enough for it to arrive.
    std::vector<TestMessage> Sent(size_t atLeast = 0) {
        // With a count, it waits until that many messages are there beyond those already read:
        // after one has been read, Sent(1) waits for two in total. On a timeout it goes on with
        // what came, so callers check the size before they index the result.
        if (atLeast > 0) {
            EXPECT_TRUE(sent_->WaitFor(seen_ + atLeast, 60000));
        } else {
            // Nothing published cannot be waited for, so an expected silence is given a fixed time
            // in which a wrong message would show up.
            std::this_thread::sleep_for(300ms);
        }
        std::vector<TestMessage> all = sent_->Messages();
        std::vector<TestMessage> fresh(all.begin() + static_cast<long>(seen_), all.end());
        seen_ = all.size();
        return fresh;
    }

    // How many recorded messages earlier calls to Sent have handed out. The recorder keeps its
    // whole list, so this is the index of the first unread one.
    size_t seen_ = 0;
};

// An unarrived section is a 500 with an empty body, not a set of defaults. The SIP text form,
// checked at the end, is the exception.
TEST_F(SettingsRoutesTest, GetsAnswerFromTheCacheOnlyOnceTheSectionArrived) {
    const struct {
        const char* path;
        int status;
    } before[] = {
        {"/settings/video", 500},
        {"/settings/motion_detection", 500},
        {"/settings/audio/system", 500},
        {"/settings/audio/sip", 500},
        {"/settings/audio/analog", 500},
        {"/settings/audio/webrtc", 500},
        {"/settings/audio/rtsp", 500},
        {"/settings/face_detection", 500},
        {"/ports", 500},
        {"/settings/ble", 500},
        {"/settings/osd", 500},
        {"/settings/analog", 500},
        {"/main_network", 500},
        {"/firewall", 500},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.path);
        HttpResponse response = Call("GET", c.path, "");
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ("", response.BodyText());
    }

    // The notification speaker: refused while the cached volume is out of range.
    Deliver("settings/audionotify/get", R"({"volume":16,"enableEndConversationSound":true})");
    // Both routes read the same section, so a volume of 16 refuses the sound flag as well although
    // the flag itself is valid. At 15 both answer.
    EXPECT_EQ(400, Call("GET", "/settings/audio/notify_speaker_volume", "").status);
    EXPECT_EQ(400, Call("GET", "/settings/audio/notify/end_conversation", "").status);
    Deliver("settings/audionotify/get", R"({"volume":15,"enableEndConversationSound":true})");
    EXPECT_EQ(R"({"notify_speaker_volume":15})",
              Call("GET", "/settings/audio/notify_speaker_volume", "").BodyText());
    EXPECT_EQ(R"({"enable_end_conversation_sound":true})",
              Call("GET", "/settings/audio/notify/end_conversation", "").BodyText());

    Deliver(
        "settings/ble/get",
        R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":-63}})");
    HttpResponse ble = Call("GET", "/settings/ble", "");
    EXPECT_EQ(200, ble.status);
    // The nested distance object is flattened, and the signal strength is converted: -63 in the
    // section is shown as 50. The scale runs the other way, as a change to 5 goes out as -38 in
    // the block test.
    EXPECT_EQ(R"({"enable":true,"button_enable":false,"distance_enable":true,"triggered_rssi":50})",
              ble.BodyText());
    EXPECT_EQ("application/json", ble.headers["Content-Type"]);

    // The SIP text form shows the defaults before its section came.
    HttpResponse sip = Call("GET", "/sip", "");
    EXPECT_EQ(200, sip.status);
    EXPECT_EQ("text/plain", sip.headers["Content-Type"]);
    const std::string lines = sip.BodyText();
    EXPECT_EQ(33, std::count(lines.begin(), lines.end(), '\n')) << lines;
    EXPECT_EQ(0u, lines.find("Acc1Login=")) << lines;
}

TEST_F(SettingsRoutesTest, MainNetworkTextFormMasksThePasswordAndChecksEveryParameter) {
    Deliver("settings/lan/get", kLan);
    HttpResponse shown = Call("GET", "/main_network", "");
    EXPECT_EQ(200, shown.status);
    EXPECT_EQ("text/plain", shown.headers["Content-Type"]);
    // The values are translated, not copied: dhcpEnabled true reads dhcp, vpnEnabled false reads
    // none, and the password secret shows as four asterisks. DefaultGateway is the one key written
    // with blanks around its equals sign.
    EXPECT_EQ(
        "BootProto=dhcp\nIPAddress=192.168.1.100\nBroadcast=192.168.1.255\n"
        "SubnetMask=255.255.255.0\nMTU=1500\nDefaultGateway = 192.168.1.1\nDNSServer1=8.8.8.8\n"
        "DNSServer2=8.8.4.4\nVPNEnabled=none\nVPNUser=vpn\nVPNPassword=****\nVPNServer=\n"
        "MPPEEnabled=none\nLCPEchoInterval=5\nLCPEchoFailure=7\n",
        shown.BodyText());

    // Each refusal names the key that caused it.
    const struct {
        // The MTU rows sit on both sides of the range, 511 and 1501, while 1500 is accepted
        // further down. Address values with a semicolon, a slash or a leading dash are refused, as
        // are quotes and line breaks in the password. With a good MTU beside a bad address, the
        // reply names the address.
        ParamMap query;
        const char* named;
    } refused[] = {
        {{{"MTU", "4097"}}, "MTU"},
        {{{"MTU", "1501"}}, "MTU"},
        {{{"MTU", "511"}}, "MTU"},
        {{{"MTU", "-1500"}}, "MTU"},
        {{{"LCPEchoInterval", "10"}}, "LCPEchoInterval"},  // 10 x the cached 7 is above 60
        {{{"IPAddress", "300.1.1.1"}, {"MTU", "1400"}}, "IPAddress"},
        {{{"DefaultGateway ", "192.168.1.2"}}, "DefaultGateway "},
        {{{"BootProto", "static"}}, "BootProto"},
        {{{"DNSServer1", "8.8.8.8; reboot"}}, "DNSServer1"},
        {{{"VPNServer", "-oProxyCommand=x"}}, "VPNServer"},
        {{{"VPNServer", "vpn.example.com/x"}}, "VPNServer"},
        {{{"VPNUser", "a b"}}, "VPNUser"},
        {{{"VPNPassword", "pa\"ss"}}, "VPNPassword"},
        {{{"VPNPassword", "pa\nss"}}, "VPNPassword"},
        {{{"VPNUser", std::string(65, 'u')}}, "VPNUser"},
        {{{"VPNUser", std::string(64, 'u')}}, "VPNUser"},
        {{{"Hostname", "x"}}, "Hostname"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.query.begin()->first + "=" + r.query.begin()->second);
        HttpResponse response = Call("PATCH", "/main_network", "", r.query);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(
            MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS, std::string("'") + r.named + "'"),
            response.BodyText());
    }
    EXPECT_TRUE(Sent().empty());

    // Interval and failure are judged together, as the request would leave them: 10 x 6 is 60 and
    // passes, where 10 against the cached 7 gave 70 and was refused.
    ASSERT_EQ(204, Call("PATCH", "/main_network", "",
                        {{"MTU", "1500"},
                         {"BootProto", "none"},
                         {"VPNPassword", "****"},
                         {"LCPEchoInterval", "10"},
                         {"LCPEchoFailure", "6"},
                         {"VPNServer", "vpn.example.com"},
                         {"DNSServer2", "8.8.4.4"}})
                       .status);
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/lan/set", sent[0].topic);
    const std::string& payload = sent[0].payload;
    EXPECT_NE(std::string::npos, payload.find(R"("dhcpEnabled":false)")) << payload;
    EXPECT_NE(std::string::npos, payload.find(R"("mtu":1500)")) << payload;
    // The masked password keeps the one set.
    EXPECT_NE(std::string::npos, payload.find(R"("password":"secret")")) << payload;
    EXPECT_NE(std::string::npos, payload.find(R"("lcpEchoInterval":10,"lcpEchoFailure":6)"))
        << payload;
    EXPECT_NE(std::string::npos, payload.find(R"("serverAddress":"vpn.example.com")")) << payload;
}

TEST_F(SettingsRoutesTest, FirewallListIsCleanedAndAnEmptyListIsRefusedWhileItIsOn) {
    // The firewall has no section of its own: its switch and list are part of settings/lan, so it
    // stays unknown until that one arrives.
    EXPECT_EQ(500, Call("GET", "/firewall", "").status);
    Deliver("settings/lan/get", kLan);
    EXPECT_EQ(R"({"firewall_enabled":false,"white_list":[]})",
              Call("GET", "/firewall", "").BodyText());
    ASSERT_EQ(204, Call("PATCH", "/firewall",
                        R"({"firewall_enabled":true,"white_list":["10.0.0.1","10.0.0.1",)"
                        R"("192.168.1.0/24"]})")
                       .status);
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    const std::string tail =
        R"("firewallEnabled":true,"ipList":[{"ip":"10.0.0.1"},{"ip":"192.168.1.0/24"}]}})";
    EXPECT_EQ(tail, sent[0].payload.substr(sent[0].payload.size() - tail.size()))
        << sent[0].payload;

    // An empty list is refused beside a switch that is on, a body that is no JSON gets an empty
    // reply, and a prefix of 33 is beyond the 32 bits of an IPv4 address.
    for (const auto& [body, reply] : std::vector<std::pair<const char*, std::string>>{
             {R"({"firewall_enabled":true,"white_list":[]})", WrongKey("white_list")},
             {"x", ""},
             {R"({"white_list":["10.0.0.0/33"]})", WrongKey("white_list")}}) {
        SCOPED_TRACE(body);
        HttpResponse response = Call("PATCH", "/firewall", body);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(reply, response.BodyText());
    }
    EXPECT_TRUE(Sent().empty());
}

// The refusals naming the key the client sent.
std::string SipRefused(const std::string& key) {
    return MakeErrorJsonWithDetail(API_ERROR_WRONG_SIP_ACCOUNT, "'" + key + "'");
}
std::string Named(const std::string& key) {
    return MakeErrorJsonWithDetail(API_ERROR_WRONG_PARAMETERS, "'" + key + "'");
}

TEST_F(SettingsRoutesTest, SipTakesTheQueryBeforeTheBodyAndNamesWhatItRefused) {
    // Changes start from the section the intercom published.
    Deliver("settings/sip/get", R"({"account0":"","account1":"","regTimeout":30,)"
                                R"("regCycleInterval":5,"regAttemptsInCycle":3})");
    // Opened before the requests, as it has to catch the warning logged while Acc3Login is
    // refused.
    LogCapture log;
    const struct {
        // A row with a query fails on a parameter and the reply names it; the rows without one
        // show the body being read. [] is valid JSON but no object, so it counts as a parse error
        // like x. A half-filled account is answered with both the absent field and its block.
        ParamMap query;
        const char* body;
        std::string reply;
    } refused[] = {
        {{{"Acc1RegInterval", "29"}}, "", SipRefused("Acc1RegInterval")},
        {{{"Acc1SipServerPort", "0"}}, "", SipRefused("Acc1SipServerPort")},
        {{{"RegTimeout", "7201"}}, "", SipRefused("RegTimeout")},
        {{{"Acc3Login", "x"}}, "", SipRefused("Acc3Login")},
        {{}, "x", R"({"error":{"message":"Wrong sip account settings, parse error","code":66}})"},
        {{}, "[]", R"({"error":{"message":"Wrong sip account settings, parse error","code":66}})"},
        {{},
         R"({"sip_1":{"login":"100","password":"p","sip_server":"10.0.0.5","sip_server_port":5060}})",
         R"({"error":{"message":"Wrong sip account settings, 'sip_transport' in 'sip_1'","code":66}})"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        HttpResponse response = Call("PATCH", "/sip", c.body, c.query);
        EXPECT_EQ(400, response.status);
        EXPECT_EQ(c.reply, response.BodyText());
    }
    EXPECT_TRUE(log.Contains("[W] unsupported sip param Acc3Login"));
    EXPECT_TRUE(Sent().empty());

    // The query wins over a body that would be refused.
    ASSERT_EQ(204, Call("PATCH", "/sip", "x", {{"RegTimeout", "7200"}}).status);
    // 7200 is the largest timeout taken, 7201 having been refused above. The body x was not looked
    // at, or the reply would have been the parse error.
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/sip/set", sent[0].topic);
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("username":"api","interface":2)"));
    EXPECT_NE(std::string::npos, sent[0].payload.find("7200")) << sent[0].payload;

    // The same query and body on the separate route end in a parse error: here the body is what
    // counts, and the query does not stand in for it.
    HttpResponse separate = Call("PATCH", "/sip/separate", "x", {{"RegTimeout", "7200"}});
    EXPECT_EQ(400, separate.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong sip account settings, parse error","code":66}})",
              separate.BodyText());
}

TEST_F(SettingsRoutesTest, BlockRoutesPublishTheirSectionOrRefuseWithTheirOwnReply) {
    // Both sections are needed as a base: the accepted changes below name some of the fields and
    // take the rest, such as level 6, from here.
    Deliver("settings/syslog/get", R"({"server":"","protocol":"tcp","level":6})");
    Deliver(
        "settings/ble/get",
        R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":-63}})");
    const struct {
        // The rows pair limits with the key the reply must name: level 8 and -1, a call time of
        // 1801, a relay given twice or numbered 4, an own number of 65 digits. Protocol names are
        // compared by case, so UDP fails where udp passes. For /settings/call the values are
        // checked before the section is looked up, so bad ones give 400 and good ones 500.
        const char* path;
        std::string body;
        int status;
        std::string reply;
    } refused[] = {
        {"/settings/syslog", "x", 400, kWrongJson},
        {"/settings/syslog", "[]", 400, kWrongJson},
        {"/settings/ble", "x", 400, ""},
        {"/settings/syslog", R"({"address":"10.0.0.9","protocol":"UDP"})", 400,
         WrongKey("protocol")},
        {"/settings/syslog", R"({"address":"10.0.0.9","protocol":"udp","level":8})", 400,
         WrongKey("level")},
        {"/settings/syslog", R"({"address":"10.0.0.9","protocol":"udp","level":-1})", 400,
         WrongKey("level")},
        {"/settings/ble", R"({"triggered_rssi":7})", 400, WrongKey("triggered_rssi")},
        {"/settings/ble", R"({"enable":"yes"})", 400, WrongKey("enable")},
        {"/settings/call", R"({"dial_out_time":0,"max_call_time":60})", 400,
         WrongKey("dial_out_time")},
        {"/settings/call", R"({"dial_out_time":60,"max_call_time":1801})", 400,
         WrongKey("max_call_time")},
        {"/settings/disable_notifications", R"({"relays":[1,1]})", 400, WrongKey("relays")},
        {"/settings/disable_notifications", R"({"relays":[4]})", 400, WrongKey("relays")},
        {"/settings/incoming_call",
         R"({"enable_proxy_to_analog":true,"own_number":")" + std::string(65, '1') + "\"}", 400,
         WrongKey("own_number")},
        {"/settings/ntp", R"({"address":"-q"})", 400, WrongKey("address")},
        {"/settings/ntp", R"({"address":"pool.ntp.org;reboot"})", 400, WrongKey("address")},
        {"/settings/ftp/update",
         R"({"address":"h","dir":"d","filename":"f","user":"u\r\nDELE x","password":"p"})", 400,
         WrongKey("user")},
        {"/settings/ftp/image",
         R"({"address":"h","dir":"d","user":"u","password":"p","events":[107]})", 400,
         WrongKey("events")},
        {"/settings/wiegand", R"({"type":30,"mute_notifications":false})", 400, WrongKey("type")},
        {"/settings/wiegand", R"({"type":34,"mute_notifications":false,"enableSupply":"1"})", 400,
         WrongKey("enableSupply")},
        {"/settings/dtmf", R"({"out_mode":"sip-info"})", 400, WrongKey("code_length")},
        // The common section never came: the partial change has nothing to start from.
        {"/settings/call", R"({"dial_out_time":60,"max_call_time":60})", 500, ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        HttpResponse response = Call("PATCH", c.path, c.body);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.reply, response.BodyText());
    }
    EXPECT_TRUE(Sent().empty());

    ASSERT_EQ(
        204,
        Call("PATCH", "/settings/syslog", R"({"address":"10.0.0.9","protocol":"udp"})").status);
    ASSERT_EQ(204, Call("PATCH", "/settings/ble", R"({"triggered_rssi":5})").status);
    // This request publishes twice, the server data and the event list being separate sections, so
    // three requests make four messages.
    ASSERT_EQ(204, Call("PATCH", "/settings/ftp/image",
                        R"({"address":"h","dir":"d","user":"u","password":"p","events":[]})")
                       .status);
    std::vector<TestMessage> sent = Sent(4);
    ASSERT_EQ(4u, sent.size());
    EXPECT_EQ("settings/syslog/set", sent[0].topic);
    // The client's address is called server in the section, and the level the request left out is
    // still 6.
    EXPECT_EQ(Envelope(R"({"server":"10.0.0.9","protocol":"udp","level":6})"), sent[0].payload);
    EXPECT_EQ("settings/ble/set", sent[1].topic);
    EXPECT_NE(std::string::npos,
              sent[1].payload.find(R"("distance":{"enable":true,"triggered_rssi":-38})"))
        << sent[1].payload;
    EXPECT_EQ("settings/photoevents/ftp/set", sent[2].topic);
    EXPECT_EQ("settings/photoevents/set", sent[3].topic);
}

TEST_F(SettingsRoutesTest, DisplayBlockChecksModesTextsAndTimeouts) {
    Deliver("settings/display/get",
            R"({"welcomeDisplay":0,"displayMessage":"Hello","changeLineTimeout":3000,)"
            R"("changeSymbolTimeout":10,"language":0,"adminPassword":"1234"})");
    // Two texts on either side of the line length: 15 characters fit and 16 are refused with code
    // 40.
    const std::string sixteen(16, 'W');
    const std::string fifteen(15, 'W');
    const struct {
        // Rows differ by mode: 0 and 1 take one text, 5 and 6 take text1 to text3. An empty text
        // is refused in mode 1, and three empty ones in mode 5. The timeouts 0 and 0.5 are out of
        // range. The last row holds a lone 0xFF byte, which is not valid UTF-8.
        std::string body;
        int status;
        std::string reply;
    } refused[] = {
        {R"({"welcome_display":6,"lang":"en","admin_password":"","text1":")" + sixteen +
             R"(","text2":"","text3":""})",
         400, R"({"error":{"message":"Text goes beyond the display","code":40}})"},
        {R"({"welcome_display":0,"lang":"en","admin_password":"","text":"a","changeSymbolTimeout":0})",
         400,
         R"({"error":{"message":"Timeout for cyclic message or ticker out of range","code":47}})"},
        {R"({"welcome_display":0,"lang":"en","admin_password":"","text":"a","changeLineTimeout":0.5})",
         400,
         R"({"error":{"message":"Timeout for cyclic message or ticker out of range","code":47}})"},
        {R"({"lang":"en","admin_password":"","text":"a"})", 400, Named("welcome_display")},
        {R"({"welcome_display":1,"lang":"en","admin_password":"","text":""})", 400, Named("text")},
        {R"({"welcome_display":5,"lang":"en","admin_password":"","text1":"","text2":"","text3":""})",
         400, Named("text1")},
        {R"({"welcome_display":0,"lang":"de","admin_password":"","text":""})", 400, Named("lang")},
        {R"({"welcome_display":0,"lang":"en","admin_password":"123","text":""})", 400,
         Named("admin_password")},
        {"{\"welcome_display\":0,\"lang\":\"en\",\"admin_password\":\"\",\"text\":\"\xff\"}", 400,
         Named("text")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        HttpResponse response = Call("PATCH", "/settings/display", c.body);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.reply, response.BodyText());
    }
    EXPECT_TRUE(Sent().empty());

    ASSERT_EQ(204, Call("PATCH", "/settings/display",
                        R"({"welcome_display":6,"lang":"ru","admin_password":"****","text1":")" +
                            fifteen + R"(","text2":"","text3":"","changeLineTimeout":2.25})")
                       .status);
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/display/set", sent[0].topic);
    const std::string& payload = sent[0].payload;
    // Each of the three lines is closed by a line break, the empty ones too, so one text gives
    // three breaks at the end.
    EXPECT_NE(std::string::npos, payload.find(R"("displayMessage":")" + fifteen + R"(\n\n\n")"))
        << payload;
    // 2.25 is brought to one decimal, 2.3, and sent a thousandfold as 2300.
    EXPECT_NE(std::string::npos, payload.find(R"("changeLineTimeout":2300)")) << payload;
    // The masked password keeps the one set.
    EXPECT_NE(std::string::npos, payload.find(R"("adminPassword":"1234")")) << payload;
    EXPECT_NE(std::string::npos, payload.find(R"("language":1)")) << payload;
}

TEST_F(SettingsRoutesTest, DirectRoutesCheckTheirBodies) {
    // The ports section is present so that the refusal of 70000 further down rests on its value.
    Deliver("settings/ports/get", R"({"rtspPort":554,"httpPort":80,"httpsPort":443})");
    const struct {
        // Several rows stand just outside a limit whose inner side is accepted later: 61 against
        // 60 for the timeout, sector 40 against 39, block 256 against 255. The key must have 32
        // hex digits; one row has 31 and another ends in g. Motion detection tells a missing key,
        // a parse error, from a value out of range.
        const char* path;
        const char* body;
        int status;
        std::string reply;
    } refused[] = {
        {"/settings/door_left_open_timeout", "x", 400, kWrongJson},
        {"/settings/door_left_open_timeout", R"({"timeout":0})", 400, WrongKey("timeout")},
        {"/settings/door_left_open_timeout", R"({"timeout":61})", 400, WrongKey("timeout")},
        {"/settings/door_left_open_timeout", R"({"timeout":"30"})", 400, WrongKey("timeout")},
        {"/settings/mifare_sl3",
         R"({"sector":40,"block":1,"sl3_key":"00112233445566778899aabbccddeeff"})", 400,
         WrongKey("sector")},
        {"/settings/mifare_sl3",
         R"({"sector":1,"block":0,"sl3_key":"00112233445566778899aabbccddeeff"})", 400,
         WrongKey("block")},
        {"/settings/mifare_sl3",
         R"({"sector":1,"block":256,"sl3_key":"00112233445566778899aabbccddeeff"})", 400,
         WrongKey("block")},
        {"/settings/mifare_sl3",
         R"({"sector":1,"block":1,"sl3_key":"00112233445566778899aabbccddeef"})", 400,
         WrongKey("sl3_key")},
        {"/settings/mifare_sl3",
         R"({"sector":1,"block":1,"sl3_key":"00112233445566778899aabbccddeefg"})", 400,
         WrongKey("sl3_key")},
        {"/settings/audio/notify_speaker_volume", R"({"notify_speaker_volume":16})", 400,
         WrongKey("notify_speaker_volume")},
        {"/settings/audio/notify/end_conversation", R"({"enable_end_conversation_sound":1})", 400,
         WrongKey("enable_end_conversation_sound")},
        {"/settings/motion_detection",
         R"({"minimal_size_of_object_daytime":20,"minimal_size_of_object_nighttime":20,)"
         R"("daytime_sensitivity":11,"nighttime_sensitivity":5})",
         400,
         R"({"error":{"message":"Wrong motion detection settings, not valid data","code":67}})"},
        {"/settings/motion_detection", R"({"daytime_sensitivity":5})", 400,
         R"({"error":{"message":"Wrong motion detection settings, parse error","code":67}})"},
        {"/ports", R"({"https_port":70000})", 400, WrongKey("https_port")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body);
        HttpResponse response = Call("PATCH", c.path, c.body);
        EXPECT_EQ(c.status, response.status);
        EXPECT_EQ(c.reply, response.BodyText());
    }
    EXPECT_TRUE(Sent().empty());

    // The door-left-open time is answered by the scripts the intercom rewrites: before they came
    // nothing is known (500), with no script holding the wait nothing changes (204, not sent),
    // with one holding it the rewritten scripts must come back (here they never do: 504, sent and
    // not confirmed).
    const auto scripts = [&](const std::string& out2) {
        const std::string section =
            R"({"out0":"","out1":"","out2":")" + out2 + R"(","beeper":"","display":""})";
        // The section goes to two places, the settings cache and the device client, since the
        // deliveries here bypass the broker that would bring it to both.
        Deliver("settings/deviceio/get", section);
        controller_->DeviceIo().OnMessage("settings/deviceio/get", section.c_str(),
                                          static_cast<int>(section.size()));
    };
    EXPECT_EQ(500, Call("PATCH", "/settings/door_left_open_timeout", R"({"timeout":60})").status);
    scripts("void input_c_closed(){signal(2);}");
    EXPECT_EQ(204, Call("PATCH", "/settings/door_left_open_timeout", R"({"timeout":60})").status);
    scripts("void input_c_opened(){wait(50000);signal(9);}");
    EXPECT_EQ(504, Call("PATCH", "/settings/door_left_open_timeout", R"({"timeout":60})").status);
    // The secure card data is answered by the intercom's taking: the device state, under the
    // request's tag.
    AnsweringPeer intercom({"settings/nfcsecure/set"});
    // The answer must be set before the peer starts and the peer before the request, or the change
    // would go unanswered.
    intercom.Answer("settings/nfcsecure/set", {{"events/device", R"({"event":0,"state":0})"}});
    ASSERT_TRUE(intercom.Start(0, "ZorIntercomeV1"));
    // The upper ends are accepted, sector 39 and block 255, and the key may be in capitals.
    ASSERT_EQ(204, Call("PATCH", "/settings/mifare_sl3",
                        R"({"sector":39,"block":255,"sl3_key":"00112233445566778899AABBCCDDEEFF"})")
                       .status);
    // Four requests leave two messages: the 500 and the first 204 published nothing, and the 504
    // one did go out before its wait ended.
    std::vector<TestMessage> sent = Sent(2);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ("settings/qvnevents204/set", sent[0].topic);
    EXPECT_EQ(R"({"seconds":60})", sent[0].payload);
    EXPECT_EQ("settings/nfcsecure/set", sent[1].topic);
}

TEST_F(SettingsRoutesTest, AnalogLineIsRefusedDuringACallWhateverTheBody) {
    for (int state : {7, 3, 15, -1}) {
        // The state is looked at before the body: x and {} get the same 409. The event states
        // replace one another, so the last one delivered counts.
        CallEvent(state);
        for (const char* body : {"x", "{}"}) {
            HttpResponse response = Call("PATCH", "/settings/analog", body);
            EXPECT_EQ(409, response.status) << state;
            EXPECT_EQ(R"({"error":{"message":"Saving settings during a conversation was )"
                      R"(prohibited, because this can lead to negative consequences","code":45}})",
                      response.BodyText());
        }
    }
    // State 2 lifts the refusal, and the same x now gets as far as the body check and its empty
    // 400.
    CallEvent(2);
    HttpResponse response = Call("PATCH", "/settings/analog", "x");
    EXPECT_EQ(400, response.status);
    EXPECT_EQ("", response.BodyText());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SettingsRoutesTest, AnalogTableFillerChecksItsBodyAndNeedsTheSection) {
    const struct {
        // The start numbers 0 and 50001 are outside the range, while 1 is accepted. kkmtype
        // km100-7.1 passes alone but not beside the digital mode. The body is checked first, so
        // the missing section shows as 500 only once the body is right.
        const char* body;
        int status;
        std::string reply;
    } cases[] = {
        {"x", 400, R"({"error":{"message":"Wrong parameters","code":1}})"},
        {R"({"start_number":0})", 400, WrongKey("start_number")},
        {R"({"start_number":50001})", 400, WrongKey("start_number")},
        {R"({"start_number":-1})", 400, WrongKey("start_number")},
        {R"({"start_number":1,"kkmtype":"km100-9"})", 400, WrongKey("kkmtype")},
        {R"({"start_number":1,"mode":"optical"})", 400, WrongKey("mode")},
        {R"({"start_number":1,"mode":"digital","kkmtype":"km100-7.1"})", 400, WrongKey("kkmtype")},
        // Everything right, but the section never came.
        {R"({"start_number":1,"kkmtype":"km100-7.1"})", 500, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        for (const char* method : {"GET", "POST"}) {
            HttpResponse response = Call(method, "/settings/fill_analog_tables", c.body);
            EXPECT_EQ(c.status, response.status) << method;
            EXPECT_EQ(c.reply, response.BodyText()) << method;
        }
    }
}

// Every PATCH route over bodies no route takes: each answers its own refusal and nothing is sent.
TEST_F(SettingsRoutesTest, EveryPatchRefusesBodiesThatAreNoObject) {
    const std::string wrongParameters = R"({"error":{"message":"Wrong parameters","code":1}})";
    const std::string sipParse =
        R"({"error":{"message":"Wrong sip account settings, parse error","code":66}})";
    const struct {
        // The reply differs by route, and no section has been delivered, so a 400 here shows that
        // the body is checked before the cache. The question mark means that only the status is
        // compared.
        const char* path;
        std::string reply;
    } routes[] = {
        {"/settings/door_left_open_timeout", kWrongJson},
        {"/settings/video", ""},
        {"/settings/motion_detection",
         R"({"error":{"message":"Wrong motion detection settings, parse error","code":67}})"},
        {"/settings/audio/sip", wrongParameters},
        {"/settings/audio/analog", wrongParameters},
        {"/settings/audio/system", wrongParameters},
        {"/settings/audio/webrtc", wrongParameters},
        {"/settings/audio/notify_speaker_volume", kWrongJson},
        {"/settings/audio/notify/end_conversation", kWrongJson},
        {"/settings/audio/rtsp", "?"},
        {"/settings/mifare_sl3", kWrongJson},
        {"/ports", ""},
        {"/settings/osd", ""},
        {"/settings/analog", ""},
        {"/settings/syslog", kWrongJson},
        {"/settings/ftp/image", kWrongJson},
        {"/settings/ftp/update", kWrongJson},
        {"/settings/ftp/backup", kWrongJson},
        {"/settings/dtmf", kWrongJson},
        {"/settings/call", kWrongJson},
        {"/settings/incoming_call", kWrongJson},
        {"/settings/display", kWrongJson},
        {"/settings/ntp", kWrongJson},
        {"/settings/wiegand", kWrongJson},
        {"/settings/face_detection", kWrongJson},
        {"/settings/webrtc", kWrongJson},
        {"/settings/ble", ""},
        {"/settings/disable_notifications", kWrongJson},
        {"/sip", sipParse},
        {"/sip/separate", sipParse},
        {"/firewall", ""},
    };
    // Apart from text that is no JSON, the list has valid JSON of the wrong kind: an array, null,
    // a number above 32 bits, a string. The 100000 nested arrays would exhaust the stack of a
    // parser that recurses without a limit, and one set of them sits inside an object. The last
    // body is an object cut off within its string.
    const std::string bodies[] = {
        "x",
        "[]",
        "null",
        "",
        std::string(100000, '[') + std::string(100000, ']'),
        "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
        "1099511627776",
        "\"5\"",
        "{\"a\":\"" + std::string(61440, 'a'),
    };
    for (const auto& route : routes) {
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(route.path) + " " + body.substr(0, 20));
            HttpResponse response = Call("PATCH", route.path, body);
            EXPECT_EQ(400, response.status);
            // The RTSP converter words its own refusal.
            if (route.reply != "?") {
                EXPECT_EQ(route.reply, response.BodyText());
            }
        }
    }
    // 31 routes with 9 bodies make 279 requests, and one pause of 300 ms serves them all.
    EXPECT_TRUE(Sent().empty());
    // Shows that the controller still answers after the deep and cut-off bodies.
    EXPECT_EQ(200, Call("GET", "/sip", "").status);
}

TEST_F(SettingsRoutesTest, StrangersAndOperatorsAreRefusedOnEveryRoute) {
    // No section is delivered and {} would not be a good change, yet the replies are 401 and 403:
    // login and role are judged first.
    const std::pair<const char*, const char*> routes[] = {
        {"GET", "/settings/video"},
        {"PATCH", "/settings/video"},
        {"GET", "/settings/audio/sip"},
        {"PATCH", "/settings/audio/system"},
        {"GET", "/ports"},
        {"PATCH", "/ports"},
        {"PATCH", "/settings/display"},
        {"PATCH", "/settings/syslog"},
        {"GET", "/main_network"},
        {"PATCH", "/main_network"},
        {"GET", "/sip"},
        {"PATCH", "/sip/separate"},
        {"GET", "/firewall"},
        {"POST", "/settings/fill_analog_tables"},
        {"PATCH", "/settings/analog"},
        {"PATCH", "/settings/door_left_open_timeout"},
    };
    for (const auto& [method, path] : routes) {
        SCOPED_TRACE(std::string(method) + " " + path);
        HttpResponse stranger = Call(method, path, "{}", {}, "");
        EXPECT_EQ(401, stranger.status);
        EXPECT_NE(std::string::npos, stranger.BodyText().find(R"("code":5)"));
        // op logs in with a valid password, so the 403 comes from the role and not the login.
        HttpResponse op = Call(method, path, "{}", {}, "op");
        EXPECT_EQ(403, op.status);
        EXPECT_EQ(R"({"error":{"message":"Access is forbidden","code":6}})", op.BodyText());
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(SettingsRoutesTest, FaceDetectionTokenShownMaskedIsKeptWhenSentBack) {
    // The section is produced by the settings class itself, so the test need not know the key
    // names of the stored form.
    ApiFaceDetectionSettings cached;
    cached.address = "10.0.0.7";
    cached.token = "tok-123";
    Deliver("settings/facedetection/get", cached.ToMqttJson());
    HttpResponse shown = Call("GET", "/settings/face_detection", "");
    ASSERT_EQ(200, shown.status);
    EXPECT_EQ(std::string::npos, shown.BodyText().find("tok-123"));
    EXPECT_NE(std::string::npos, shown.BodyText().find(R"("token":"****")")) << shown.BodyText();

    // Sent back as shown it changes nothing, and nothing goes out.
    ASSERT_EQ(204, Call("PATCH", "/settings/face_detection", shown.BodyText()).status);
    EXPECT_TRUE(Sent().empty());
    // With another address, the token goes out as it was set.
    std::string moved = shown.BodyText();
    // Without this check a missing address would make replace throw, as npos is no valid position.
    ASSERT_NE(std::string::npos, moved.find("10.0.0.7")) << moved;
    moved.replace(moved.find("10.0.0.7"), 8, "10.0.0.8");
    ASSERT_EQ(204, Call("PATCH", "/settings/face_detection", moved).status);
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/facedetection/set", sent[0].topic);
    // The request carried four asterisks, so the token here can only come from the cached section.
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("token":"tok-123")")) << sent[0].payload;
}

TEST_F(SettingsRoutesTest, AudioBlockSpreadsOverItsSectionsInOrderAndStopsAtTheFirstFailure) {
    // Each section is changed from the copy the intercom published.
    Deliver("settings/audionotify/get", R"({"volume":15,"enableEndConversationSound":false})");
    Deliver("settings/audioapp/get",
            R"({"sipMic":1,"sipVolume":2,"ukdMic":3,"ukdVolume":4,"webrtcMic":5,)"
            R"("sipIncomingVolume":6,"sipProxyVolume":7,"ignoreCustomUkdAudioSettings":true})");
    Deliver("settings/audio/get",
            R"({"volume":10,"mic":11,"VQEMode":1,"AutoMicGain":true,"anr":false,)"
            R"("EchoMode":2,"EchoParamLine":"{}","SampleRate":8000})");
    // Calls the controller without the router, so there is no login check and the result is a
    // plain status.
    auto apply = [this](const std::string& block) {
        return controller_->ApplyAudioBlock(RequestParams(block), "api");
    };
    // The flag alone is refused, as is a good volume beside a flag that is no boolean, so a
    // half-valid pair sends nothing. The sip block with one of its three keys is refused too.
    EXPECT_EQ(400, apply(R"({"enable_end_conversation_sound":true})"));
    EXPECT_EQ(400, apply(R"({"notify_speaker_volume":16})"));
    EXPECT_EQ(400, apply(R"({"notify_speaker_volume":7,"enable_end_conversation_sound":1})"));
    EXPECT_EQ(400, apply(R"({"sip":{"sip_mic_sensitivity":3}})"));
    EXPECT_TRUE(Sent().empty());

    EXPECT_EQ(204, apply(R"({"notify_speaker_volume":7,"enable_end_conversation_sound":true})"));
    std::vector<TestMessage> sent = Sent(1);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/audionotify/set", sent[0].topic);
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("volume":7)")) << sent[0].payload;

    // The analog audio section goes out before the system block is found wrong.
    const std::string badSystem =
        R"({"volume":5,"auto_mic_gain_enabled":false,"active_noise_reduction_enabled":false,)"
        R"("mic_sensitivity":5,"echo_mode":0,"vqe_mode":0,"echo_param_line":"x"})";
    // 417 stands for a change that stopped part-way: unlike the 400 cases, one section is out and
    // is not taken back.
    EXPECT_EQ(417, apply(R"({"sip":{"sip_mic_sensitivity":3,"sip_volume":4,)"
                         R"("sip_incoming_volume":5},"system":)" +
                         badSystem + "}"));
    sent = Sent(1);
    // One message and not two: the sip values went out, and nothing followed for the failing
    // system block.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/audioapp/set", sent[0].topic);
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("sipMic":3)")) << sent[0].payload;
}

}  // namespace
