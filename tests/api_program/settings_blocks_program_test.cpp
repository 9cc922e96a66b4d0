// Quenta run whole with the settings block routes, the network and SIP text forms and the audio
// block of the configuration import: the test plays the intercom (sections on the get topics,
// device events), curl is the client and a subscriber keeps what Quenta publishes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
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
    // Named("Wrong parameters", 1, "level") gives {"error":{"message":"Wrong parameters,
    // 'level'","code":1}}. Nothing is escaped, so message and key must be free of quotes and
    // backslashes.
    return std::string(R"({"error":{"message":")") + message + ", '" + key + R"('","code":)" +
           std::to_string(code) + "}}";
}

using namespace std::chrono_literals;
using quenta_test::WaitUntil;

const char kWrongJson[] = R"({"error":{"message":"Wrong JSON format","code":26}})";
const char kSipParse[] =
    R"({"error":{"message":"Wrong sip account settings, parse error","code":66}})";
// The text forms' refusals name the key they refused.
std::string LanKeyRefused(const std::string& key) {
    return R"({"error":{"message":"Wrong parameters, ')" + key + R"('","code":1}})";
}
// The key is expected as decoded from the query: Acc3_Pass%20 comes back as 'Acc3_Pass ' with its
// trailing space.
std::string SipKeyRefused(const std::string& key) {
    return R"({"error":{"message":"Wrong sip account settings, ')" + key + R"('","code":66}})";
}
const char kMotionParse[] =
    R"({"error":{"message":"Wrong motion detection settings, parse error","code":67}})";

// The tests lean on these values. The 7 echo failures decide which interval is refused, "secret"
// and "vpn" must survive a partial change, and the firewallEnabled and ipList pair at the end is
// searched for word for word, so keep the two adjacent and spelled as they are.
const char kLan[] =
    R"({"dhcpEnabled":true,"ip":"192.168.1.100","broadcast":"192.168.1.255",)"
    R"("netmask":"255.255.255.0","mtu":1500,"gateway":"192.168.1.1","primaryDNS":"8.8.8.8",)"
    R"("secondaryDNS":"8.8.4.4","vpnEnabled":false,"user":"vpn","password":"secret",)"
    R"("serverAddress":"","mppeEnabled":false,"lcpEchoInterval":5,"lcpEchoFailure":7,)"
    R"("firewallEnabled":false,"ipList":[]})";
// Sections publishes this last as its marker. The starting -63 differs from the -38 that a PATCH
// with 5 must produce, so a section sent out unchanged cannot pass.
const char kBle[] =
    R"({"enable":true,"button_enable":false,"distance":{"enable":true,"triggered_rssi":-63}})";
// SL3 starts switched off here, which makes kSl3On a real change. The section spells the switch
// disablesl3, the route disable_sl3.
const char kNfc[] = R"({"periodReadingMs":1000,"disablesl3":true,"codeLength":7,)"
                    R"("reverseDataOrder":false,"findReverseCode":false,"useUidLength":false})";
const char kSl3On[] = R"({"period_reading_ms":1000,"disable_sl3":false,"code_length":7,)"
                      R"("reverse_data_order":false,"find_direct_and_reverse_orders":true})";

// The seven levels are all different, so a value written to the wrong field or lost from the
// cached section shows up in the payload.
const char kAudioApp[] =
    R"({"sipMic":1,"sipVolume":2,"ukdMic":3,"ukdVolume":4,"webrtcMic":5,)"
    R"("sipIncomingVolume":6,"sipProxyVolume":7,"ignoreCustomUkdAudioSettings":true})";
const char kAudioSystem[] = R"({"volume":10,"mic":11,"VQEMode":1,"AutoMicGain":true,"anr":false,)"
                            R"("EchoMode":2,"EchoParamLine":"{}","SampleRate":8000})";
// A change to one of the timers must carry the other along: with regTimeout set to 7200, the
// payload still has to hold the regCycleInterval of 5 from here.
const char kSipSection[] = R"({"account0":"","account1":"","regTimeout":30,"regCycleInterval":5,)"
                           R"("regAttemptsInCycle":3})";
// The audio routes answer this while their section has not arrived. The configuration import
// reports the same situation with code 8 and names the block.
const char kInternalRequest[] =
    R"({"error":{"message":"Error in internal HTTP request","code":4}})";

// The settings go in as raw JSON, not as a quoted string. Cases marked exact compare this text
// with the whole payload, so the order of the keys and the absence of spaces count.
std::string Envelope(const std::string& settings) {
    return R"({"username":"api","interface":2,"settings":)" + settings + "}";
}

// One request and what it must answer and publish. No topic: nothing may go out. Each part must
// be in the payload; with exact, the one part is the whole payload.
struct Case {
    const char* method;
    std::string path;
    std::string body;
    int status;
    std::string reply;
    const char* topic;
    // Not looked at when topic is null, because Run moves on to the next case before it reaches
    // the parts.
    std::vector<std::string> parts;
    // Every part is compared with the whole payload when this is set, so give exactly one: two
    // different parts could not both match, and an empty list would check nothing but the topic.
    bool exact;
};

