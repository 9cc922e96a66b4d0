// The configuration document of Quenta beside the real intercom program: exported from the
// sections the intercom publishes, applied block after block, refusals named in the reply and
// secrets never leaving the panel. curl is the client.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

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

std::string Refusal(const std::string& detail) {
    return R"({"error":{"message":"Wrong settings format, )" + detail + R"(","code":24}})";
}

// A document whose time block sets the date and time by hand.
std::string CustomDate(const std::string& seconds) {
    return R"({"time":{"day_start":7,"night_start":22,"timezone":"GMT+3","ntp_pool":"",)"
           R"("custom_datetime_enabled":true,"custom_datetime":)" +
           seconds + "}}";
}

class ConfigurationDocumentIntercomTest : public IntercomQuentaWatchTest {
protected:
    ConfigurationDocumentIntercomTest() : IntercomQuentaWatchTest("cdt", 30) {}

    void SetUp() override {
        StartWatching({"settings/#", "datetime/current/set"}, "/v1/settings/osd");
    }
    void TearDown() override {
        EXPECT_FALSE(Has(quenta_.Output(), "runtime error")) << quenta_.Output();
        IntercomQuentaWatchTest::TearDown();
    }
    // The retained sections are not what the import sent.
    std::vector<std::string> SentOn(const std::string& topic) const {
        return IntercomQuentaWatchTest::SentOn(topic, false);
    }
};

