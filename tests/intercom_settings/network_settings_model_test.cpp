// Network settings model: the checks of a proposed change (addresses, MTU, firewall list, VPN and
// the texts that reach configuration files), its change lines and its way into and out of the
// record.
#include "shared/settings/NetworkSettingsModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "log/Log.h"
#include "tests/support/LogCapture.h"

namespace {

// The list owns an item once Add has taken it. When Add refuses, the item still belongs to the
// caller and has to be deleted here.
void AddIp(NetworkSettingsModel& model, const char* ip) {
    auto* item = new WhiteIpItem();
    item->ip->SetValue(ip);
    if (!model.IpList()->Add(item)) {
        delete item;
    }
}

// The defaults of an empty storage: valid as they stand.
void Defaults(NetworkSettingsModel& m) {
    // Each case starts from these values and changes only what it names, so they must pass
    // Validate together. The MTU is not set here: the model itself starts with 1500.
    m.dhcpEnabled->value = true;
    m.ip->SetValue("192.168.1.10");
    m.broadcast->SetValue("192.168.1.255");
    m.netmask->SetValue("255.255.255.0");
    m.gateway->SetValue("192.168.1.1");
    m.primaryDNS->SetValue("192.168.1.1");
    m.secondaryDNS->SetValue("192.168.1.1");
}

// One capture serves a whole test, so a test that checks several steps clears it in between.
class NetworkSettingsModelTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemLogEnabled(false); }
    LogCapture log_;
};