struct Reply {
    int status = 0;
    std::string body;
};

// The broker joins three sides: the test publishes sections on the get topics, the peers answer
// what Quenta sends on the set topics, and sets_ records it. A test usually calls Sections to fill
// Quenta's cache, then Run, which makes a request through Call and collects its effect through
// Published. The cache lives through the whole test, so the order of the cases matters.
class SettingsBlocksProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The same prefix is handed to the program below. It contains the process id, so test
        // processes running side by side use different names.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile));
        ASSERT_TRUE(broker_.Start());
        // The intercom's part: each change comes back as the section holding it, and the secure
        // card data it took is answered with the device state.
        ASSERT_TRUE(echo_.Start(broker_.Port()));
        // The answer carries state 0, which lacks the bit nfc_reader asks for before SL3 may go
        // on. The test that needs the bit publishes state 2 itself.
        secureData_.Answer("settings/nfcsecure/set",
                           {{"events/device", R"({"event":0,"state":0})"}});
        ASSERT_TRUE(secureData_.Start(broker_.Port(), "ZorIntercomeV1"));
        // In MQTT a plus sign stands for exactly one level, hence two filters: the first catches
        // settings/lan/set, the second settings/updates/ftp/set. A set topic one level deeper
        // would go unseen, and a case expecting silence would pass wrongly. The subscription
        // starts before the program, so its first message is recorded too.
        sets_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"settings/+/set", "settings/+/+/set"});
        ASSERT_TRUE(sets_->Start());
        httpPort_ = PickFreePort();
        ASSERT_NE(0, httpPort_);
        // The temporary stream is closed at the end of the statement, so the account file is
        // complete on disk before the program starts.
        std::ofstream(root_.Make("/storage0/Postrel.passwd")) << "api:pw\n";
        ASSERT_EQ(1, SetSystemReady(true));
        program_.Start(root_.Path() + "/quenta.log",
                       {{"PANEL_ROOT", root_.Path()},
                        {"PANEL_SHM_PREFIX", shm_},
                        {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                        {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        // An open port is only the first stage. Requests as "api" are let in after the account
        // list below has arrived, which is why a second wait follows.
        ASSERT_TRUE(
            WaitUntil([&] { return AcceptsConnections(httpPort_); }, quenta_test::kServingWithin))
            << program_.Output();
        // Published as retained, so the broker hands the list over even if Quenta subscribes after
        // this moment.
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        // The list lets "api" in, so Quenta has subscribed: what follows arrives in order.
        ASSERT_TRUE(WaitUntil([&] { return Call("GET", "/v1/sip", "").status == 200; }, 60s))
            << program_.Output();
    }
    // Takes back the mark made in SetUp, so a later test in this process does not start with it
    // already set.
    void TearDown() override { SetSystemReady(false); }

    // Publishes the sections as the intercom does, then the BLE section last: once its GET
    // answers, every section before it is in Quenta's cache.
    void Sections(const std::vector<std::pair<std::string, std::string>>& sections) {
        for (const auto& [topic, payload] : sections) {
            ASSERT_TRUE(broker_.Publish(topic, payload, true));
        }
        // This marker works once per test. After a BLE section is cached the GET answers 200 at
        // once and says nothing about sections sent later, so a test that publishes another one
        // must wait for that section's own effect, as the firewall test does.
        ASSERT_TRUE(broker_.Publish("settings/ble/get", kBle, true));
        ASSERT_TRUE(
            WaitUntil([&] { return Call("GET", "/v1/settings/ble", "").status == 200; }, 60s));
    }

    Reply Call(const std::string& method, const std::string& path, const std::string& body) {
        quenta_test::CurlReply reply =
            quenta_test::Curl(root_.Path(), httpPort_, method, path, body);
        return {reply.status, reply.body};
    }

    // What Quenta published since the last call. It publishes on one connection in order, so a
    // MIFARE key handed to the board (sent every time, no section needed), sent now, marks the end.
    std::vector<TestMessage> Published() {
        // The key is 32 hex digits and must not occur in any payload a case sends, or Published
        // would stop at the wrong message. It can be the same on each call because the search
        // starts after the previous fence.
        const std::string fence = "FE11CE00FE11CE00FE11CE00FE11CE00";
        EXPECT_EQ(204, Call("PATCH", "/v1/settings/mifare_sl3",
                            R"({"sector":1,"block":4,"sl3_key":")" + fence + "\"}")
                           .status);
        size_t end = 0;
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<TestMessage> all = sets_->Messages();
                // Starting at seen_ skips the fence of the call before, which has the same topic
                // and the same key and would otherwise end the search too early.
                for (size_t i = seen_; i < all.size(); ++i) {
                    if (all[i].topic == "settings/nfcsecure/set" &&
                        all[i].payload.find(fence) != std::string::npos) {
                        end = i;
                        return true;
                    }
                }
                return false;
            },
            60s));
        const std::vector<TestMessage> all = sets_->Messages();
        // The fence itself is left out and stepped over. With seen_ at 3, a change at index 3 and
        // the fence at 4, the result holds just message 3 and seen_ becomes 5. If the request
        // published nothing, the fence is at 3, the result is empty and seen_ becomes 4.
        std::vector<TestMessage> fresh(all.begin() + static_cast<long>(seen_),
                                       all.begin() + static_cast<long>(end));
        seen_ = end + 1;
        return fresh;
    }

    // Cases run in order against one Quenta, and the echo peer returns each accepted change as the
    // new section, so a case starts from what the ones before it left. Wrong replies are reported
    // and the run goes on, but a wrong number of messages ends it, leaving the remaining cases
    // untried.
    void Run(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            // The body is cut to 60 characters because some cases send tens of thousands.
            SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body.substr(0, 60));
            Reply reply = Call(c.method, c.path, c.body);
            EXPECT_EQ(c.status, reply.status);
            EXPECT_EQ(c.reply, reply.body);
            std::vector<TestMessage> sent = Published();
            if (c.topic == nullptr) {
                // The streamed text is evaluated only when the check fails, that is when the
                // vector has an element, so front() is not called on an empty one.
                EXPECT_TRUE(sent.empty()) << sent.front().topic << " " << sent.front().payload;
                continue;
            }
            // Fatal because the lines below read sent[0]. It also catches a request that publishes
            // the same change twice or touches a second section.
            ASSERT_EQ(1u, sent.size()) << sent.size();
            EXPECT_EQ(c.topic, sent[0].topic);
            for (const std::string& part : c.parts) {
                if (c.exact) {
                    EXPECT_EQ(part, sent[0].payload);
                } else {
                    EXPECT_NE(std::string::npos, sent[0].payload.find(part)) << sent[0].payload;
                }
            }
        }
    }

    // Members are destroyed in reverse order: program_ goes before the peers and the broker it
    // talks to, and root_, which holds its files and its log, goes last. Keep this order when
    // adding a member.
    ScratchRoot root_;
    const std::string shm_ = "sbp" + std::to_string(getpid()) + "_";
    TestBroker broker_;
    SectionEchoPeer echo_;
    AnsweringPeer secureData_{{"settings/nfcsecure/set"}};
    std::unique_ptr<TestSubscriber> sets_;
    int httpPort_ = 0;
    ProgramUnderTest program_{QUENTA_PROGRAM};
    // Index in sets_ of the first message Published has not yet handed out or skipped as a fence.
    size_t seen_ = 0;
};

