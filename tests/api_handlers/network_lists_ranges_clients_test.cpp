// The apartment ranges and network lists clients against scripted owners on a real broker: how a
// change is judged, the records' checks and forms, and the utility run with its stop request.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "api/clients/ApartmentsRangesClient.h"
#include "api/clients/NetworkListsClient.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace client_test;
using namespace std::chrono_literals;

// Drives the two clients against a peer that plays the owner of the lists, both sides talking
// through a broker started for the test. A client call publishes a request, the peer's handler
// answers, and the returned code shows how the client judged the answers. The peer also records
// the requests, so a test can check the exact JSON sent. The record tests need none of this and
// check parsing and formatting alone.
class OwnerPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is known only once the broker runs, and the connection must find it, so
        // BrokerPortEnv comes between the two starts.
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        ranges_ = std::make_unique<ApartmentsRangesClient>(
            connection_, ApartmentsRangesWaits{500, 800, 800, 800});
        lists_ =
            std::make_unique<NetworkListsClient>(connection_, NetworkListsWaits{500, 500, 800});
        connection_->Start("Quenta");
        ASSERT_TRUE(WaitConnected(*connection_));
        ASSERT_TRUE(peer_.Start());
    }
    void TearDown() override {
        // Destroys the clients first, while the connection, the peer and the broker they work with
        // still exist. Left to member order, peer_ would go before them.
        ranges_.reset();
        lists_.reset();
    }

    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApartmentsRangesClient> ranges_;
    std::unique_ptr<NetworkListsClient> lists_;
    BrokerPeer peer_{{TOPIC_APART_RANGES_ADD, TOPIC_VLAN_LIST_ADD, TOPIC_ROUTE_LIST_ADD,
                      TOPIC_VLAN_INTERFACES_LIST_RETRIEVE, TOPIC_TOOLS_NETWORKUTILITIES_REQUEST}};
};

TEST_F(OwnerPeerTest, RangeAddIsJudgedByTheNoticeAndTheRangeListsLastErrorLine) {
    struct Case {
        std::vector<std::string> logLines;
        bool notice;
        int32_t result;
    };
    // A notice alone gives 0, and a range error line turns the same notice into a refusal: 35 for
    // the existing range, 8 for the wrong one. With both lines in a row the later one wins, so the
    // result is 35 and not 8.
    const Case cases[] = {
        {{}, true, 0},
        {{"[E] ApartmentsRangesList::Add. already exists"}, true, 35},
        {{"[E] ApartmentsRangesList::Add. wrong range"}, true, 8},
        // Another matter's line says nothing about the range; the last range line decides.
        {{"[E] SipClient. registration failed"}, true, 0},
        {{"[E] ApartmentsRangesList::Add. wrong range",
          "[E] ApartmentsRangesList::Add. already exists"},
         true,
         35},
        // Without the intercom's notice or its error line: sent, and not confirmed.
        {{}, false, kChangeUnconfirmed},
    };
    ApiApartmentsRange range;
    range.house = "1";
    range.startNumber = 1;
    range.endNumber = 10;
    range.callNumber = "XXXXYYYY";
    range.doorAccess = {1};
    for (const Case& c : cases) {
        auto answering =
            peer_.Run([&c](BrokerPeer& peer, const std::string& topic, const std::string&) {
                if (topic != Topic(TOPIC_APART_RANGES_ADD)) {
                    return;
                }
                for (const std::string& line : c.logLines) {
                    peer.Publish(TOPIC_DEVICE_ANSWERS, line);
                }
                if (c.notice) {
                    peer.Publish(TOPIC_APART_RANGES_LIST_CHANGED, R"({"origin":"AddItems"})");
                }
            });
        EXPECT_EQ(ranges_->Add(range), c.result) << c.logLines.size() << " " << c.notice;
    }
    const std::vector<std::string> sent = peer_.On(TOPIC_APART_RANGES_ADD);
    ASSERT_FALSE(sent.empty());
    // The cases send the same range, so the first request stands for them all. Door access {1}
    // becomes os 1, and the address left unset goes out as an empty string.
    EXPECT_EQ(sent[0],
              R"([{"house":"1","adr":"","start":1,"end":10,"call":"XXXXYYYY","os":1,"ct":0}])");
}

