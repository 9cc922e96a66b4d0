// The settings section routes of Quenta beside the real intercom program: the intercom's own
// sections read back over REST, changes published in the REST user's name, taken by the intercom
// and shown by a later GET once it published the section again. curl is the client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// The object text with one more member before its closing brace.
std::string WithMember(const std::string& object, const std::string& member) {
    // Cuts at the last closing brace, so braces of nested objects stay in place: {"a":{"b":1}}
    // with "c":2 becomes {"a":{"b":1},"c":2}. The comma is put in unconditionally, so the object
    // must already hold at least one member, and the member has to come as finished JSON text, its
    // key quoted.
    return object.substr(0, object.rfind('}')) + "," + member + "}";
}

// Each test changes a section over REST and then checks both ends: what SentOn heard on the set
// topics and what a later GET shows. The counts taken from SentOn are exact, so a step calls Mark
// before its request to keep the messages of earlier steps out of them.
class SettingsSectionsIntercomTest : public IntercomQuentaWatchTest {
protected:
    SettingsSectionsIntercomTest() : IntercomQuentaWatchTest("sst") {}

    // Served once the account list came and the sections are cached.
    void SetUp() override { StartWatching({"settings/+/set", "aliases/#"}, "/v1/settings/osd"); }
    // Waits until a GET of the path shows the text.
    bool WaitShown(const std::string& path, const std::string& text) {
        // A 204 can come before the intercom's new section is back, so the GET is repeated until
        // the text is found. The status is not looked at; an error body merely fails to match and
        // is asked for again. The match is on plain text: a text ending in a number also matches a
        // longer number, "x":5 matches "x":50.
        return WaitUntil([&] { return Has(Curl("GET", path, "").body, text); }, 60000);
    }
};

TEST_F(SettingsSectionsIntercomTest, PortsOsdAndTheMainNetworkRoundTrip) {
    Reply lan = Curl("GET", "/v1/main_network", "");
    ASSERT_EQ(200, lan.status);
    // Position 0 means that the body opens with this line; a match further down would not do.
    EXPECT_EQ(0u, lan.body.find("BootProto=dhcp\n")) << lan.body;
    EXPECT_EQ(15, CountOf(lan.body, "\n")) << lan.body;
    // The line breaks on both sides pin the whole line, so neither a longer key nor a longer value
    // can match.
    EXPECT_TRUE(Has(lan.body, "\nDefaultGateway = 192.168.1.1\n")) << lan.body;
    EXPECT_TRUE(Has(lan.body, "\nVPNEnabled=none\n")) << lan.body;

    EXPECT_EQ(204, Curl("PATCH", "/v1/ports", R"({"https_port":8443})").status);
    EXPECT_TRUE(WaitShown("/v1/ports", R"("https_port":8443)"))
        << Curl("GET", "/v1/ports", "").body << intercom_.Log();

    // The section comes back within the wait: 204, and the change shows.
    Reply osd = Curl("GET", "/v1/settings/osd", "");
    ASSERT_EQ(200, osd.status);
    // The present value is read, not assumed, so the PATCH is a real change whichever way the flag
    // stands.
    const bool shown = Has(osd.body, R"("show_name":true)");
    const std::string flipped = WithValue(osd.body, "show_name", shown ? "false" : "true");
    // Fails here if WithValue left the text as it was; otherwise the wait for a changed section
    // below would end in a timeout that says little.
    ASSERT_NE(osd.body, flipped);
    Mark();
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/osd", flipped).status) << osd.body;
    EXPECT_TRUE(WaitUntil([&] { return !SentOn("settings/osd/set").empty(); }, 60000));
    // The whole section went into the PATCH, and it must come out as a single message.
    EXPECT_EQ(1u, SentOn("settings/osd/set").size());
    EXPECT_TRUE(
        WaitShown("/v1/settings/osd", shown ? R"("show_name":false)" : R"("show_name":true)"));
}