TEST_F(SettingsBlocksProgramTest, BlocksAnswerTheirRefusalsAndPublishTheirSection) {
    // The level 6 and the password "1234" are there to be kept: the syslog change that names no
    // level must go out with 6, and a display change sending "****" must go out with "1234".
    Sections({{"settings/syslog/get", R"({"server":"","protocol":"tcp","level":6})"},
              {"settings/display/get",
               R"({"welcomeDisplay":0,"displayMessage":"Hello","changeLineTimeout":3000,)"
               R"("changeSymbolTimeout":10,"language":0,"adminPassword":"1234"})"},
              {"settings/nfcreader/get", kNfc}});
    // The two lengths sit on either side of the limit: 16 characters in one line are refused, 15
    // are taken. In the accepted message each of the three texts ends in a line break, so the two
    // empty ones leave three breaks in a row after the fifteen letters.
    const std::string sixteen(16, 'W');
    const std::string fifteen(15, 'W');
    // Several cases mark a boundary. Protocol names are case sensitive, so "udp" passes and "UDP"
    // does not. For the door timeout 0 and 61 are a 400, while 60 gets through the range check and
    // ends in a 500 for want of the output scripts.
    Run({
        {"PATCH", "/v1/settings/syslog", "x", 400, kWrongJson, nullptr, {}, false},
        {"PATCH", "/v1/settings/ble", "x", 400, "", nullptr, {}, false},
        {"PATCH",
         "/v1/settings/syslog",
         R"({"address":"10.0.0.9","protocol":"udp"})",
         204,
         "",
         "settings/syslog/set",
         {Envelope(R"({"server":"10.0.0.9","protocol":"udp","level":6})")},
         true},
        {"PATCH",
         "/v1/settings/syslog",
         R"({"address":"10.0.0.9","protocol":"UDP"})",
         400,
         Named("Wrong parameters", 1, "protocol"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/syslog",
         R"({"address":"10.0.0.9","protocol":"udp","level":8})",
         400,
         Named("Wrong parameters", 1, "level"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/display",
         R"({"welcome_display":6,"lang":"en","admin_password":"","text1":")" + sixteen +
             R"(","text2":"","text3":""})",
         400,
         R"({"error":{"message":"Text goes beyond the display","code":40}})",
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/display",
         R"({"welcome_display":6,"lang":"en","admin_password":"****","text1":")" + fifteen +
             R"(","text2":"","text3":""})",
         204,
         "",
         "settings/display/set",
         {R"("displayMessage":")" + fifteen + R"(\n\n\n")", R"("adminPassword":"1234")"},
         false},
        {"PATCH",
         "/v1/settings/display",
         R"({"welcome_display":0,"lang":"en","admin_password":"","text":"a",)"
         R"("changeSymbolTimeout":0})",
         400,
         R"({"error":{"message":"Timeout for cyclic message or ticker out of range","code":47}})",
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/display",
         R"({"lang":"en","admin_password":"","text":"a"})",
         400,
         R"({"error":{"message":"Wrong parameters, 'welcome_display'","code":1}})",
         nullptr,
         {},
         false},
        // SL3 turned on while the device state lacks the keys' bit.
        {"PATCH",
         "/v1/settings/nfc_reader",
         kSl3On,
         424,
         R"({"error":{"message":"SL3 settings not installed","code":49}})",
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/ble",
         R"({"triggered_rssi":5})",
         204,
         "",
         "settings/ble/set",
         {R"("distance":{"enable":true,"triggered_rssi":-38})"},
         false},
        // No output scripts came: what the intercom would make of them is not known.
        {"PATCH",
         "/v1/settings/door_left_open_timeout",
         R"({"timeout":60})",
         500,
         "",
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/door_left_open_timeout",
         R"({"timeout":0})",
         400,
         Named("Wrong parameters", 1, "timeout"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/door_left_open_timeout",
         R"({"timeout":61})",
         400,
         Named("Wrong parameters", 1, "timeout"),
         nullptr,
         {},
         false},
    });

    // Once the device says the keys are there, SL3 goes on.
    ASSERT_TRUE(broker_.Publish("events/device", R"({"event":0,"state":2})"));
    // The device state travels through the broker, so the first attempts may still get the 424.
    // Repeating the PATCH does no harm: a refused one publishes nothing, which is why exactly one
    // message is expected afterwards.
    ASSERT_TRUE(WaitUntil(
        [&] { return Call("PATCH", "/v1/settings/nfc_reader", kSl3On).status == 204; }, 60s));
    std::vector<TestMessage> sent = Published();
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/nfcreader/set", sent[0].topic);
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("disablesl3":false)")) << sent[0].payload;
}