// The two notices differ by one letter: AddItem for the VLAN is not taken as its confirmation and
// gives 8, AddItems for the route gives 0.
TEST_F(OwnerPeerTest, VlanAndRouteAddsNeedTheExactNoticeAndAKnownInterface) {
    std::atomic<bool> interfaces{true};
    auto answering = peer_.Run([&](BrokerPeer& peer, const std::string& topic, const std::string&) {
        if (topic == Topic(TOPIC_VLAN_INTERFACES_LIST_RETRIEVE) && interfaces) {
            peer.Publish(TOPIC_VLAN_INTERFACES_LIST, R"([{"name":"lo"},{"name":"eth0"}])");
        } else if (topic == Topic(TOPIC_VLAN_LIST_ADD)) {
            peer.Publish(TOPIC_VLAN_LIST_CHANGED, R"({"origin":"AddItem"})");
        } else if (topic == Topic(TOPIC_ROUTE_LIST_ADD)) {
            peer.Publish(TOPIC_ROUTE_LIST_CHANGED, R"({"origin":"AddItems"})");
        }
    });
    ApiVlan vlan;
    ASSERT_TRUE(vlan.FromRestJson(R"({"number":5,"dhcp_enabled":true,"mtu":1500})"));
    EXPECT_EQ(lists_->AddVlan(vlan, "api"), 8);
    ASSERT_TRUE(peer_.WaitFor(TOPIC_VLAN_LIST_ADD, 1));
    // The result 8 does not mean the request was held back: it did reach the owner. With DHCP on,
    // the addresses absent from the body go out as null.
    EXPECT_EQ(peer_.On(TOPIC_VLAN_LIST_ADD)[0],
              R"({"username":"api","interface":2,"settings":[{"number":5,"dhcpEnabled":true,)"
              R"("ip":null,"broadcast":null,"netmask":null,"mtu":1500}]})");

    ApiNetworkRoute route;
    ASSERT_TRUE(route.FromRestJson(R"({"gateway":"192.168.1.1","subnet":"10.1.0.0",)"
                                   R"("netmask":"255.255.0.0","metric":100,"iface":"eth0"})"));
    EXPECT_EQ(lists_->AddRoute(route, "api"), 0);
    // An interface missing from the answered list gives 38, and no answer to the list request
    // gives 8. Neither attempt publishes the route, which is why three calls leave one request.
    route.iface = "eth9";
    EXPECT_EQ(lists_->AddRoute(route, "api"), 38);
    interfaces = false;
    route.iface = "eth0";
    EXPECT_EQ(lists_->AddRoute(route, "api"), 8);
    EXPECT_EQ(peer_.On(TOPIC_ROUTE_LIST_ADD).size(), 1u);
}

TEST_F(OwnerPeerTest, UtilityRunCollectsItsPiecesAndALateEndPieceDoesNotEndTheNextRun) {
    std::atomic<int> runs{0};
    auto answering =
        peer_.Run([&](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
            if (topic != Topic(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST) ||
                payload.find("\"isStoped\":true") != std::string::npos) {
                return;
            }
            if (++runs == 1) {
                return;  // the first run stays silent past its limit
            }
            peer.Publish(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE,
                         R"({"message":"hop 1,\\n","utility":1,"isStoped":false})");
            std::this_thread::sleep_for(300ms);
            peer.Publish(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE,
                         R"({"message":"hop 2","utility":1,"isStoped":true})");
        });
    NetworkUtilityMessage request;
    ASSERT_TRUE(request.FromRestJson(R"({"address":"127.0.0.1","utility":1})"));
    std::string collected;
    // Running into the limit is not a failure: the call returns true with no text, and sends a
    // stop request, checked below as sent[1].
    EXPECT_TRUE(lists_->RunUtility(request.ToMqttJson(), collected, 300, "api"));
    EXPECT_EQ(collected, "");
    // The first run's end piece comes after its limit.
    peer_.Publish(TOPIC_TOOLS_NETWORKUTILITIES_RESPONSE,
                  R"({"message":"late","utility":0,"isStoped":true})");
    // Gives the late piece time to arrive before the second run starts, so the test shows it is
    // not taken for that run's end.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(lists_->RunUtility(request.ToMqttJson(), collected, 60000, "api"));
    // The comma becomes a space, the escaped \n a line break, and a piece that is not the last
    // gets one more, which makes the empty line.
    EXPECT_EQ(collected, "hop 1 \n\nhop 2");

    ASSERT_TRUE(peer_.WaitFor(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST, 4));
    const auto sent = peer_.On(TOPIC_TOOLS_NETWORKUTILITIES_REQUEST);
    EXPECT_EQ(sent[0], R"({"username":"api","interface":2,"settings":{"message":"127.0.0.1",)"
                       R"("utility":1,"isStoped":false}})");
    EXPECT_EQ(sent[1], R"({"username":"api","interface":2,"settings":{"message":"",)"
                       R"("utility":-1,"isStoped":true}})");
}