TEST_F(SettingsSectionsIntercomTest, VideoSizeGoesToMotionDetectionAndAudioPathsShareOneScale) {
    Reply video = Curl("GET", "/v1/settings/video", "");
    ASSERT_EQ(200, video.status);
    const struct {
        int rectSize;
        // The expected sizes fit a division by 20, rounded down and capped at 90: 500 gives 25,
        // 399 gives 19 (19.95), and 1999 would give 99 but is held at 90. Both members get the
        // same value.
        const char* sizes;  // nullptr: refused, nothing sent
    } cases[] = {
        {500, R"("minObjSizeDay":25,"minObjSizeNight":25)"},
        {1999, R"("minObjSizeDay":90,"minObjSizeNight":90)"},
        {399, R"("minObjSizeDay":19,"minObjSizeNight":19)"},
        {2001, nullptr},
        {-20, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rectSize);
        Mark();
        const Reply reply =
            Curl("PATCH", "/v1/settings/video",
                 WithMember(video.body, "\"min_rect_size\":" + std::to_string(c.rectSize)));
        EXPECT_EQ(c.sizes == nullptr ? 400 : 204, reply.status);
        if (c.sizes == nullptr) {
            EXPECT_TRUE(Has(reply.body, "'min_rect_size'")) << reply.body;
        }
        // The video members are the intercom's own: that section is not sent again.
        if (c.sizes != nullptr) {
            // Asserted, as motion[0] is read further down.
            ASSERT_TRUE(
                WaitUntil([&] { return !SentOn("settings/motiondetection/set").empty(); }, 60000));
        }
        // The checks that follow are about messages that must not come. Without this pause they
        // could pass just because a wrong message was still on its way.
        Settle();
        EXPECT_TRUE(SentOn("settings/video/set").empty());
        const std::vector<std::string> motion = SentOn("settings/motiondetection/set");
        if (c.sizes == nullptr) {
            EXPECT_TRUE(motion.empty());
        } else {
            ASSERT_EQ(1u, motion.size());
            EXPECT_TRUE(Has(motion[0], c.sizes)) << motion[0];
        }
    }

    // Analog microphone 6 first, then the seven system keys on the SIP path with microphone 5.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/audio/analog",
                        R"({"analog_mic_sensitivity":6,"analog_volume":10,)"
                        R"("proxy_handset_speaker_volume":15,)"
                        R"("ignore_custom_analog_audio_settings":false})")
                       .status);
    // The analog level must be in Quenta's copy before the SIP change is sent, because the merged
    // levels checked below are worked out from both.
    ASSERT_TRUE(WaitShown("/v1/settings/audio/analog", R"("analog_mic_sensitivity":6)"))
        << intercom_.Log();
    Reply system = Curl("GET", "/v1/settings/audio/system", "");
    ASSERT_EQ(200, system.status);
    std::string sipSystem = system.body;
    const size_t mic = sipSystem.find("\"mic_sensitivity\":");
    ASSERT_NE(std::string::npos, mic) << sipSystem;
    // Replaces the key together with its value, up to the next comma or closing brace, so it works
    // for a last member too. It relies on the value being a plain number.
    sipSystem.replace(mic, sipSystem.find_first_of(",}", mic) - mic, "\"mic_sensitivity\":5");
    Mark();
    Reply merged = Curl("PATCH", "/v1/settings/audio/sip", sipSystem);
    EXPECT_EQ(204, merged.status) << merged.body;
    // Only the audioapp message is waited for; the count of audio messages is read straight after,
    // so the audio section has to be sent no later than the audioapp one.
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/audioapp/set").empty(); }, 60000));
    const std::vector<std::string> audio = SentOn("settings/audio/set");
    ASSERT_EQ(1u, audio.size());
    // The expected numbers fit one shared microphone level, the larger of analog 6 and SIP 5, with
    // each path stored as its share of it in fifteenths: the analog line gets 6 * 15 / 6 = 15, SIP
    // gets 5 * 15 / 6 = 12.5, cut to 12. The WebRTC path follows the same system microphone value
    // and gets 12 as well.
    EXPECT_TRUE(Has(audio[0], R"("mic":6)")) << audio[0];
    EXPECT_TRUE(Has(audio[0], R"("volume":15)")) << audio[0];
    EXPECT_TRUE(Has(audio[0], R"("SampleRate":16000)")) << audio[0];
    const std::string app = SentOn("settings/audioapp/set")[0];
    EXPECT_TRUE(Has(app, R"("ukdMic":15)")) << app;
    EXPECT_TRUE(Has(app, R"("sipMic":12)")) << app;
    EXPECT_TRUE(Has(app, R"("webrtcMic":12)")) << app;

    // The system route sends the body as the whole section.
    Mark();
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/audio/system", system.body).status);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/audio/set").empty(); }, 60000));
    EXPECT_TRUE(Has(SentOn("settings/audio/set")[0], R"("SampleRate":16000)"));
}