TEST_F(SettingsBlocksProgramTest, NetworkAndSipTextFormsCheckEveryParameterBeforeTheyPublish) {
    Sections({{"settings/lan/get", kLan}, {"settings/sip/get", kSipSection}});
    // The MTU cases fix the upper limit: 1501 is refused and 1500 taken. For the LCP echo the
    // product of interval and failures counts: 10 times 6 is 60 seconds and passes, so a full
    // minute is still allowed. The %3B in the DNS server decodes to a semicolon, which must not
    // reach the settings. An address listed twice in the white list goes out once.
    Run({
        {"PATCH", "/v1/main_network?MTU=4097", "", 400, LanKeyRefused("MTU"), nullptr, {}, false},
        {"PATCH", "/v1/main_network?MTU=511", "", 400, LanKeyRefused("MTU"), nullptr, {}, false},
        {"PATCH", "/v1/main_network?MTU=1501", "", 400, LanKeyRefused("MTU"), nullptr, {}, false},
        {"PATCH",
         "/v1/main_network?MTU=1500&BootProto=none",
         "",
         204,
         "",
         "settings/lan/set",
         {R"("dhcpEnabled":false)", R"("mtu":1500)", R"("password":"secret")"},
         false},
        // 10 times the cached 7 failures is above a minute.
        {"PATCH",
         "/v1/main_network?LCPEchoInterval=10",
         "",
         400,
         LanKeyRefused("LCPEchoInterval"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/main_network?LCPEchoInterval=10&LCPEchoFailure=6",
         "",
         204,
         "",
         "settings/lan/set",
         {R"("lcpEchoInterval":10,"lcpEchoFailure":6)"},
         false},
        {"PATCH",
         "/v1/main_network?DNSServer1=8.8.8.8%3Breboot",
         "",
         400,
         LanKeyRefused("DNSServer1"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/sip?Acc1RegInterval=29",
         "",
         400,
         SipKeyRefused("Acc1RegInterval"),
         nullptr,
         {},
         false},
        {"PATCH", "/v1/sip?Acc3Login=x", "", 400, SipKeyRefused("Acc3Login"), nullptr, {}, false},
        {"PATCH",
         "/v1/sip?Acc3_Pass%20=SecR7",
         "",
         400,
         SipKeyRefused("Acc3_Pass "),
         nullptr,
         {},
         false},
        {"PATCH", "/v1/sip", "x", 400, kSipParse, nullptr, {}, false},
        {"PATCH",
         "/v1/sip",
         R"({"sip_1":{"login":"100","password":"p","sip_server":"10.0.0.5",)"
         R"("sip_server_port":5060}})",
         400,
         R"({"error":{"message":"Wrong sip account settings, 'sip_transport' in 'sip_1'",)"
         R"("code":66}})",
         nullptr,
         {},
         false},
        // The query wins over a body that would be refused.
        {"PATCH",
         "/v1/sip?RegTimeout=7200",
         "x",
         204,
         "",
         "settings/sip/set",
         {R"({"username":"api","interface":2,)", "7200"},
         false},
        {"PATCH", "/v1/sip/separate?RegTimeout=7200", "x", 400, kSipParse, nullptr, {}, false},
        {"PATCH",
         "/v1/firewall",
         R"({"firewall_enabled":true,"white_list":["10.0.0.1","10.0.0.1","192.168.1.0/24"]})",
         204,
         "",
         "settings/lan/set",
         {R"("firewallEnabled":true,"ipList":[{"ip":"10.0.0.1"},{"ip":"192.168.1.0/24"}]}})"},
         false},
        {"PATCH",
         "/v1/firewall",
         R"({"firewall_enabled":true,"white_list":[]})",
         400,
         Named("Wrong parameters", 1, "white_list"),
         nullptr,
         {},
         false},
    });
    EXPECT_TRUE(program_.WaitLog("[W] unsupported sip param Acc3Login")) << program_.Output();
    // An unknown key is named alone: a secret under a spelling the masking misses stays out.
    EXPECT_TRUE(program_.WaitLog("[W] unsupported sip param Acc3_Pass")) << program_.Output();
    // Checked after the log line for that very request has been seen. Earlier, the missing secret
    // could simply mean that the request was not logged yet.
    EXPECT_EQ(std::string::npos, program_.Output().find("SecR7")) << program_.Output();

    // The intercom took the firewall on: an empty list alone is refused, with the switch off it
    // goes through.
    std::string on = kLan;
    // The searched text has to match kLan to the letter. If it did not, find would return npos and
    // replace would throw.
    on.replace(on.find(R"("firewallEnabled":false,"ipList":[])"),
               std::strlen(R"("firewallEnabled":false,"ipList":[])"),
               R"("firewallEnabled":true,"ipList":[{"ip":"10.0.0.1"}])");
    ASSERT_TRUE(broker_.Publish("settings/lan/get", on, true));
    // The cases above left a white list with two entries, as the echo peer returned it. Waiting
    // for the list with the single address proves that the section published here has replaced it.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Call("GET", "/v1/firewall", "").body ==
                   R"({"firewall_enabled":true,"white_list":["10.0.0.1"]})";
        },
        60s));
    // The first body leaves out firewall_enabled, so the cached true applies and the empty list is
    // refused. The second turns the switch off in the same request, and the same empty list is
    // accepted.
    Run({
        {"PATCH",
         "/v1/firewall",
         R"({"white_list":[]})",
         400,
         Named("Wrong parameters", 1, "white_list"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/firewall",
         R"({"firewall_enabled":false,"white_list":[]})",
         204,
         "",
         "settings/lan/set",
         {R"("firewallEnabled":false,"ipList":[]}})"},
         false},
    });
}

