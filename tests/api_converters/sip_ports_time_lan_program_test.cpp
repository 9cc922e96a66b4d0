// The SIP, ports, time and main network records against the running intercom program: its fresh
// retained gets read valid, and the set payloads the records write are taken, logged and
// republished.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/converters/ApiLanSettings.h"
#include "api/converters/ApiPortsSettings.h"
#include "api/converters/ApiSipSettings.h"
#include "api/converters/ApiTimeSettings.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Drives the records against a running intercom program through a test broker. The fixture starts
// the broker, the program and a subscriber for the four get topics, and lets a test begin once
// each topic has a message. A test loads a record from the latest get, edits it through a REST
// form, sends it with Change and compares what the program publishes in return. Change also keeps
// count of the logged changes, so a test has to send its settings through it, one after the other.
const char kSipGet[] = "settings/sip/get";
const char kPortsGet[] = "settings/ports/get";
const char kTimeGet[] = "settings/time/get";
const char kLanGet[] = "settings/lan/get";

// The settings are inserted as raw JSON and have to be a complete object. The user name appears
// again in the log line that Change waits for, so the two have to be altered together.
std::string Envelope(const std::string& settings) {
    return "{\"username\":\"api\",\"interface\":2,\"settings\":" + settings + "}";
}

class SipPortsTimeLanProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The broker comes first because the program connects to it, and the connect message in
        // the log shows that this has happened. A failed ASSERT in SetUp makes the test body be
        // skipped.
        ASSERT_TRUE(broker_.Start());
        program_.Start();
        ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
        // Created here and not with the fixture because it takes the broker's port, which is asked
        // for after Start.
        gets_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{kSipGet, kPortsGet, kTimeGet, kLanGet});
        ASSERT_TRUE(gets_->Start());
        // The tests call Latest without waiting, so this wait is what gives them a first message
        // on each topic.
        ASSERT_TRUE(WaitUntil(
            [&] { return Count(kSipGet) && Count(kPortsGet) && Count(kTimeGet) && Count(kLanGet); },
            60000))
            << program_.Log();
    }

    size_t Count(const std::string& topic) const {
        size_t count = 0;
        for (const TestMessage& m : gets_->Messages()) {
            count += m.topic == topic ? 1 : 0;
        }
        return count;
    }

    std::string Latest(const std::string& topic) const { return gets_->Latest(topic); }

    // Publishes the settings on the set topic and returns the get that follows.
    std::string Change(const std::string& setTopic, const std::string& getTopic,
                       const std::string& settings) {
        // Taken before publishing: an answer that arrived before the count was taken would be
        // counted as old, and the wait below would run out.
        const size_t before = Count(getTopic);
        // EXPECT is used in this method because the ASSERT macros need a function that returns
        // void. After a failure it therefore goes on and returns the latest get, which may still
        // be the old one.
        EXPECT_TRUE(broker_.Publish(setTopic, Envelope(settings)));
        EXPECT_TRUE(WaitUntil([&] { return Count(getTopic) > before; }, 60000)) << setTopic << "\n"
                                                                                << program_.Log();
        // The first call passes 1, the second 2, so the log line of an earlier change does not
        // stand in for this one. A set published by other means would put the count off.
        EXPECT_TRUE(program_.WaitLog("[I] Settings changed. Username:api, From:Api", ++changes_))
            << program_.Log();
        return Latest(getTopic);
    }

    DeviceRoot root_;
    TestBroker broker_;
    // Has to stay below root_ and broker_, which it is built from. Destruction runs the other way,
    // so the subscriber goes first, then the program, then the broker and the root.
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> gets_;
    int changes_ = 0;
};

TEST_F(SipPortsTimeLanProgramTest, FreshGetsReadValid) {
    ApiSipSettings sip;
    sip.FromMqttJson(Latest(kSipGet));
    EXPECT_TRUE(sip.IsValid()) << Latest(kSipGet);
    ApiPortsSettings ports;
    ports.FromMqttJson(Latest(kPortsGet));
    EXPECT_TRUE(ports.IsValid()) << Latest(kPortsGet);
    EXPECT_TRUE(ports.Validate());
    // Compared as text, so the record has to write the same key order and number format as the
    // program, not just equal values.
    EXPECT_EQ(Latest(kPortsGet), ports.ToMqttJson());

    ApiTimeSettings time;
    time.FromMqttJson(Latest(kTimeGet));
    EXPECT_TRUE(time.IsValid());
    EXPECT_EQ(R"({"day_start":27000,"night_start":77400,"timezone":"GMT+3","ntp_pool":"",)"
              R"("custom_datetime_enabled":false,"custom_datetime":-1})",
              time.ToRestJson());
    EXPECT_EQ(Latest(kTimeGet), time.ToMqttJson());

    ApiLanSettings lan;
    lan.FromMqttJson(Latest(kLanGet));
    EXPECT_TRUE(lan.IsValid());
    EXPECT_EQ(Latest(kLanGet), lan.ToMqttJson());
}