// The echo compensation of the handset line is no REST value: every route that changes the
// application audio levels, and a configuration exported and imported again, send it back as the
// intercom holds it.
TEST_F(SettingsSectionsIntercomTest, AudioRoutesKeepTheEchoCompensationTheyDoNotShow) {
    // The fixture watches the set topics, which show what Quenta sends. This subscriber hears the
    // section as the intercom publishes it, and it starts before the first change so that the
    // answer to that change is not missed.
    TestSubscriber gets(broker_.Port(), {"settings/audioapp/get"});
    ASSERT_TRUE(gets.Start());
    // The factory value, with a SIP microphone level REST shows, so that Quenta's copy is known
    // to hold it.
    ASSERT_TRUE(broker_.Publish(
        "settings/audioapp/set",
        R"({"username":"admin","interface":2,"settings":{"sipMic":3,"sipVolume":15,"ukdMic":4,)"
        R"("ukdVolume":15,"webrtcMic":4,"sipIncomingVolume":4,"sipProxyVolume":4,)"
        R"("ignoreCustomUkdAudioSettings":false,"ukdEchoCompensation":63}})"));
    ASSERT_TRUE(WaitShown("/v1/settings/audio/sip", R"("sip_mic_sensitivity":3)"))
        << intercom_.Log();
    ASSERT_TRUE(Has(gets.Latest("settings/audioapp/get"), R"("ukdEchoCompensation":63)"))
        << gets.Latest("settings/audioapp/get");
    // Index of the latest publication so far, the first one known to hold 63. The check above has
    // just found a payload, so the size is at least one and the subtraction cannot wrap.
    const size_t first = gets.Payloads("settings/audioapp/get").size() - 1;

    Reply system = Curl("GET", "/v1/settings/audio/system", "");
    ASSERT_EQ(200, system.status);
    // The bodies are built here, before the first PATCH of the loop. The configuration imported
    // last is therefore the one exported before the other cases made their changes.
    const struct {
        const char* method;
        const char* path;
        std::string body;
        const char* shownPath;  // where the change shows, nullptr: nothing to see
        const char* shown;
    } cases[] = {
        {"PATCH", "/v1/settings/audio/sip",
         R"({"sip_mic_sensitivity":5,"sip_volume":10,"sip_incoming_volume":7})",
         "/v1/settings/audio/sip", R"("sip_mic_sensitivity":5)"},
        {"PATCH", "/v1/settings/audio/analog",
         R"({"analog_mic_sensitivity":6,"analog_volume":10,"proxy_handset_speaker_volume":15,)"
         R"("ignore_custom_analog_audio_settings":false})",
         "/v1/settings/audio/analog", R"("analog_mic_sensitivity":6)"},
        {"PATCH", "/v1/settings/audio/webrtc", R"({"webrtc_mic_sensitivity":9})",
         "/v1/settings/audio/webrtc", R"("webrtc_mic_sensitivity":9)"},
        {"PATCH", "/v1/settings/audio/analog", system.body, "/v1/settings/audio/analog",
         R"("proxy_handset_speaker_volume":15)"},
        {"PATCH", "/v1/configuration", Curl("GET", "/v1/configuration", "").body, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.body.substr(0, 80));
        Mark();
        Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_EQ(204, reply.status) << reply.body << quenta_.Output();
        ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/audioapp/set").empty(); }, 60000));
        // Looks at each message heard so far, not only the first, since a route might send the
        // section more than once.
        for (const std::string& sent : SentOn("settings/audioapp/set")) {
            EXPECT_TRUE(Has(sent, R"("ukdEchoCompensation":63)")) << sent;
        }
        if (c.shownPath != nullptr) {
            // Also keeps the cases apart: the next change starts only after the intercom has
            // published this one.
            EXPECT_TRUE(WaitShown(c.shownPath, c.shown)) << intercom_.Log();
        }
    }
    // Once a last change shows, the intercom has taken every set before it: none moved the value.
    EXPECT_EQ(204,
              Curl("PATCH", "/v1/settings/audio/webrtc", R"({"webrtc_mic_sensitivity":2})").status);
    EXPECT_TRUE(WaitShown("/v1/settings/audio/webrtc", R"("webrtc_mic_sensitivity":2)"));
    const std::vector<std::string> published = gets.Payloads("settings/audioapp/get");
    // Asks for at least four publications after the one at first, fewer than the six changes made
    // since, so the loop below cannot pass on the starting value alone.
    ASSERT_GT(published.size(), first + 4);
    for (size_t i = first; i < published.size(); ++i) {
        EXPECT_TRUE(Has(published[i], R"("ukdEchoCompensation":63)")) << published[i];
    }
}