TEST_F(SettingsBlocksProgramTest, AudioBlockOfTheImportPublishesOnlyWhatItTakes) {
    Sections({{"settings/audionotify/get", R"({"volume":15,"enableEndConversationSound":true})"},
              {"settings/audioapp/get", kAudioApp}});
    const std::string wrongAudio =
        R"({"error":{"message":"Wrong settings format, wrong audio settings","code":24}})";
    // The fault under test is the echo line "x", the key the expected reply names. The other
    // fields are filled in so that the block is not turned down for a missing one.
    const std::string badSystem =
        R"({"volume":5,"auto_mic_gain_enabled":false,"active_noise_reduction_enabled":false,)"
        R"("mic_sensitivity":5,"echo_mode":0,"vqe_mode":0,"echo_param_line":"x"})";
    // A block with just the sound flag gets the general audio refusal, while a volume of 16 is
    // refused by name. The accepted case compares the whole payload: 7 replaces the cached 15 and
    // the sound flag comes from the section.
    Run({
        {"PATCH",
         "/v1/configuration",
         R"({"audio":{"enable_end_conversation_sound":true}})",
         400,
         wrongAudio,
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/configuration",
         R"({"audio":{"notify_speaker_volume":16}})",
         400,
         R"({"error":{"message":"Wrong settings format, wrong audio settings, )"
         R"('notify_speaker_volume'","code":24}})",
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/configuration",
         R"({"audio":{"notify_speaker_volume":7}})",
         204,
         "",
         "settings/audionotify/set",
         {Envelope(R"({"volume":7,"enableEndConversationSound":true})")},
         true},
    });

    // A wrong echo line in the system block: the SIP path's levels already went out.
    Reply reply = Call("PATCH", "/v1/configuration",
                       R"({"audio":{"sip":{"sip_mic_sensitivity":3,"sip_volume":4,)"
                       R"("sip_incoming_volume":5},"system":)" +
                           badSystem + "}}");
    EXPECT_EQ(400, reply.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong settings format, wrong param line in )"
              R"('echo_param_line'","code":24}})",
              reply.body);
    std::vector<TestMessage> sent = Published();
    // A 400 from the import therefore does not mean that nothing changed: blocks handled before
    // the faulty one stay published. Moving the system check ahead of the SIP levels would change
    // this result.
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("settings/audioapp/set", sent[0].topic);
    EXPECT_NE(std::string::npos, sent[0].payload.find(R"("sipMic":3)")) << sent[0].payload;
}