// The escaped text of utility 0 stays escaped while a doubled \n folds into one; three real breaks
// of utility 1 come down to two; utility 2 passes unchanged even with the last argument false.
TEST(NetworkRecords, UtilityTextFormatting) {
    EXPECT_EQ(FormatUtilityText("a\\n\\nb", 0, true), "a\\nb");
    EXPECT_EQ(FormatUtilityText("a\n\n\nb", 1, true), "a\n\nb");
    EXPECT_EQ(FormatUtilityText("1\\t10.0.0.1,2 ms", 1, false), "1\t10.0.0.1 2 ms\n");
    EXPECT_EQ(FormatUtilityText("a\\n,b", 2, false), "a\\n,b");
}

TEST(NetworkRecords, VlanBodies) {
    struct Case {
        const char* body;
        bool accepted;
    };
    // The MTU runs from 68 to 65535, with 67 and 65536 refused. A missing address is accepted with
    // DHCP off, while one that is present must be a valid string.
    const Case cases[] = {
        {R"({"number":5,"dhcp_enabled":true,"mtu":68})", true},
        {R"({"number":5,"dhcp_enabled":true,"mtu":65535})", true},
        {R"({"number":5,"dhcp_enabled":true,"mtu":67})", false},
        {R"({"number":5,"dhcp_enabled":true,"mtu":65536})", false},
        {R"({"number":-5,"dhcp_enabled":true,"mtu":1500})", false},
        {R"({"number":5,"dhcp_enabled":1,"mtu":1500})", false},
        {R"({"number":5,"dhcp_enabled":false,"ip":"10.0.0.2","mtu":1500})", true},
        {R"({"number":5,"dhcp_enabled":false,"ip":"10.0.0.256","broadcast":"10.0.0.255",)"
         R"("netmask":"255.255.255.0","mtu":1500})",
         false},
        // Every address present is checked even when another is missing.
        {R"({"number":5,"dhcp_enabled":false,"ip":"10.0.0.2","broadcast":"x","mtu":1500})", false},
        {R"({"number":5,"dhcp_enabled":false,"netmask":"garbage","mtu":1500})", false},
        {R"({"number":5,"dhcp_enabled":false,"ip":7,"mtu":1500})", false},
        {"x", false},
    };
    for (const Case& c : cases) {
        ApiVlan vlan;
        EXPECT_EQ(vlan.FromRestJson(c.body), c.accepted) << c.body;
    }
    ApiVlan vlan;
    ASSERT_TRUE(
        vlan.FromRestJson(R"({"number":5,"dhcp_enabled":false,"ip":"10.0.0.2","mtu":1500})"));
    // With DHCP off the missing addresses are sent as empty strings, not as the null used with
    // DHCP on.
    EXPECT_EQ(vlan.ToMqttJson(), R"({"number":5,"dhcpEnabled":false,"ip":"10.0.0.2",)"
                                 R"("broadcast":"","netmask":"","mtu":1500})");
}

}  // namespace