TEST_F(SettingsSectionsIntercomTest, AnalogLineWaitsForTheCallToEndAndTablesAreProposed) {
    // Served once the intercom's handset-line section is cached too, not only the one the start
    // waited for.
    ASSERT_TRUE(
        WaitUntil([&] { return Curl("GET", "/v1/settings/analog", "").status == 200; }, 60000))
        << quenta_.Output() << intercom_.Log();
    Reply tables = Curl("POST", "/v1/settings/fill_analog_tables",
                        R"({"start_number":1,"kkmtype":"km100-7.1"})");
    EXPECT_EQ(200, tables.status);
    // Position 0 again: the answer must begin with this row. With start number 1 there is no 0,
    // and 100 takes its place at the head of the multiples of ten.
    EXPECT_EQ(0u, tables.body.find(R"({"kkm_addressing":{"kkm_1":{"e0":[100,10,20,30,40,50,)"
                                   R"(60,70,80,90],)"))
        << tables.body;
    // The GET carries the same body as the POST and must give the same text.
    EXPECT_EQ(tables.body, Curl("GET", "/v1/settings/fill_analog_tables",
                                R"({"start_number":1,"kkmtype":"km100-7.1"})")
                               .body);

    Reply current = Curl("GET", "/v1/settings/analog", "");
    ASSERT_EQ(200, current.status);
    // Picks a ring volume that differs from the one in use, so that the last check can only be met
    // by the change made here.
    const bool five = Has(current.body, R"("ring_volume":5)");
    Reply analog{200, WithValue(current.body, "ring_volume", five ? "6" : "5"), ""};
    ASSERT_NE(current.body, analog.body);
    ASSERT_TRUE(broker_.Publish("events/call", R"({"state":7})"));
    // The event travels through the broker while the PATCH goes by HTTP, so a first try may
    // overtake it and still be accepted. The request is repeated until the call state has reached
    // Quenta and the answer is 409.
    EXPECT_TRUE(WaitUntil(
        [&] { return Curl("PATCH", "/v1/settings/analog", analog.body).status == 409; }, 60000));
    ASSERT_TRUE(broker_.Publish("events/call", R"({"state":2})"));
    // The same body is accepted once the second event has been heard; only the call state stood in
    // its way.
    EXPECT_TRUE(WaitUntil(
        [&] { return Curl("PATCH", "/v1/settings/analog", analog.body).status == 204; }, 60000))
        << quenta_.Output();
    EXPECT_TRUE(
        WaitShown("/v1/settings/analog", five ? R"("ring_volume":6)" : R"("ring_volume":5)"));
}