// Bad bodies on one route of each kind get that route's own reply, word for word.
TEST_F(SettingsBlocksProgramTest, BadBodiesGetTheExactRefusalOfTheirRoute) {
    // Each body fails in its own way: no JSON, an array, null, 20000 nested arrays that could
    // exhaust the stack of a recursive parser, a number of 2 to the power of 40 that does not fit
    // 32 bits, and an unfinished string. The last is 6 characters plus 61434, together 61440 bytes
    // or 60 KiB.
    const std::string bodies[] = {
        "x",
        "[]",
        "null",
        std::string(20000, '[') + std::string(20000, ']'),
        "1099511627776",
        "{\"a\":\"" + std::string(61434, 'a'),
    };
    const struct {
        const char* path;
        const char* reply;
    } routes[] = {
        {"/v1/settings/syslog", kWrongJson},
        {"/v1/sip", kSipParse},
        {"/v1/settings/motion_detection", kMotionParse},
    };
    std::vector<Case> cases;
    // Three routes times six bodies give 18 cases. The shape and encoding cases below add four
    // more.
    for (const auto& route : routes) {
        for (const std::string& body : bodies) {
            cases.push_back({"PATCH", route.path, body, 400, route.reply, nullptr, {}, false});
        }
    }
    // Objects of the wrong shape: the block and the direct route refuse them in their own words,
    // the text form has no key it must have; a text that is no UTF-8 is named first.
    const std::string strings = R"({"timeout":"5","enabled":"true","relays":"1","address":5})";
    // The bytes FF and FE occur nowhere in valid UTF-8, and C3 opens a two-byte sequence that the
    // closing quote cuts off. Both texts are bad, yet the refusal names "text", which comes first
    // in the body.
    const std::string badUtf8 = "{\"text\":\"\xff\xfe\",\"address\":\"\xc3\"}";
    // The key is the one the syslog route must name. In the first body that is "address", which
    // holds the number 5 instead of a text.
    for (const auto& [body, key] :
         {std::make_pair(strings, "address"), std::make_pair(badUtf8, "text")}) {
        cases.push_back({"PATCH",
                         "/v1/settings/syslog",
                         body,
                         400,
                         Named("Wrong parameters", 1, key),
                         nullptr,
                         {},
                         false});
        // The motion route has a single reply for unreadable text and for a wrong shape, so no key
        // is expected here.
        cases.push_back({"PATCH",
                         "/v1/settings/motion_detection",
                         body,
                         400,
                         kMotionParse,
                         nullptr,
                         {},
                         false});
    }
    // No section has been published in this test, so these refusals must come from the body alone,
    // without waiting for cached settings.
    Run(cases);
    // A crash on the deep nesting or the long string could be missed if the last replies still
    // looked right, so the process itself is checked at the end.
    EXPECT_TRUE(program_.Running());
}

// Before the intercom has published a section, a change to part of it has nothing to start from:
// it must neither go out with empty values nor be answered as done. Bad bodies stay refused.
TEST_F(SettingsBlocksProgramTest, PartialChangesBeforeTheirSectionArrivedPublishNothing) {
    // These bodies are complete and within range, so a 500 can only come from the missing section
    // and not from the body.
    const std::string sipLevels =
        R"({"sip_mic_sensitivity":3,"sip_volume":4,"sip_incoming_volume":5})";
    const std::string analogLevels =
        R"({"analog_mic_sensitivity":3,"analog_volume":4,"proxy_handset_speaker_volume":5,)"
        R"("ignore_custom_analog_audio_settings":false})";
    const std::string firewallOff = R"({"firewall_enabled":false,"white_list":[]})";
    // Three forms of failure are told apart: the network, firewall and SIP routes answer 500 with
    // no body, the audio routes add code 4, and the import uses code 8. The last case sends
    // unreadable text to a route whose section is missing and still gets a 400, so the body is
    // judged first.
    const std::vector<Case> early = {
        {"PATCH", "/v1/main_network?MTU=1500", "", 500, "", nullptr, {}, false},
        {"PATCH", "/v1/firewall", firewallOff, 500, "", nullptr, {}, false},
        {"PATCH", "/v1/sip?RegTimeout=7200", "", 500, "", nullptr, {}, false},
        {"PATCH", "/v1/settings/audio/sip", sipLevels, 500, kInternalRequest, nullptr, {}, false},
        {"PATCH",
         "/v1/settings/audio/analog",
         analogLevels,
         500,
         kInternalRequest,
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/audio/webrtc",
         R"({"webrtc_mic_sensitivity":4})",
         500,
         kInternalRequest,
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/audio/notify_speaker_volume",
         R"({"notify_speaker_volume":4})",
         500,
         kInternalRequest,
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/audio/notify/end_conversation",
         R"({"enable_end_conversation_sound":false})",
         500,
         kInternalRequest,
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/audio/rtsp",
         R"({"codec":1})",
         500,
         kInternalRequest,
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/configuration",
         R"({"audio":{"sip":)" + sipLevels + "}}",
         500,
         R"({"error":{"message":"Internal error, some error in audio block","code":8}})",
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/settings/audio/webrtc",
         "x",
         400,
         R"({"error":{"message":"Wrong parameters","code":1}})",
         nullptr,
         {},
         false},
    };
    // Has to run before Sections: once a section is in Quenta's cache, this test has no way back
    // to the state without it.
    Run(early);

    // Once the sections are there, the same changes go out with the cached values around them.
    Sections({{"settings/lan/get", kLan},
              {"settings/sip/get", kSipSection},
              {"settings/audioapp/get", kAudioApp},
              {"settings/audio/get", kAudioSystem},
              {"settings/audionotify/get", R"({"volume":7,"enableEndConversationSound":true})"},
              {"settings/audiortsp/get", R"({"codec":2,"mic":9})"}});
    // Each case checks the changed value, a neighbour that must come from the cache, or both. For
    // the RTSP change the codec goes from 2 to 1 and the payload must still hold the mic level 9.
    Run({
        // The section has the firewall off already: nothing to send.
        {"PATCH", "/v1/firewall", firewallOff, 204, "", nullptr, {}, false},
        {"PATCH",
         "/v1/main_network?MTU=1400",
         "",
         204,
         "",
         "settings/lan/set",
         {R"("mtu":1400)", R"("firewallEnabled":false)", R"("user":"vpn")"},
         false},
        {"PATCH",
         "/v1/sip?RegTimeout=7200",
         "",
         204,
         "",
         "settings/sip/set",
         {R"("regTimeout":7200)", R"("regCycleInterval":5)"},
         false},
        {"PATCH",
         "/v1/settings/audio/webrtc",
         R"({"webrtc_mic_sensitivity":4})",
         204,
         "",
         "settings/audioapp/set",
         {R"("webrtcMic":4)", R"("sipProxyVolume":7)"},
         false},
        {"PATCH",
         "/v1/settings/audio/notify_speaker_volume",
         R"({"notify_speaker_volume":4})",
         204,
         "",
         "settings/audionotify/set",
         {R"("enableEndConversationSound":true)"},
         false},
        {"PATCH",
         "/v1/settings/audio/rtsp",
         R"({"codec":1})",
         204,
         "",
         "settings/audiortsp/set",
         {R"("mic":9)"},
         false},
    });
}

