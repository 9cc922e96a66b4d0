// The allowed-address firewall's command sequences, recorded.
#include "sysconfig/Firewall.h"

#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;
using Lines = std::vector<std::string>;

// Expected commands are compared as whole strings, so this text has to match the firewall's
// command to the character, option order and spaces included.
std::string Rule(const std::string& ip) {
    return "iptables -t filter -A INPUT -s " + ip + " -j ACCEPT";
}

std::string IpList(int count, int firstOctet = 1) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + std::string("{\"ip\":\"10.0.") + std::to_string(firstOctet) + "." +
                std::to_string(i + 1) + "\"}";
    }
    return text + "]";
}

class FirewallTest : public ::testing::Test {
protected:
    // Tests start with the firewall on and one allowed address. The gateway and server address
    // stay empty until a test sets them.
    FirewallTest() {
        record_.firewallEnabled = 1;
        SET_TEXT(record_, ipList, "[{\"ip\":\"10.0.0.5\"}]");
    }
    RecordedRoot root_;
    LogCapture log_;
    NetworkSettingsRecord record_{};
};

// The policy goes to ACCEPT before the flush and to DROP after the last rule. In any other order
// the chain would for a while drop traffic that the list allows. The empty server address costs an
// error line but does not stop the sequence.
TEST_F(FirewallTest, OnWithoutServerAllowsLoopbackAndTheListThenDrops) {
    SetupFirewall(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -P INPUT ACCEPT", "iptables -F", Rule("127.0.0.1"),
                                       Rule("10.0.0.5"), "iptables -P INPUT DROP"}));
    EXPECT_TRUE(log_.WaitFor("[E] ConvertL2tpNs. Invalid VPN server address"));
}

TEST_F(FirewallTest, GatewayAndServerFollowLoopbackInThatOrder) {
    SET_TEXT(record_, gateway, "192.168.1.1");
    SET_TEXT(record_, serverAddress, "10.9.0.1");
    // The second entry shows that an address with a prefix length is accepted and reaches its rule
    // unchanged.
    SET_TEXT(record_, ipList, "[{\"ip\":\"10.0.0.5\"},{\"ip\":\"172.16.0.0/12\"}]");
    SetupFirewall(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -P INPUT ACCEPT", "iptables -F", Rule("127.0.0.1"),
                                       Rule("192.168.1.1"), Rule("10.9.0.1"), Rule("10.0.0.5"),
                                       Rule("172.16.0.0/12"), "iptables -P INPUT DROP"}));
    EXPECT_TRUE(log_.Lines().empty());

    // A gateway that is no dotted quad is left out, the server stays.
    root_.ClearCommands();
    SET_TEXT(record_, gateway, "none");
    // An empty array is a valid list, not a failure, so the policy still goes to DROP.
    SET_TEXT(record_, ipList, "[]");
    SetupFirewall(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -P INPUT ACCEPT", "iptables -F", Rule("127.0.0.1"),
                                       Rule("10.9.0.1"), "iptables -P INPUT DROP"}));
}

// The two opening commands run even when the firewall is off, which clears the rules and the DROP
// policy of an earlier run. The log stays empty although the server address is empty too, so that
// address is not converted on this path.
TEST_F(FirewallTest, OffOnlyOpensAndFlushes) {
    record_.firewallEnabled = 0;
    SetupFirewall(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -P INPUT ACCEPT", "iptables -F"}));
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(FirewallTest, AFailedRuleKeepsThePolicyOpen) {
    SET_TEXT(record_, ipList, "[{\"ip\":\"10.0.0.5\"},{\"ip\":\"10.0.0.6\"}]");
    root_.FailCommand(Rule("10.0.0.5"));
    SetupFirewall(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -P INPUT ACCEPT", "iptables -F", Rule("127.0.0.1"),
                                       Rule("10.0.0.5")}));
    EXPECT_TRUE(log_.WaitFor("[E] EnableFirewall:: drop. Can not set white ip list"));
}

TEST_F(FirewallTest, EntriesThatAreNoAddressFailBeforeTheirRule) {
    // Stored records are not trusted: an entry reaching iptables as an option would be worse
    // than a missing rule.
    for (const char* list : {"[{\"ip\":\"-j DROP\"}]", "[{\"ip\":\"10.0.0.5/40\"}]",
                             "[{\"ip\":\"10.0.0.5 \"}]", "[{\"ip\":5}]", "not json"}) {
        // Both records are emptied for each list, or the log line of the previous round would
        // satisfy the wait below.
        root_.ClearCommands();
        log_.Clear();
        SET_TEXT(record_, ipList, list);
        SetupFirewall(record_);
        Lines commands = root_.Commands();
        // The loopback rule being last proves two things at once: no rule was tried for the entry,
        // and the DROP policy was not set.
        EXPECT_EQ(commands.back(), Rule("127.0.0.1")) << list;
        EXPECT_TRUE(log_.WaitFor("[E] EnableFirewall:: drop. Can not set white ip list")) << list;
    }
}

TEST_F(FirewallTest, TwentyConfiguredAddressesAllGetTheirRuleBesideGatewayAndServer) {
    SET_TEXT(record_, gateway, "192.168.1.1");
    SET_TEXT(record_, serverAddress, "10.9.0.1");
    SET_TEXT(record_, ipList, IpList(20));
    SetupFirewall(record_);
    Lines commands = root_.Commands();
    // Two opening commands, three rules for loopback, gateway and server, twenty for the list and
    // one for the policy make 26. The list rules therefore start at index 5, and the twentieth is
    // at 5 + 19 = 24.
    ASSERT_EQ(commands.size(), 2u + 3u + 20u + 1u);
    EXPECT_EQ(commands[5 + 19], Rule("10.0.1.20"));
    EXPECT_EQ(commands.back(), "iptables -P INPUT DROP");
    EXPECT_FALSE(log_.Contains("[E] WhiteIpList::Add. Limit exceeded"));
}

TEST_F(FirewallTest, MoreThanTwentyConfiguredAddressesNeverDrop) {
    SET_TEXT(record_, ipList, IpList(21));
    SetupFirewall(record_);
    Lines commands = root_.Commands();
    EXPECT_EQ(commands.back(), Rule("10.0.1.20"));
    EXPECT_TRUE(log_.WaitFor("[E] EnableFirewall:: drop. Can not set white ip list"));
}

TEST_F(FirewallTest, RefreshAfterTheVpnFlushesRulesOnlyAndOpensOnFailure) {
    SET_TEXT(record_, serverAddress, "10.9.0.1");
    // A successful refresh contains no policy command: flushing rules leaves the chain's policy as
    // it was.
    RefreshFirewallAfterVpn(record_);
    EXPECT_EQ(root_.Commands(),
              (Lines{"iptables -F", Rule("127.0.0.1"), Rule("10.9.0.1"), Rule("10.0.0.5")}));

    root_.ClearCommands();
    root_.FailCommand(Rule("10.9.0.1"));
    RefreshFirewallAfterVpn(record_);
    EXPECT_EQ(root_.Commands(), (Lines{"iptables -F", Rule("127.0.0.1"), Rule("10.9.0.1"),
                                       "iptables -P INPUT ACCEPT", "iptables -F"}));
    EXPECT_TRUE(log_.WaitFor("[E] ChangeIpCb:: Can not set white ip list. Disable firewall"));

    root_.ClearCommands();
    // Unlike SetupFirewall, the refresh runs nothing when the firewall is off, not even the flush.
    record_.firewallEnabled = 0;
    RefreshFirewallAfterVpn(record_);
    EXPECT_TRUE(root_.Commands().empty());
}

}  // namespace
