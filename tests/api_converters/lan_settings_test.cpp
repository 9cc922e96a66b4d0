// The main network section: its broker form with the allowed-address list, and the firewall's
// REST form with its list checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/converters/ApiLanSettings.h"

namespace {

// The tests feed ApiLanSettings through two doors: FromMqttJson for the whole section and
// FirewallFromRestJson for the switch and address list alone. Lan and WhiteList build the bodies,
// and results are read from the fields, IsValid and the written text. Reading the broker form can
// leave a record partly filled and not valid, whereas the REST form answers with its return value.
// The firewall checks also depend on what the record held before the call, so the tests set that
// state first.
const char kLanHead[] =
    R"({"dhcpEnabled":true,"ip":"192.168.1.10","broadcast":"192.168.1.255",)"
    R"("netmask":"255.255.255.0","mtu":1500,"gateway":"192.168.1.1","primaryDNS":"192.168.1.1",)"
    R"("secondaryDNS":"8.8.8.8","vpnEnabled":false,"user":"u","password":"p\"w",)"
    R"("serverAddress":"vpn","mppeEnabled":true,"lcpEchoInterval":30,"lcpEchoFailure":4,)"
    R"("firewallEnabled":false)";

// The head has no closing brace, so the tail must be empty or start with a comma.
std::string Lan(const std::string& tail) {
    return std::string(kLanHead) + tail + "}";
}

TEST(LanSettings, BrokerFormRoundTrips) {
    const std::string text = Lan(R"(,"ipList":[{"ip":"10.0.0.1"},{"ip":"10.1.0.0/16"}])");
    ApiLanSettings lan;
    EXPECT_FALSE(lan.IsValid());
    lan.FromMqttJson(text);
    EXPECT_TRUE(lan.IsValid());
    // Compared as text, so key order and the lack of spaces are part of the form.
    EXPECT_EQ(text, lan.ToMqttJson());
    // In the raw string the backslash belongs to the JSON. The field holds a bare quote, and
    // writing escapes it again.
    EXPECT_EQ("p\"w", lan.password);
    EXPECT_EQ(4, lan.lcpEchoFailure);
    EXPECT_EQ(R"({"firewall_enabled":false,"white_list":["10.0.0.1","10.1.0.0/16"]})",
              lan.FirewallToRestJson());
}

TEST(LanSettings, BrokerFormListAndKeys) {
    ApiLanSettings lan;
    // One object without a text "ip": the others are kept, the record is not valid.
    lan.FromMqttJson(Lan(R"(,"ipList":[{"ip":"10.0.0.1"},{"x":1},{"ip":5}])"));
    // {"x":1} lacks the key and {"ip":5} has a number in it. Either is skipped, but the record is
    // marked not valid.
    EXPECT_FALSE(lan.IsValid());
    EXPECT_EQ(std::vector<std::string>{"10.0.0.1"}, lan.ipList);
    // No list, or one that is not an array of objects: empty and valid.
    for (const char* tail : {"", R"(,"ipList":"10.0.0.1")", R"(,"ipList":["10.0.0.1"])"}) {
        SCOPED_TRACE(tail);
        // A leftover entry shows that the read clears the list and does not merely leave it alone.
        lan.ipList = {"old"};
        lan.FromMqttJson(Lan(tail));
        EXPECT_TRUE(lan.IsValid());
        EXPECT_TRUE(lan.ipList.empty());
    }
    // The last tail held an array of texts, yet the written form has an empty array: the key is
    // written even with nothing in the list.
    EXPECT_EQ(Lan(R"(,"ipList":[])"), lan.ToMqttJson());

    // Keys in order, each kept when read; the first missing or mistyped one stops the read.
    ApiLanSettings partial;
    // The number in "broadcast" ends the read. The two keys before it are kept, and "mtu" stays 0
    // although the body has a good value for it.
    partial.FromMqttJson(R"({"dhcpEnabled":true,"ip":"1.2.3.4","broadcast":5,"mtu":1400})");
    EXPECT_FALSE(partial.IsValid());
    EXPECT_TRUE(partial.dhcpEnabled);
    EXPECT_EQ("1.2.3.4", partial.ip);
    EXPECT_EQ(0, partial.mtu);
    std::string mtuTooBig = Lan("");
    // 4294967296 is 2 to the 32nd, one more than 32 bits can hold. Cut down it would become 0, so
    // it has to be refused instead.
    mtuTooBig.replace(mtuTooBig.find("1500"), 4, "4294967296");
    partial.FromMqttJson(mtuTooBig);
    EXPECT_FALSE(partial.IsValid());
}

// cachedOn is the switch as the record holds it before the body is read, which decides the outcome
// when the body leaves the switch out.
struct FirewallCase {
    const char* body;
    bool cachedOn;
    bool ok;
};