// A secret that a GET or the export shows as "****" keeps the stored one when it comes back, on
// every route and import block that carries one; any other text replaces it.
TEST_F(SettingsBlocksProgramTest, MaskedSecretSentBackKeepsTheStoredOne) {
    // The tail of an object: it has the closing brace but no opening one, and has to follow a
    // member that ends in a comma.
    const std::string backupRest =
        R"("recurrence_mode":0,"mon":false,"tue":false,"wed":false,"thu":false,"fri":false,)"
        R"("sat":false,"sun":false,"hours":1,"minutes":2,"day_of_month":3})";
    // The four stored passwords are all different, so a route that took the secret of another
    // section would be caught.
    Sections({{"settings/updates/ftp/get",
               R"({"address":"10.0.0.2","user":"cam","password":"upw","dir":"/","file":"c.bin"})"},
              {"settings/backup/get",
               R"({"address":"10.0.0.4","user":"bu","password":"bpw","dir":"/bk",)"
               R"("recurrenceMode":0,"mon":false,"tue":false,"wed":false,"thu":false,)"
               R"("fri":false,"sat":false,"sun":false,"hours":1,"minutes":2,"dayOfMonth":3})"},
              {"settings/photoevents/ftp/get",
               R"({"address":"10.0.0.3","user":"cam","password":"ipw","dir":""})"},
              {"settings/photoevents/get", R"({"photoEvents":[100]})"},
              {"settings/webrtc/get",
               R"({"stunAddress":"s","stunUsername":"u","stunPassword":"wpw"})"}});
    // A change equal to the section goes nowhere: each masked body names another user, and the
    // peer keeps what each change set, as the intercom does.
    auto update = [](const std::string& user) {
        // Ends inside the open password string. The caller supplies the value and closes the
        // object: update("first") followed by ****"} sends the mask, followed by newfirst"} a new
        // password.
        return R"({"address":"10.0.0.2","dir":"/","filename":"c.bin","user":")" + user +
               R"(","password":")";
    };
    // Returns a whole object without a password. The case below drops its first character, the
    // brace, and puts {"password":"****", in front, so here the mask comes first in the body.
    auto backup = [&](const std::string& user) {
        return R"({"address":"10.0.0.4","user":")" + user + R"(","dir":"/bk",)" + backupRest;
    };
    auto webrtc = [](const std::string& user) {
        return R"({"stun_address":"s","stun_username":")" + user + R"(","stun_password":")";
    };
    // The same checks run twice, first on the direct routes, then through the import. The second
    // round starts from the sections the first one left behind.
    for (const char* route : {"/v1/settings/ftp/update", "/v1/configuration"}) {
        const bool import = std::string(route) == "/v1/configuration";
        const std::string user = import ? "second" : "first";
        // The first round's last change replaced the update password.
        const std::string updatePassword = import ? "newfirst" : "upw";
        auto body = [&](const std::string& block, const char* name) {
            // For the import the block is wrapped under its name, as in {"ftp_update":{...}}. The
            // direct route gets it as it is.
            return import ? "{\"" + std::string(name) + "\":" + block + "}" : block;
        };
        SCOPED_TRACE(route);
        // Three masked changes must carry the stored password. The fourth sends a plain text,
        // which shows that the mask alone is treated this way and sets the password the next round
        // expects to be kept.
        Run({
            {"PATCH",
             import ? route : "/v1/settings/ftp/update",
             body(update(user) + R"(****"})", "ftp_update"),
             204,
             "",
             "settings/updates/ftp/set",
             {R"("password":")" + updatePassword + "\""},
             false},
            {"PATCH",
             import ? route : "/v1/settings/ftp/backup",
             body(R"({"password":"****",)" + backup(user).substr(1), "ftp_backup"),
             204,
             "",
             "settings/backup/set",
             {R"("password":"bpw")"},
             false},
            {"PATCH",
             import ? route : "/v1/settings/webrtc",
             body(webrtc(user) + R"(****"})", "webrtc"),
             204,
             "",
             "settings/webrtc/set",
             {R"("stunPassword":"wpw")"},
             false},
            {"PATCH",
             import ? route : "/v1/settings/ftp/update",
             body(update(user) + "new" + user + R"("})", "ftp_update"),
             204,
             "",
             "settings/updates/ftp/set",
             {R"("password":"new)" + user + "\""},
             false},
        });
        const std::string image = R"({"address":"10.0.0.3","dir":"","user":")" + user +
                                  R"(","password":"****","events":[100]})";
        // This request covers two sections, the events and the server they are sent to. An event
        // list other than [100] would differ from the cached one and should bring a second
        // message.
        Reply reply =
            Call("PATCH", import ? route : "/v1/settings/ftp/image", body(image, "ftp_image"));
        EXPECT_EQ(204, reply.status) << reply.body;
        // The events are the section's already: only the server goes out.
        std::vector<TestMessage> sent = Published();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ("settings/photoevents/ftp/set", sent[0].topic);
        EXPECT_NE(std::string::npos, sent[0].payload.find(R"("password":"ipw")"))
            << sent[0].payload;
    }
}

