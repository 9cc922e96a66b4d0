// The ports and time sections: broker forms read key by key, the ports' REST body and range check,
// and the time section's "time" block with its zone names and NTP pool check.
#include <gtest/gtest.h>

#include <string>

#include "api/converters/ApiPortsSettings.h"
#include "api/converters/ApiTimeSettings.h"

namespace {

// Two small records get the same treatment: a known broker payload is read, written back and
// compared, then REST bodies are tried from tables. For the ports, reading and range checking are
// separate calls, so each has its own expected result. The time record does both in FromRestJson,
// and its tables also watch the stored offset to show how far a refused body got. Broker reads go
// key by key and keep what came before the failing key.
const char kPorts[] = R"({"rtspPort":554,"httpPort":80,"httpsPort":443})";

TEST(PortsSettings, BrokerForm) {
    ApiPortsSettings ports;
    EXPECT_FALSE(ports.IsValid());
    ports.FromMqttJson(kPorts);
    EXPECT_TRUE(ports.IsValid());
    EXPECT_EQ(kPorts, ports.ToMqttJson());
    EXPECT_EQ(R"({"rtsp_port":554,"http_port":80,"https_port":443})", ports.ToRestJson());

    // The text in "httpPort" stops the read after rtspPort was replaced. The last port keeps 443
    // although its new value is a proper number.
    ports.FromMqttJson(R"({"rtspPort":1,"httpPort":"80","httpsPort":2})");
    EXPECT_FALSE(ports.IsValid());
    EXPECT_EQ(1, ports.rtspPort);
    EXPECT_EQ(80, ports.httpPort);
    EXPECT_EQ(443, ports.httpsPort);
}

TEST(PortsSettings, RestBodyAndRanges) {
    // read is the result of FromRestJson, valid that of Validate afterwards. A body that could not
    // be read leaves the good ports in place, so those rows have false and then true.
    struct Case {
        const char* body;
        bool read;
        bool valid;
    } cases[] = {
        {R"({"https_port":8443})", true, true},
        {R"({"http_port":0})", true, false},
        {R"({"http_port":"80"})", false, true},
        {R"({"http_port":65535,"rtsp_port":65536})", true, false},
        {R"({"rtsp_port":-1})", true, false},
        {R"({"rtsp_port":1099511627776})", false, true},
        {R"({"http_port":8080,"https_port":8080,"rtsp_port":8080})", true, true},
        {R"({})", true, true},
        {R"([])", false, true},
        {"80", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        ApiPortsSettings ports;
        ports.FromMqttJson(kPorts);
        EXPECT_EQ(c.read, ports.FromRestJson(c.body));
        EXPECT_EQ(c.valid, ports.Validate());
    }
    ApiPortsSettings ports;
    ports.FromMqttJson(kPorts);
    // Ports the body does not name keep their stored values.
    ASSERT_TRUE(ports.FromRestJson(R"({"https_port":8443})"));
    EXPECT_EQ(R"({"rtspPort":554,"httpPort":80,"httpsPort":8443})", ports.ToMqttJson());
}

const char kTime[] = R"({"dayStart":27000,"nightStart":77400,"timezone":10800,"ntpPool":"",)"
                     R"("customDateTimeEnabled":false})";

TEST(TimeSettings, BrokerForm) {
    ApiTimeSettings time;
    EXPECT_FALSE(time.IsValid());
    time.FromMqttJson(kTime);
    EXPECT_TRUE(time.IsValid());
    EXPECT_EQ(kTime, time.ToMqttJson());
    // The offset 10800 is 3 x 3600 and is written as the name "GMT+3".
    EXPECT_EQ(R"({"day_start":27000,"night_start":77400,"timezone":"GMT+3","ntp_pool":"",)"
              R"("custom_datetime_enabled":false,"custom_datetime":-1})",
              time.ToRestJson());

    // The broker form wants the offset as a number, so the zone name stops the read and the old
    // 10800 remains.
    time.FromMqttJson(R"({"dayStart":1,"nightStart":2,"timezone":"GMT+3"})");
    EXPECT_FALSE(time.IsValid());
    EXPECT_EQ(2, time.nightStart);
    EXPECT_EQ(10800, time.timezone);

    // An offset without a zone name.
    time.timezone = 1234;
    EXPECT_NE(std::string::npos, time.ToRestJson().find(R"("timezone":"",)"));
    // A custom date-time is never exported.
    time.customDateTime = 99;
    EXPECT_NE(std::string::npos, time.ToRestJson().find(R"("custom_datetime":-1})"));
}

// dayStart goes in without quotes, so a case can pass a number or a quoted text. The zone and pool
// are quoted here, and the tail must hold the closing keys without a leading comma.
std::string Block(const std::string& dayStart, const std::string& zone,
                  const std::string& tail = R"("custom_datetime_enabled":false)",
                  const std::string& pool = "") {
    return R"({"day_start":)" + dayStart + R"(,"night_start":77400,"timezone":")" + zone +
           R"(","ntp_pool":")" + pool + R"(",)" + tail + "}";
}

TEST(TimeSettings, TimeBlock) {
    struct Case {
        std::string block;
        bool ok;
        // Expected in the record after the call, refused or not. -1 is what a new record holds.
        int32_t timezone;
    } cases[] = {
        {Block("27000", "GMT+3"), true, 10800},
        {Block("27000", "GMT+0"), true, 0},
        {Block("27000", "GMT-9:30"), true, -34200},
        {Block("27000", "GMT+12:45"), true, 45900},
        {Block("27000", "gmt+3"), false, -1},
        {Block("27000", "GMT+03"), false, -1},
        {Block("27000", "GMT+3:00"), false, -1},
        {Block("27000", ""), false, -1},
        {Block("86400", "GMT+3"), true, 10800},
        {Block("86401", "GMT+3"), false, 10800},
        {Block("-1", "GMT+3"), false, 10800},
        {Block("\"0\"", "GMT+3"), false, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":true)"), false, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":true,"custom_datetime":"1")"), false,
         10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":true,"custom_datetime":1700000000)"),
         true, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false,"custom_datetime":"x")"), true,
         10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":0)"), false, 10800},
        {Block("0", "GMT+3", R"("x":1)"), false, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", "pool.ntp.org"), true, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", "10.0.0.1"), true, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", std::string(64, 'a')), true,
         10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", std::string(65, 'a')), false,
         10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", "-i"), false, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", "a b"), false, 10800},
        {Block("0", "GMT+3", R"("custom_datetime_enabled":false)", "a;reboot"), false, 10800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        ApiTimeSettings time;
        EXPECT_EQ(c.ok, time.FromRestJson(c.block));
        // With a known zone the offset is 10800 even where the block is refused, so a false return
        // does not mean the record is unchanged.
        EXPECT_EQ(c.timezone, time.timezone);
    }
    ApiTimeSettings time;
    ASSERT_TRUE(time.FromRestJson(
        Block("100", "GMT+5:45", R"("custom_datetime_enabled":true,"custom_datetime":77)")));
    EXPECT_EQ(100, time.dayStart);
    // 5 x 3600 + 45 x 60 = 20700, which the REST form below turns back into the same name.
    EXPECT_EQ(20700, time.timezone);
    EXPECT_TRUE(time.customDateTimeEnabled);
    EXPECT_EQ(77, time.customDateTime);
    EXPECT_NE(std::string::npos, time.ToRestJson().find(R"("timezone":"GMT+5:45")"));
}

}  // namespace