TEST_F(SipPortsTimeLanProgramTest, SipPayloadsAreTaken) {
    ApiSipSettings sip;
    sip.FromMqttJson(Latest(kSipGet));
    // These are the three values the strict rule needs. The rest of the expected payload is what
    // the program's own get supplied.
    ASSERT_TRUE(sip.ApplyKeyValue(
        {{"Acc1Login", "101"}, {"Acc1Password", "pw"}, {"Acc1SipServer", "10.0.0.5"}}));
    const std::string strict = sip.ToMqttJson(false);
    EXPECT_EQ(R"({"account0":"<sip:101@10.0.0.5:5060;transport=udp>;auth_pass=pw;regint=3600",)"
              R"("account1":"","regTimeout":5,"regCycleInterval":60,"regAttemptsInCycle":5})",
              strict);
    const std::string taken = Change("settings/sip/set", kSipGet, strict);
    // The program gives the account line back unaltered, so the record's form of the line is also
    // the one it publishes.
    EXPECT_EQ(strict, taken);
    ApiSipSettings back;
    back.FromMqttJson(taken);
    EXPECT_TRUE(back.IsValid());
    EXPECT_TRUE(back.accounts[0].configured);
    EXPECT_EQ("pw", back.accounts[0].password);

    // Lenient: a second account with only its server, a proxy and a STUN server without NAT type.
    std::string error = "parse error";
    // The body addresses the second account only; the first keeps what the program has just
    // returned. The proxy port and host are separate keys, which the form joins into one URI, with
    // udp filled in for the transport that is not given.
    ASSERT_TRUE(back.FromRestSeparateJson(
        RequestParams(R"({"servers_settings":{"sip_account_id":2,"sip_server_url":"10.0.0.6",)"
                      R"("sip_proxy_port":5070,"sip_proxy_url":"px","stun_server":"st"}})"),
        error))
        << error;
    // The second account has no login and no password, so the strict rule would write an empty
    // line for it and the program would never see the server.
    const std::string lenient = back.ToMqttJson(true);
    const std::string second = Change("settings/sip/set", kSipGet, lenient);
    EXPECT_EQ(lenient, second);
    ApiSipSettings again;
    again.FromMqttJson(second);
    EXPECT_TRUE(again.IsValid()) << second;
    EXPECT_EQ("10.0.0.6", again.accounts[1].server);
    EXPECT_EQ("\"sip:px:5070;transport=udp\"", again.accounts[1].outbound);
    EXPECT_EQ("st", again.accounts[1].stunServer);
    // The port was not in the body: 3478 is filled in and survives the trip through the program.
    EXPECT_EQ(3478, again.accounts[1].stunPort);
}

TEST_F(SipPortsTimeLanProgramTest, PortsTimeAndFirewallPayloadsAreTaken) {
    ApiPortsSettings ports;
    ports.FromMqttJson(Latest(kPortsGet));
    const std::string freshPorts = ports.ToRestJson();
    // One key is enough: the other ports stay as the get gave them.
    ASSERT_TRUE(ports.FromRestJson(R"({"https_port":8443})"));
    ASSERT_TRUE(ports.Validate());
    ApiPortsSettings newPorts;
    newPorts.FromMqttJson(Change("settings/ports/set", kPortsGet, ports.ToMqttJson()));
    EXPECT_TRUE(newPorts.IsValid());
    EXPECT_EQ(8443, newPorts.httpsPort);
    EXPECT_EQ(ports.ToMqttJson(), newPorts.ToMqttJson());

    ApiTimeSettings time;
    // Starts from a default record and not from the get, since the body names the other settings
    // itself; custom_datetime is left out and stays -1.
    ASSERT_TRUE(time.FromRestJson(R"({"day_start":28800,"night_start":79200,"timezone":"GMT+5:45",)"
                                  R"("ntp_pool":"pool.ntp.org","custom_datetime_enabled":false})"));
    ApiTimeSettings newTime;
    newTime.FromMqttJson(Change("settings/time/set", kTimeGet, time.ToMqttJson()));
    EXPECT_TRUE(newTime.IsValid());
    EXPECT_EQ(R"({"day_start":28800,"night_start":79200,"timezone":"GMT+5:45",)"
              R"("ntp_pool":"pool.ntp.org","custom_datetime_enabled":false,"custom_datetime":-1})",
              newTime.ToRestJson());

    ApiLanSettings lan;
    lan.FromMqttJson(Latest(kLanGet));
    // The first address is sent twice and written once, while the order of the remaining entries
    // is kept.
    ASSERT_TRUE(lan.FirewallFromRestJson(
        R"({"firewall_enabled":true,"white_list":["10.0.0.1","10.0.0.1","192.168.1.0/24"]})"));
    const std::string payload = lan.ToMqttJson();
    const std::string tail =
        R"("firewallEnabled":true,"ipList":[{"ip":"10.0.0.1"},{"ip":"192.168.1.0/24"}]})";
    // Only the end is compared because the network fields before it come from the program's get.
    ASSERT_EQ(tail, payload.substr(payload.size() - tail.size()));
    const std::string stored = Change("settings/lan/set", kLanGet, payload);
    EXPECT_EQ(payload, stored);
    ApiLanSettings newLan;
    newLan.FromMqttJson(stored);
    EXPECT_TRUE(newLan.IsValid());
    EXPECT_EQ(R"({"firewall_enabled":true,"white_list":["10.0.0.1","192.168.1.0/24"]})",
              newLan.FirewallToRestJson());
}

}  // namespace