// The ports and the SIP section's JSON forms change part of their section too: before it arrived
// they answer 500 and publish nothing, in the routes and in the import; afterwards they go out.
TEST_F(SettingsBlocksProgramTest, PortsAndSipBodiesBeforeTheirSectionArrivedPublishNothing) {
    const std::string ports = R"({"https_port":8443})";
    const std::string sip = R"({"reg_timeout":7200})";
    const std::string separate = R"({"reg_cycle_interval":60})";
    const std::string sipBlock =
        R"({"sip":{"account1":{"login":"101","password":"pw","servers":["10.0.0.5:5070"]}}})";
    // importFailure("sip block") gives the message "Internal error, some error in sip block" with
    // code 8.
    auto importFailure = [](const char* block) {
        return std::string(R"({"error":{"message":"Internal error, some error in )") + block +
               R"(","code":8}})";
    };
    // The port 70000 lies above 65535, the highest there is, so it is refused with a 400 and its
    // name even though the ports section is missing. A valid 8443 gets as far as the missing
    // section and ends in a 500.
    Run({
        {"PATCH", "/v1/ports", ports, 500, "", nullptr, {}, false},
        {"PATCH", "/v1/sip", sip, 500, "", nullptr, {}, false},
        {"PATCH", "/v1/sip/separate", separate, 500, "", nullptr, {}, false},
        {"PATCH",
         "/v1/configuration",
         R"({"ports":)" + ports + "}",
         500,
         importFailure("ports settings block"),
         nullptr,
         {},
         false},
        {"PATCH",
         "/v1/configuration",
         sipBlock,
         500,
         importFailure("sip block"),
         nullptr,
         {},
         false},
        {"PATCH", "/v1/ports", "x", 400, "", nullptr, {}, false},
        // A port that is wrong on its own is the body's fault, whatever else has arrived.
        {"PATCH",
         "/v1/ports",
         R"({"https_port":70000})",
         400,
         Named("Wrong parameters", 1, "https_port"),
         nullptr,
         {},
         false},
    });

    // The starting values differ from the ones sent: httpsPort is to go from 443 to 8443 and
    // regTimeout from 30 to 7200, while httpPort 80 has to stay.
    Sections({{"settings/ports/get", R"({"rtspPort":554,"httpPort":80,"httpsPort":443})"},
              {"settings/sip/get", kSipSection}});
    // The order of the two SIP cases matters. The second sends only the cycle interval, so the
    // 7200 in its payload can come only from the section the echo peer returned after the first.
    Run({
        {"PATCH",
         "/v1/ports",
         ports,
         204,
         "",
         "settings/ports/set",
         {R"("httpPort":80)", R"("httpsPort":8443)"},
         false},
        {"PATCH",
         "/v1/sip",
         sip,
         204,
         "",
         "settings/sip/set",
         {R"("regTimeout":7200)", R"("regCycleInterval":5)"},
         false},
        {"PATCH",
         "/v1/sip/separate",
         separate,
         204,
         "",
         "settings/sip/set",
         // The section came back with the change before: it holds the new timeout.
         {R"("regTimeout":7200)", R"("regCycleInterval":60)"},
         false},
    });
}

}  // namespace