TEST_F(ConfigurationDocumentIntercomTest, ImportNamesTheFirstRefusedBlock) {
    const struct {
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {"not json", 400, R"({"error":{"message":"Wrong JSON format","code":26}})"},
        {"[1]", 400, R"({"error":{"message":"Wrong JSON format","code":26}})"},
        {"{}", 204, ""},
        // A block of another type is passed over.
        {R"({"syslog":[1],"osd":"x"})", 204, ""},
        {R"({"call_end_type":12})", 400, Refusal("wrong call end type")},
        {R"({"conference_type":4})", 400, Refusal("wrong conference type")},
        {R"({"call_end_type":2,"conference_type":-1})", 400, Refusal("wrong conference type")},
        // The intercom's own rule, named by the document's key; nothing goes out.
        {R"({"log_buffer_size":5})", 400, Refusal("wrong 'log_buffer_size'")},
        {R"({"sip":{}})", 400, Refusal("can't receive sip account")},
        {R"({"sip":{"account1":{"login":"a"}}})", 400, Refusal("wrong sip parameters")},
        {R"({"ports":{"http_port":"80"}})", 400, Refusal("wrong ports settings, 'http_port'")},
        // A date the clock is not set to is refused by the system program's rule, before the
        // custom date-time is switched on.
        {CustomDate("1420113599"), 400, Refusal("wrong time settings, 'custom_datetime'")},
        {CustomDate("2082801601"), 400, Refusal("wrong time settings, 'custom_datetime'")},
        {CustomDate("-1"), 400, Refusal("wrong time settings, 'custom_datetime'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Mark();
        Reply reply = Curl("PATCH", "/v1/configuration", c.body);
        EXPECT_EQ(c.status, reply.status);
        EXPECT_EQ(c.reply, reply.body);
        Settle();
        EXPECT_EQ(0u, SetsSent());
    }

    // The common options change a copy of the cached section.
    Mark();
    EXPECT_EQ(204, Curl("PATCH", "/v1/configuration", R"({"gate_mode":true,"x":1})").status);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/common/set").empty(); }, 60000));
    const std::string common = SentOn("settings/common/set")[0];
    EXPECT_TRUE(Has(common, R"("useGateMode":true)")) << common;
    EXPECT_TRUE(Has(common, R"("interface":2)")) << common;
    EXPECT_EQ(1u, SetsSent());

    // The SIP block is sent before the FTP block is refused, and the answer says so; nothing after
    // it goes out.
    Mark();
    Reply ftp = Curl("PATCH", "/v1/configuration",
                     R"({"dtmf":{"code_length":4},"sip":{"account1":{"login":"101",)"
                     R"("password":"pw","servers":["10.0.0.5:5070"]}},)"
                     R"("ftp_update":{"address":"a","user":"u","password":"p","dir":"d"}})");
    EXPECT_EQ(400, ftp.status);
    EXPECT_EQ(Refusal("wrong ftp update settings, 'filename'; applied: sip"), ftp.body);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/sip/set").empty(); }, 60000));
    EXPECT_TRUE(Has(SentOn("settings/sip/set")[0], "10.0.0.5:5070"))
        << SentOn("settings/sip/set")[0];
    Settle();
    EXPECT_TRUE(SentOn("settings/updates/ftp/set").empty());
    EXPECT_TRUE(SentOn("settings/common/set").empty());

    // A refused OSD block lets the later blocks run and is reported with them, not answered 204.
    Mark();
    Reply osd = Curl("PATCH", "/v1/configuration",
                     R"({"osd":{"show_name":"yes"},)"
                     R"("syslog":{"address":"10.0.0.9","protocol":"udp","level":3}})");
    EXPECT_EQ(400, osd.status);
    EXPECT_EQ(Refusal("wrong osd settings; applied: syslog"), osd.body);
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/syslog/set").empty(); }, 60000));
    EXPECT_TRUE(SentOn("settings/osd/set").empty());
    // The time block's NTP pool reaches a command line: a name or an address only.
    Mark();
    Reply time = Curl("PATCH", "/v1/configuration",
                      R"({"time":{"day_start":7,"night_start":22,"timezone":"GMT+3",)"
                      R"("ntp_pool":"-q pool;reboot","custom_datetime_enabled":false}})");
    EXPECT_EQ(400, time.status);
    EXPECT_EQ(Refusal("wrong time settings"), time.body);
    Settle();
    EXPECT_TRUE(SentOn("settings/time/set").empty());

    // The first and last second the clock is set to are taken, the switch with the date.
    for (const char* seconds : {"1420113600", "2082801600"}) {
        SCOPED_TRACE(seconds);
        Mark();
        Reply custom = Curl("PATCH", "/v1/configuration", CustomDate(seconds));
        EXPECT_EQ(204, custom.status) << custom.body << quenta_.Output();
        ASSERT_TRUE(WaitUntil([&] { return !SentOn("datetime/current/set").empty(); }, 60000));
        EXPECT_TRUE(
            Has(SentOn("datetime/current/set")[0], std::string(R"("customDateTime":)") + seconds));
        EXPECT_TRUE(
            Has(Curl("GET", "/v1/configuration", "").body, R"("custom_datetime_enabled":true)"));
    }
}

TEST_F(ConfigurationDocumentIntercomTest, ExportedDocumentComesBackWithItsSecretsKept) {
    ASSERT_EQ(204, Curl("PATCH", "/v1/settings/ftp/update",
                        R"({"address":"10.0.0.7","user":"fw","password":"s3cret","dir":"/fw",)"
                        R"("filename":"cam.bin"})")
                       .status);
    ASSERT_TRUE(WaitUntil(
        [&] { return Has(Curl("GET", "/v1/configuration", "").body, R"("password":"****")"); },
        60000))
        << quenta_.Output();
    Reply exported = Curl("GET", "/v1/configuration", "");
    ASSERT_EQ(200, exported.status);
    EXPECT_FALSE(Has(exported.body, "s3cret"));
    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(exported.body.c_str()).HasParseError()) << exported.body;
    ASSERT_TRUE(document.IsObject());
    std::vector<std::string> members;
    for (const auto& member : document.GetObject()) {
        members.emplace_back(member.name.GetString());
    }
    const std::vector<std::string> order = {"sip",
                                            "syslog",
                                            "ftp_update",
                                            "ftp_backup",
                                            "ftp_image",
                                            "dtmf",
                                            "log_buffer_size",
                                            "accelerometer_sensitivity",
                                            "onvif_enabled",
                                            "keep_analog_calling",
                                            "ignore_early_media",
                                            "display_typed_number_time",
                                            "backlight_keypad_time",
                                            "light_sensor_mode_enabled",
                                            "backlight_day_brightness",
                                            "backlight_night_brightness",
                                            "backlight_increase_brightness",
                                            "call_end_type",
                                            "conference_type",
                                            "use_different_call_picture",
                                            "gate_mode",
                                            "disable_notifications",
                                            "time",
                                            "sos_button",
                                            "concierge_button",
                                            "external_button",
                                            "call",
                                            "incoming_call",
                                            "nfc_reader",
                                            "wiegand",
                                            "face_detection",
                                            "audio",
                                            "video",
                                            "osd",
                                            "analog",
                                            "webrtc",
                                            "ports",
                                            "display",
                                            "motion_detection",
                                            "ble"};
    EXPECT_EQ(order, members);
    EXPECT_TRUE(Has(exported.body,
                    R"("ftp_update":{"address":"10.0.0.7","user":"fw","password":"****",)"
                    R"("dir":"/fw","filename":"cam.bin"})"))
        << exported.body;

    // A section equal to the intercom's is not sent again: the FTP block and the last block
    // (syslog) get another value each, so that both go out.
    std::string changed = exported.body;
    const std::string dir = R"("dir":"/fw","filename")";
    ASSERT_NE(std::string::npos, changed.find(dir)) << changed;
    changed.replace(changed.find(dir), dir.size(), R"("dir":"/fw2","filename")");
    const size_t syslog = changed.find(R"("syslog":{"address":")");
    ASSERT_NE(std::string::npos, syslog) << changed;
    changed.insert(syslog + std::string(R"("syslog":{"address":")").size(), "10.9.9.9");
    Mark();
    Reply imported = Curl("PATCH", "/v1/configuration", changed);
    EXPECT_EQ(204, imported.status) << imported.body << quenta_.Output();
    ASSERT_TRUE(WaitUntil([&] { return !SentOn("settings/updates/ftp/set").empty(); }, 60000));
    const std::string ftp = SentOn("settings/updates/ftp/set")[0];
    EXPECT_TRUE(Has(ftp, R"("password":"s3cret")")) << ftp;
    EXPECT_FALSE(Has(ftp, "****")) << ftp;
    EXPECT_TRUE(WaitUntil([&] { return !SentOn("settings/syslog/set").empty(); }, 60000));
}

// A button left on after its alias went with the apartments is exported with empty numbers and
// call type; that document imports into the panel that wrote it, the button still on.
TEST_F(ConfigurationDocumentIntercomTest, AButtonWithoutItsAliasComesBackAsItWas) {
    ASSERT_EQ(204, Curl("PATCH", "/v1/settings/concierge",
                        R"({"enabled":true,"dial_number":"7301","call_type":"sip"})")
                       .status)
        << intercom_.Log();
    const Reply removed = Curl("DELETE", "/v1/apartments", R"({"apartIds":[]})");
    ASSERT_EQ(204, removed.status) << removed.body;
    Reply exported;
    ASSERT_TRUE(WaitUntil(
        [&] {
            exported = Curl("GET", "/v1/configuration", "");
            return Has(exported.body, R"("concierge_button":{"enabled":true,"dial_number":"")") &&
                   Has(exported.body, R"("call_type":"")");
        },
        60000))
        << exported.body;

    const Reply imported = Curl("PATCH", "/v1/configuration", exported.body);
    EXPECT_EQ(204, imported.status) << imported.body << quenta_.Output();
    const Reply again = Curl("GET", "/v1/configuration", "");
    EXPECT_TRUE(Has(again.body, R"("concierge_button":{"enabled":true,)")) << again.body;
}

}  // namespace
