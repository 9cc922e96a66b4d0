// The Ethernet interface names the VLAN handler answers with, read in a namespace of the test's
// own that holds more "eth" interfaces than a 1024-byte answer would carry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sysconfig/VLanListHandler.h"
#include "tests/support/RequiredTools.h"
#include "tests/sysconfig/LanNamespace.h"

namespace {

using namespace sysconfig_test;

TEST(VlanInterfaces, EveryEthernetNameIsListedWhateverTheirNumber) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "network namespaces need root";
    }
    ASSERT_TRUE(test_support::HasTools({"ip"}));
    LanNamespace ns;
    ASSERT_TRUE(ns.Create());
    EXPECT_EQ(VLanListHandler::InterfacesText(), R"([{"name":"eth0"}])");
    std::string expected = R"([{"name":"eth0"})";
    for (int i = 1; i <= 60; ++i) {
        std::string name = "eth0x" + std::to_string(i);
        ASSERT_EQ(RunTool({kIpTool, "link", "add", name, "type", "veth", "peer", "name",
                           "p" + std::to_string(i)}),
                  0);
        expected += R"(,{"name":")" + name + "\"}";
    }
    expected += "]";
    std::string text = VLanListHandler::InterfacesText();
    EXPECT_GT(text.size(), 1023u);
    EXPECT_EQ(text, expected);
}

}  // namespace
