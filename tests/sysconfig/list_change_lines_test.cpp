// The route checks and the change lines of the route and VLAN handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/RouteList.h"
#include "storage/VLanList.h"
#include "sysconfig/RouteListHandler.h"
#include "sysconfig/VLanListHandler.h"
#include "tests/support/LogCapture.h"

namespace {

using Lines = std::vector<std::string>;

// Fills the caller's route in place and returns its address, so the pointer is good only as long
// as that object lives. The metric defaults to 100 for tests that look only at the address and
// interface fields.
RouteItem* MakeRoute(RouteItem& route, const char* subnet, const char* netmask, const char* gateway,
                     const char* iface, unsigned metric = 100) {
    // The text fields are reached through pointers this helper never sets, so a
    // default-constructed RouteItem has to bring them along.
    route.subnet->SetValue(subnet);
    route.netmask->SetValue(netmask);
    route.gateway->SetValue(gateway);
    route.iface->SetValue(iface);
    route.metric->value = metric;
    return &route;
}

// Each refused row spoils one field of an otherwise accepted route, so a failure points to a
// single rule. Besides plain eth0, the table expects a suffix from 1 to 4094 without leading
// zeros: eth0.4094 passes, while eth0.4095, eth0.0 and eth0.010 do not.
TEST(RouteChecks, OnlyDottedQuadsAndEthernetInterfacesMakeACommand) {
    struct Case {
        const char* subnet;
        const char* netmask;
        const char* gateway;
        const char* iface;
        bool valid;
    } cases[] = {
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0", true},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.1", true},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.4094", true},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.4095", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.0", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.010", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0.10a", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth1", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0 -host", false},
        {"10.1.0.0", "255.255.0.0", "192.168.1.1", "", false},
        {"10.1.0", "255.255.0.0", "192.168.1.1", "eth0", false},
        {"10.1.0.0", "255.255.0.256", "192.168.1.1", "eth0", false},
        {"10.1.0.0", "255.255.0.0", "", "eth0", false},
        {"default", "255.255.0.0", "192.168.1.1", "eth0", false},
        {"10.1.0.0", "255.255.0.0", "-192.168.1.1", "eth0", false},
    };
    for (const Case& c : cases) {
        // A fresh route per row keeps values of the previous row out of the check.
        RouteItem route;
        MakeRoute(route, c.subnet, c.netmask, c.gateway, c.iface);
        // EXPECT_EQ alone would print two booleans; the streamed fields tell which row failed, and
        // the loop goes on to the next.
        EXPECT_EQ(RouteListHandler::IsValidRoute(route), c.valid)
            << c.subnet << " " << c.netmask << " " << c.gateway << " " << c.iface;
    }
}

// The two pointers select the kind of line: a null old side gives only new values, a null new side
// only old ones, and with both set just the differing fields appear, each with both values.
TEST(ChangeLines, RoutesLogEveryFieldOnAddAndDeleteAndOnlyChangesOnUpdate) {
    LogCapture log;
    RouteItem a;
    RouteItem b;
    MakeRoute(a, "10.1.0.0", "255.255.0.0", "192.168.1.1", "eth0", 100);
    // Gateway and subnet equal those of the first route, so the update must yield three lines:
    // iface, metric and netmask.
    MakeRoute(b, "10.1.0.0", "255.255.255.0", "192.168.1.1", "eth0.5", 7);
    LogRouteChange("Add route", nullptr, &a);
    LogRouteChange("Update route", &a, &b);
    LogRouteChange("Delete route", &b, nullptr);
    // Comparing the whole vector also checks the order and that no extra line appears. The netmask
    // update entry is two adjacent literals joined into one string, so a comma between them would
    // break the list.
    EXPECT_EQ(log.Lines(),
              (Lines{"[I] Add route, field: gateway, new value:192.168.1.1",
                     "[I] Add route, field: iface, new value:eth0",
                     "[I] Add route, field: metric, new value:100",
                     "[I] Add route, field: netmask, new value:255.255.0.0",
                     "[I] Add route, field: subnet, new value:10.1.0.0",
                     "[I] Update route, field: iface, old value:eth0, new value:eth0.5",
                     "[I] Update route, field: metric, old value:100, new value:7",
                     "[I] Update route, field: netmask, old value:255.255.0.0, new "
                     "value:255.255.255.0",
                     "[I] Delete route, field: gateway, old value:192.168.1.1",
                     "[I] Delete route, field: iface, old value:eth0.5",
                     "[I] Delete route, field: metric, old value:7",
                     "[I] Delete route, field: netmask, old value:255.255.255.0",
                     "[I] Delete route, field: subnet, old value:10.1.0.0"}));
}