TEST(LanSettings, FirewallBodies) {
    // An empty list is refused while the firewall is on. The body's switch counts if present,
    // otherwise the stored one: {"white_list":[]} fails with cachedOn true and passes with false.
    // At least one of the two keys must be there, and a list must be an array of texts only.
    const FirewallCase cases[] = {
        {R"({"firewall_enabled":false})", true, true},
        {R"({"firewall_enabled":true})", false, true},
        {R"({})", false, false},
        {R"({"other":1})", false, false},
        {R"({"firewall_enabled":1})", false, false},
        {R"({"firewall_enabled":true,"white_list":[]})", false, false},
        {R"({"firewall_enabled":false,"white_list":[]})", true, true},
        {R"({"white_list":[]})", true, false},
        {R"({"white_list":[]})", false, true},
        {R"({"white_list":{"ip":"1.2.3.4"}})", false, false},
        {R"({"white_list":"1.2.3.4"})", false, false},
        {R"({"white_list":[5]})", false, false},
        {R"({"white_list":["1.2.3.4",null]})", false, false},
        {R"([{"white_list":[]}])", false, false},
        {"not json", false, false},
    };
    for (const FirewallCase& c : cases) {
        SCOPED_TRACE(c.body);
        ApiLanSettings lan;
        lan.firewallEnabled = c.cachedOn;
        // A stored address lets the switch be turned on without a list in the body.
        lan.ipList = {"10.9.9.9"};
        EXPECT_EQ(c.ok, lan.FirewallFromRestJson(c.body));
    }

    // The switch alone keeps the list.
    ApiLanSettings lan;
    lan.firewallEnabled = true;
    lan.ipList = {"10.9.9.9"};
    ASSERT_TRUE(lan.FirewallFromRestJson(R"({"firewall_enabled":false})"));
    EXPECT_FALSE(lan.firewallEnabled);
    EXPECT_EQ(std::vector<std::string>{"10.9.9.9"}, lan.ipList);
}

// Addresses are put in without escaping, and the switch is on, so an empty vector would give a
// body that is refused.
std::string WhiteList(const std::vector<std::string>& addresses) {
    std::string body = R"({"firewall_enabled":true,"white_list":[)";
    for (size_t i = 0; i < addresses.size(); ++i) {
        body += (i == 0 ? "\"" : ",\"") + addresses[i] + "\"";
    }
    return body + "]}";
}

TEST(LanSettings, FirewallAddresses) {
    // Octets may have leading zeros up to three digits, so 010 passes and 0001 does not. The
    // prefix ends at 32, and 024 is refused. Spaces, ranges, host names and IPv6 are not accepted.
    struct Case {
        const char* address;
        bool ok;
    } cases[] = {
        {"192.168.1.0/24", true},   {"0.0.0.0/0", true},   {"255.255.255.255", true},
        {"010.1.1.1", true},        {"1.2.3.4/32", true},  {"256.1.1.1", false},
        {"1.2.3", false},           {"1.2.3.4/33", false}, {"1.2.3.4/024", false},
        {" 1.2.3.4", false},        {"1.2.3.4 ", false},   {"host.example", false},
        {"1.2.3.4-1.2.3.9", false}, {"::1", false},        {"0001.2.3.4", false},
        {"1.2.3.4/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        ApiLanSettings lan;
        EXPECT_EQ(c.ok, lan.FirewallFromRestJson(WhiteList({c.address})));
    }

    // Twenty entries is the most that is taken, and their order is kept.
    std::vector<std::string> twenty;
    for (int i = 1; i <= 20; ++i) {
        twenty.push_back("10.0.0." + std::to_string(i));
    }
    ApiLanSettings lan;
    EXPECT_TRUE(lan.FirewallFromRestJson(WhiteList(twenty)));
    EXPECT_EQ(twenty, lan.ipList);
    // 21 entries fail even when the repeat would leave 20.
    std::vector<std::string> repeated = twenty;
    repeated.push_back("10.0.0.1");
    EXPECT_FALSE(lan.FirewallFromRestJson(WhiteList(repeated)));

    // Repeats are dropped, the first of each staying in place, before the address check.
    ASSERT_TRUE(lan.FirewallFromRestJson(
        WhiteList({"10.0.0.1", "10.0.0.1", "192.168.1.0/24", "10.0.0.1"})));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "192.168.1.0/24"}), lan.ipList);
    const std::string payload = lan.ToMqttJson();
    const std::string tail =
        R"("firewallEnabled":true,"ipList":[{"ip":"10.0.0.1"},{"ip":"192.168.1.0/24"}]})";
    // Only the end of the payload is compared. Each plain address from the REST list is written as
    // an object with an "ip" key.
    EXPECT_EQ(tail, payload.substr(payload.size() - tail.size()));
}

}  // namespace