TEST_F(SettingsSectionsIntercomTest, CommonSectionBlocksChangeOnlyTheirMembers) {
    Mark();
    EXPECT_EQ(
        204,
        Curl("PATCH", "/v1/settings/call", R"({"dial_out_time":45,"max_call_time":1800})").status);
    EXPECT_EQ(204,
              Curl("PATCH", "/v1/settings/disable_notifications", R"({"relays":[1,3]})").status);
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/dtmf",
                        R"({"code_length":4,"code1":"12AB","out_mode":"SIP-INFO"})")
                       .status);
    // Each of the three requests sends the common section once. They are made one after the other,
    // so the messages can be told apart by position: call, notifications, DTMF.
    ASSERT_TRUE(WaitUntil([&] { return SentOn("settings/common/set").size() >= 3; }, 60000));
    const std::vector<std::string> common = SentOn("settings/common/set");
    EXPECT_TRUE(Has(common[0], R"("ringingDurationMaxSecs":45,"callDurationMaxSecs":1800)"))
        << common[0];
    // Relays are numbered from 1 and stored as bits: relay 1 is bit 0 and relay 3 is bit 2, so 1 +
    // 4 = 5.
    EXPECT_TRUE(Has(common[1], R"("outputsSet":5)")) << common[1];
    EXPECT_TRUE(Has(common[2], R"("dtmfCodeLen":4)")) << common[2];
    EXPECT_TRUE(Has(common[2], R"("dtmfCode1":"12AB")")) << common[2];
    EXPECT_TRUE(Has(common[2], R"("dtmfOutMode":1)")) << common[2];
    // Refused in turn: lower-case letters in a code, three characters where the length says four,
    // and a mode name in the wrong case.
    for (const char* refused :
         {R"({"code_length":4,"code1":"12ab"})", R"({"code_length":4,"code1":"123"})",
          R"({"out_mode":"sip-info"})"}) {
        EXPECT_EQ(400, Curl("PATCH", "/v1/settings/dtmf", refused).status) << refused;
    }
}