// The expected order puts mtu after netmask and before number, so it is not alphabetical, and
// sorting the fields would fail here.
TEST(ChangeLines, VlansLogTheirFieldsInTheirOrderWithTheFlagAsWord) {
    LogCapture log;
    VLanInterfaceModel a(10, false, "10.10.0.2", "10.10.0.255", "255.255.255.0", 1500);
    // Only the flag and the mtu differ from the first item, which leaves two update lines.
    VLanInterfaceModel b(10, true, "10.10.0.2", "10.10.0.255", "255.255.255.0", 1400);
    LogVlanChange("Add vlan", nullptr, &a);
    LogVlanChange("Update vlan", &a, &b);
    LogVlanChange("Delete vlan", &b, nullptr);
    EXPECT_EQ(log.Lines(),
              (Lines{"[I] Add vlan, field: broadcast, new value:10.10.0.255",
                     "[I] Add vlan, field: dhcpEnabled, new value:false",
                     "[I] Add vlan, field: ip, new value:10.10.0.2",
                     "[I] Add vlan, field: netmask, new value:255.255.255.0",
                     "[I] Add vlan, field: mtu, new value:1500",
                     "[I] Add vlan, field: number, new value:10",
                     "[I] Update vlan, field: dhcpEnabled, old value:false, new value:true",
                     "[I] Update vlan, field: mtu, old value:1500, new value:1400",
                     "[I] Delete vlan, field: broadcast, old value:10.10.0.255",
                     "[I] Delete vlan, field: dhcpEnabled, old value:true",
                     "[I] Delete vlan, field: ip, old value:10.10.0.2",
                     "[I] Delete vlan, field: netmask, old value:255.255.255.0",
                     "[I] Delete vlan, field: mtu, old value:1400",
                     "[I] Delete vlan, field: number, old value:10"}));
}

TEST(VlanConfig, TheItemBecomesAZeroedInterfaceConfigWithoutGateway) {
    // 70000 does not fit into 16 bits, which makes the narrowing of the mtu visible.
    VLanInterfaceModel vlan(4094, true, "10.10.0.2", "10.10.0.255", "255.255.255.0", 70000);
    InterfaceConfig config = VLanListHandler::ConfigOf(vlan);
    EXPECT_EQ(config.dhcpEnabled, 1);
    int32_t number;
    // Copying the bytes into a local needs no alignment of the field, and EXPECT_EQ, which takes
    // its arguments by reference, then binds to the local.
    memcpy(&number, &config.number, sizeof number);
    EXPECT_EQ(number, 4094);
    EXPECT_STREQ(config.ip, "10.10.0.2");
    EXPECT_STREQ(config.broadcast, "10.10.0.255");
    EXPECT_STREQ(config.netmask, "255.255.255.0");
    // The model is given no gateway, so this field must read as empty text.
    EXPECT_STREQ(config.gateway, "");
    uint16_t mtu;
    memcpy(&mtu, &config.mtu, sizeof mtu);
    // The conversion keeps the low 16 bits, 70000 - 65536 = 4464, and does not clamp to 65535.
    EXPECT_EQ(mtu, static_cast<uint16_t>(70000));
}

}  // namespace
