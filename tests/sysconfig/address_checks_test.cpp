// Dotted quads, allowed-address entries and the VPN server address made a dotted quad.
#include "sysconfig/AddressChecks.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/sysconfig/SysconfigTestSupport.h"

namespace {

using namespace sysconfig_test;

TEST(AddressChecks, DottedQuadCheck) {
    struct Case {
        const char* text;
        bool quad;
    } cases[] = {
        {"0.0.0.0", true},     {"255.255.255.255", true},
        {"10.0.0.5", true},    {"001.002.003.004", true},
        {"256.1.1.1", false},  {"1.2.3", false},
        {"1.2.3.4.5", false},  {"1.2.3.x", false},
        {" 1.2.3.4", false},   {"+1.2.3.4", false},
        {"1.2.3.\n4", false},  {"1.2.3.4 ", false},
        {"1..2.3", false},     {"1.2.3.0004", false},
        {"-1.2.3.4", false},   {"", false},
        {"1.2.3.4/24", false}, {"0x1.2.3.4", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DottedQuadCheck(c.text), c.quad) << '"' << c.text << '"';
    }
    EXPECT_FALSE(DottedQuadCheck(nullptr));
}

// The part after the slash is a prefix length from 0 to 32, written without a leading zero: /32
// passes, while /33, /024 and an empty length fail. An entry without a slash is a single address.
TEST(AddressChecks, AllowedAddressTakesAnAddressOrANetwork) {
    struct Case {
        const char* text;
        bool allowed;
    } cases[] = {
        {"10.0.0.5", true},       {"10.1.2.0/24", true},   {"0.0.0.0/0", true},
        {"10.1.2.0/32", true},    {"10.1.2.0/33", false},  {"10.1.2.0/", false},
        {"10.1.2.0/024", false},  {"10.1.2.0/2a", false},  {"-j DROP", false},
        {"10.1.2.0/24/8", false}, {"host.example", false}, {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAllowedAddress(c.text), c.allowed) << '"' << c.text << '"';
    }
}

// ConvertL2tpNs writes its result back into the same field. One record serves all three steps,
// which works because SET_TEXT zeroes the whole field before copying, so no tail of a longer
// earlier text remains.
TEST(AddressChecks, ServerAddressBecomesADottedQuad) {
    LogCapture log;
    NetworkSettingsRecord record{};
    SET_TEXT(record, serverAddress, "10.9.0.1");
    EXPECT_TRUE(ConvertL2tpNs(record));
    EXPECT_STREQ(record.serverAddress, "10.9.0.1");

    // The hosts file names localhost.
    SET_TEXT(record, serverAddress, "localhost");
    EXPECT_TRUE(ConvertL2tpNs(record));
    EXPECT_STREQ(record.serverAddress, "127.0.0.1");
    // The address comes back in network byte order, hence the htonl around the loopback constant.
    EXPECT_EQ(ResolveHostAddress("localhost"), htonl(INADDR_LOOPBACK));

    SET_TEXT(record, serverAddress, "");
    EXPECT_FALSE(ConvertL2tpNs(record));
    EXPECT_STREQ(record.serverAddress, "");
    // The whole log is compared, so the two conversions that succeeded must have left no line of
    // their own.
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"[E] ConvertL2tpNs. Invalid VPN server address"}));
    EXPECT_EQ(ResolveHostAddress(""), INADDR_NONE);
}

}  // namespace