TEST_F(SettingsSectionsIntercomTest, ButtonsKeepTheirTargetAsASpecialAlias) {
    Mark();
    Reply on = Curl("PATCH", "/v1/settings/sos",
                    R"({"enabled":true,"dial_number":"911","call_type":"sip"})");
    EXPECT_EQ(204, on.status) << on.body << quenta_.Output();
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/common/set").empty(); }, 60000));
    // The common section holds the alias key SOS, not the number dialled. The number 911 is found
    // only in the alias added below.
    EXPECT_TRUE(
        Has(SentOn("settings/common/set")[0], R"("sosButtonEnable":true,"sosNumber":"SOS")"))
        << SentOn("settings/common/set")[0];
    std::vector<std::string> added = SentOn("aliases/add");
    ASSERT_EQ(1u, added.size());
    EXPECT_TRUE(Has(added[0], R"("k":"SOS")")) << added[0];
    EXPECT_TRUE(Has(added[0], R"("911")")) << added[0];
    EXPECT_EQ(1u, SentOn("aliases/settings/update").size());

    // The alias is replaced on the next change.
    Mark();
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/sos",
                        R"({"enabled":true,"dial_number":"912","call_type":"sip"})")
                       .status);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("aliases/add").empty(); }, 60000));
    // The button stays on and names the same alias: the common section already holds that.
    EXPECT_TRUE(SentOn("settings/common/set").empty());
    // An alias is not edited in place: one delete of the old and one add of the new make the
    // change.
    ASSERT_EQ(1u, SentOn("aliases/delete").size());
    EXPECT_TRUE(Has(SentOn("aliases/delete")[0], R"("k":"SOS")"));
    ASSERT_EQ(1u, SentOn("aliases/add").size());
    EXPECT_TRUE(Has(SentOn("aliases/add")[0], R"("912")"));

    // Line settings alone leave the common section alone.
    Mark();
    Reply line = Curl("PATCH", "/v1/settings/sos", R"({"enabled":true,"ring_volume":3})");
    // The exact status is left open; the test asks only that the request does not end in a server
    // error.
    EXPECT_NE(500, line.status) << line.body;
    Settle();
    EXPECT_TRUE(SentOn("settings/common/set").empty());
    EXPECT_TRUE(SentOn("aliases/add").empty());

    // Refused in turn: an unknown call type, a flag given as text, a number given as a JSON
    // number, and a number that is too long. The concierge route is used, so the checks are seen
    // to hold beyond the SOS button.
    for (
        const char* refused :
        {R"({"enabled":true,"dial_number":"911","call_type":"x"})", R"({"enabled":"yes"})",
         R"({"enabled":true,"dial_number":911,"call_type":"sip"})",
         R"({"enabled":true,"call_type":"sip","dial_number":"1234567890123456789012345678901234567890123456789012345678901234567890"})"}) {
        Reply r = Curl("PATCH", "/v1/settings/concierge", refused);
        EXPECT_EQ(400, r.status) << refused;
    }
    Mark();
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/external",
                        R"({"enabled":true,"input_index":2,"dial_number":"100","call_type":"sip"})")
                       .status);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/common/set").empty(); }, 60000));
    // The input is counted from 1 over REST and from 0 in the section: input_index 2 is stored as
    // 1.
    EXPECT_TRUE(Has(SentOn("settings/common/set")[0],
                    R"("discreteInputForOutsideButton":1,"outsideButtonNumber":"EXTERNAL")"))
        << SentOn("settings/common/set")[0];
    // The same request with the index as text, so its type is the sole reason for the 400.
    EXPECT_EQ(400,
              Curl("PATCH", "/v1/settings/external",
                   R"({"enabled":true,"input_index":"2","dial_number":"100","call_type":"sip"})")
                  .status);

    // Off: the alias goes, the button is cleared.
    Mark();
    // Switching off needs no number or call type.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/sos", R"({"enabled":false})").status);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/common/set").empty(); }, 60000));
    EXPECT_TRUE(Has(SentOn("settings/common/set")[0], R"("sosButtonEnable":false,"sosNumber":"")"))
        << SentOn("settings/common/set")[0];
    ASSERT_EQ(1u, SentOn("aliases/delete").size());
    EXPECT_TRUE(Has(SentOn("aliases/delete")[0], R"("k":"SOS")"));
}

// Every section the intercom publishes is read by Quenta's cache as it stands: once each of them
// is served, Quenta's log holds no parse warning.
TEST_F(SettingsSectionsIntercomTest, EveryIntercomSectionIsCachedWithoutAParseWarning) {
    for (const char* path :
         {"/sip", "/ports", "/main_network", "/firewall", "/settings/video",
          "/settings/motion_detection", "/settings/audio/system", "/settings/audio/sip",
          "/settings/audio/analog", "/settings/audio/webrtc", "/settings/audio/rtsp",
          "/settings/security/password_policy", "/settings/face_detection", "/settings/ble",
          "/settings/osd", "/settings/analog", "/settings/discrete_output_logic"}) {
        const std::string route = std::string("/v1") + path;
        // Sections reach the cache one by one, so each route is polled until it answers 200. The
        // log is read only after that, when the parsing of these sections is behind it.
        EXPECT_TRUE(WaitUntil([&] { return Curl("GET", route, "").status == 200; }, 60000))
            << route << " " << Curl("GET", route, "").body;
    }
    std::string warnings;
    const std::string log = quenta_.Output();
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        // A last line without a line break is still checked; start then moves past the end and the
        // loop stops.
        if (end == std::string::npos) {
            end = log.size();
        }
        const std::string line = log.substr(start, end - start);
        // Three wordings are searched for, since the parsers do not report a failure in the same
        // words.
        if (Has(line, "parse failed") || Has(line, "error while parsing") ||
            Has(line, "parsing failed")) {
            warnings += line + "\n";
        }
        start = end + 1;
    }
    // Comparing the collected lines with an empty text makes a failure print each of the warnings,
    // not just the first.
    EXPECT_EQ("", warnings);
}

}  // namespace