// Runs a table of single changes against valid defaults, mostly in pairs on either side of a
// limit. The server address is held to the characters of a host name or address, and a leading
// hyphen, which would read like an option, is refused. User and password may hold quotes, blanks
// or UTF-8, but no control characters: a line feed would begin a new line in a configuration file.
TEST_F(NetworkSettingsModelTest, ValidateTakesAndRefuses) {
    struct Case {
        const char* name;
        bool valid;
        // Applied after Defaults, so it may overwrite any of the values set there.
        std::function<void(NetworkSettingsModel&)> change;
    };
    const std::vector<Case> cases = {
        {"defaults", true, [](NetworkSettingsModel&) {}},
        {"mtu 1500", true, [](NetworkSettingsModel& m) { m.mtu->value = 1500; }},
        // The narrower of the section's and the REST API's ranges.
        {"mtu 512", true, [](NetworkSettingsModel& m) { m.mtu->value = 512; }},
        {"mtu 511", false, [](NetworkSettingsModel& m) { m.mtu->value = 511; }},
        {"mtu 1", false, [](NetworkSettingsModel& m) { m.mtu->value = 1; }},
        {"mtu 0", false, [](NetworkSettingsModel& m) { m.mtu->value = 0; }},
        {"mtu 1501", false, [](NetworkSettingsModel& m) { m.mtu->value = 1501; }},
        {"mtu whose low bits are 1400", false,
         [](NetworkSettingsModel& m) { m.mtu->value = 0x10000 + 1400; }},
        {"firewall, no list", false,
         [](NetworkSettingsModel& m) { m.firewallEnabled->value = true; }},
        {"firewall, one network", true,
         [](NetworkSettingsModel& m) {
             // An enabled firewall needs at least one list entry; the case before has the flag
             // alone and is refused.
             m.firewallEnabled->value = true;
             AddIp(m, "10.1.2.0/24");
         }},
        {"network /0 and /32", true,
         [](NetworkSettingsModel& m) {
             // Both ends of the prefix range are valid, 0 and 32. The cases below go one past it
             // and leave the number out.
             AddIp(m, "0.0.0.0/0");
             AddIp(m, "10.1.2.3/32");
         }},
        {"prefix 33", false, [](NetworkSettingsModel& m) { AddIp(m, "10.1.2.0/33"); }},
        {"empty prefix", false, [](NetworkSettingsModel& m) { AddIp(m, "10.1.2.0/"); }},
        {"number above 255", false, [](NetworkSettingsModel& m) { AddIp(m, "10.1.256.1"); }},
        {"three numbers", false, [](NetworkSettingsModel& m) { AddIp(m, "10.1.2/8"); }},
        {"20 items", true,
         [](NetworkSettingsModel& m) {
             // 20 is the limit and still valid. The same address repeated is accepted: entries
             // need not be unique.
             for (int i = 0; i < 20; ++i)
                 AddIp(m, "10.0.0.1");
         }},
        {"21 items", false,
         [](NetworkSettingsModel& m) {
             // The list itself still takes the 21st item, so it is Validate that refuses. Were Add
             // to drop it, 20 items would remain and the model would pass.
             for (int i = 0; i < 21; ++i)
                 AddIp(m, "10.0.0.1");
         }},
        {"VPN without server", false, [](NetworkSettingsModel& m) { m.vpnEnabled->value = true; }},
        {"VPN, interval 30, failure 60", true,
         [](NetworkSettingsModel& m) {
             m.vpnEnabled->value = true;
             m.serverAddress->SetValue("vpn.example.com");
             // Both values stand at their upper limits. The next two cases exceed one limit each,
             // by one.
             m.lcpEchoInterval->value = 30;
             m.lcpEchoFailure->value = 60;
         }},
        {"VPN, interval 31", false,
         [](NetworkSettingsModel& m) {
             m.vpnEnabled->value = true;
             m.serverAddress->SetValue("vpn.example.com");
             m.lcpEchoInterval->value = 31;
         }},
        {"VPN, failure 61", false,
         [](NetworkSettingsModel& m) {
             m.vpnEnabled->value = true;
             m.serverAddress->SetValue("10.0.0.9");
             m.lcpEchoFailure->value = 61;
         }},
        {"VPN off: LCP values not checked", true,
         [](NetworkSettingsModel& m) {
             // Far above both limits, yet accepted because vpnEnabled is still false. Switching
             // the VPN on with these values would make the model invalid.
             m.lcpEchoInterval->value = 200;
             m.lcpEchoFailure->value = 200;
         }},
        {"empty second DNS", false, [](NetworkSettingsModel& m) { m.secondaryDNS->SetValue(""); }},
        {"DHCP with empty address", false, [](NetworkSettingsModel& m) { m.ip->SetValue(""); }},
        {"bad netmask", false, [](NetworkSettingsModel& m) { m.netmask->SetValue("255.255.0"); }},
        {"bad gateway", false, [](NetworkSettingsModel& m) { m.gateway->SetValue("1.2.3.4.5"); }},
        {"server with hyphen and digits", true,
         [](NetworkSettingsModel& m) { m.serverAddress->SetValue("vpn-1.Example.com"); }},
        {"server starting with hyphen", false,
         [](NetworkSettingsModel& m) { m.serverAddress->SetValue("-oProxyCommand=x"); }},
        {"server with a semicolon", false,
         [](NetworkSettingsModel& m) { m.serverAddress->SetValue("a.com;reboot"); }},
        {"server with a blank", false,
         [](NetworkSettingsModel& m) { m.serverAddress->SetValue("a.com b"); }},
        {"server with a quote", false,
         [](NetworkSettingsModel& m) { m.serverAddress->SetValue("a\"b"); }},
        {"server with a line feed", false,
         [](NetworkSettingsModel& m) { m.serverAddress->SetValue("a\nb"); }},
        {"user with quotes and blanks", true,
         [](NetworkSettingsModel& m) { m.user->SetValue("John \"J\" O'Neil"); }},
        {"user with a line feed", false,
         [](NetworkSettingsModel& m) { m.user->SetValue("name\nplugin x.so"); }},
        {"password with a control character", false,
         [](NetworkSettingsModel& m) { m.password->SetValue("pw\x01"); }},
        {"password with DEL", false,
         [](NetworkSettingsModel& m) { m.password->SetValue("pw\x7F"); }},
        {"password with UTF-8", true,
         [](NetworkSettingsModel& m) { m.password->SetValue("пароль"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case keeps changes from adding up. Defaults must run before the
        // change, or it would undo cases such as the empty address.
        NetworkSettingsModel model;
        Defaults(model);
        c.change(model);
        EXPECT_EQ(c.valid, model.Validate());
    }
    // The checks themselves write nothing.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(NetworkSettingsModelTest, ListRefusesItemsPastOneOverTheLimit) {
    // The closing bracket is added only at the calls below, so the last item can be cut off for
    // the second half of the test.
    std::string list = "[";
    for (int i = 0; i < 22; ++i) {
        list += std::string(i == 0 ? "" : ",") + "{\"ip\":\"10.0.0." + std::to_string(i) + "\"}";
    }
    WhiteIpList twentyTwo;
    EXPECT_FALSE(twentyTwo.FromJsonString((list + "]").c_str(), -1));
    std::vector<std::string> lines = log_.Lines();
    // Only the 22nd item is over what the list takes, so the error is logged exactly once.
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[E] WhiteIpList::Add. Limit exceeded"));
    log_.Clear();
    WhiteIpList twentyOne;
    list.erase(list.rfind(','));
    EXPECT_TRUE(twentyOne.FromJsonString((list + "]").c_str(), -1));
    // The list keeps one item more than is valid. That lets ValidateCount tell a list that is too
    // long from one that is just full, without an error line while loading.
    EXPECT_EQ(21u, twentyOne.items.size());
    EXPECT_FALSE(twentyOne.ValidateCount());
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(NetworkSettingsModelTest, RecordRoundTripAndAnUnreadableList) {
    NetworkSettingsModel model;
    Defaults(model);
    model.vpnEnabled->value = true;
    model.user->SetValue("user");
    model.password->SetValue("pass");
    model.serverAddress->SetValue("vpn.example.com");
    model.mtu->value = 1400;
    model.lcpEchoInterval->value = 44;
    model.firewallEnabled->value = true;
    AddIp(model, "10.1.2.0/24");

    NetworkSettingsRecord record;
    // Filling with a non-zero byte makes leftovers visible: the checks for 0 at the far end of the
    // texts would fail if CloneTo wrote only the text and its terminator.
    memset(&record, 0xAA, sizeof record);
    ASSERT_TRUE(model.CloneTo(&record));
    EXPECT_EQ(1400, record.mtu);
    EXPECT_EQ(44, record.lcpEchoInterval);
    // The record holds the list as JSON text, not as separate items. This text is 22 characters
    // long, so index 599 below lies well behind it.
    EXPECT_STREQ("[{\"ip\":\"10.1.2.0/24\"}]", record.ipList);
    // No byte of the earlier contents stays behind a text.
    EXPECT_EQ(0, record.serverAddress[63]);
    EXPECT_EQ(0, record.ipList[599]);

    NetworkSettingsModel back(&record);
    EXPECT_EQ(
        "{\"dhcpEnabled\":true,\"ip\":\"192.168.1.10\",\"broadcast\":\"192.168.1.255\","
        "\"netmask\":\"255.255.255.0\",\"mtu\":1400,\"gateway\":\"192.168.1.1\","
        "\"primaryDNS\":\"192.168.1.1\",\"secondaryDNS\":\"192.168.1.1\",\"vpnEnabled\":true,"
        "\"user\":\"user\",\"password\":\"pass\",\"serverAddress\":\"vpn.example.com\","
        "\"mppeEnabled\":false,\"lcpEchoInterval\":44,\"lcpEchoFailure\":0,"
        "\"firewallEnabled\":true,\"ipList\":[{\"ip\":\"10.1.2.0/24\"}]}",
        JsonText(back));

    // Numbers the record's fields cannot hold are refused, not cut to their low bits.
    NetworkSettingsRecord untouched = record;
    // This is 66936, whose low 16 bits are 1400. Cut to 16 bits it would pass for the valid MTU
    // used above, so CloneTo has to check the full number.
    model.mtu->value = 0x10000 + 1400;
    EXPECT_FALSE(model.CloneTo(&untouched));
    // Put back first, so that the interval is the only number out of range in the next check.
    model.mtu->value = 1400;
    // 300 - 256 = 44, the interval stored above: a value cut to 8 bits would look like the right
    // one.
    model.lcpEchoInterval->value = 300;
    EXPECT_FALSE(model.CloneTo(&untouched));

    // The text breaks off inside the second item. The first item is complete, but the list must
    // come out empty rather than half loaded.
    strcpy(record.ipList, "[{\"ip\":\"10.0.0.1\"},{\"ip\":");
    NetworkSettingsModel broken(&record);
    EXPECT_TRUE(broken.IpList()->items.empty());
}

TEST_F(NetworkSettingsModelTest, ChangeLinesInTheirOrderAndThePasswordWithoutValues) {
    NetworkSettingsModel old;
    Defaults(old);
    NetworkSettingsModel now;
    Defaults(now);
    now.mtu->value = 1400;
    now.password->SetValue("new secret");
    now.firewallEnabled->value = true;
    AddIp(now, "10.1.2.0/24");
    // Drops anything logged while the models were set up, so only the lines of LogChanges are
    // compared.
    log_.Clear();
    now.LogChanges(old);
    // The old MTU of 1500 is the model's own default, since Defaults does not set it. The list is
    // logged as whole JSON text, while the password line carries no values.
    const std::vector<std::string> expected = {
        "[I] Network, field: firewallEnabled, old value:false, new value:true",
        "[I] Network, field: mtu, old value:1500, new value:1400",
        "[I] Network, field: password, changed",
        "[I] Network, field: ipList, old value:[], new value:[{\"ip\":\"10.1.2.0/24\"}]",
    };
    EXPECT_EQ(expected, log_.Lines());

    log_.Clear();
    // A model compared with itself has no differences and must log nothing.
    old.LogChanges(old);
    EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
