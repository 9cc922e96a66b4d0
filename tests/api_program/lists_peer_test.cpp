// Quenta's apartment-range, VLAN and route listings against a scripted intercom and configuration
// program on a real broker, for the list walks the real ones do not cut on demand: pages that stop
// coming, pages that end short of the total, and lists longer than the walk's page cap.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "storage/FactoryDefaults.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace quenta_test;
using namespace std::chrono_literals;
using client_test::BrokerPeer;

const char kInternalError[] = R"({"error":{"message":"Internal error","code":8}})";

// One list as its owner pages it out: `size` items, of which those before `answered` come; a
// page past them comes empty, or not at all when silent. The total counts every item.
class ScriptedList {
public:
    ScriptedList(TopicId reply, std::string (*item)(size_t)) : reply_(reply), item_(item) {}

    void Set(size_t size, size_t answered, bool silent) {
        std::lock_guard<std::mutex> guard(lock_);
        size_ = size;
        answered_ = answered;
        silent_ = silent;
    }
    void Answer(BrokerPeer& peer, const std::string& payload) {
        rapidjson::Document request;
        request.Parse(payload.c_str());
        auto member = [&](const char* name, size_t fallback) -> size_t {
            return request.IsObject() && request.HasMember(name) && request[name].IsUint()
                       ? request[name].GetUint()
                       : fallback;
        };
        const size_t offset = member("offset", 0);
        const size_t count = member("count", 10);
        std::lock_guard<std::mutex> guard(lock_);
        if (silent_ && offset >= answered_ && offset < size_) {
            return;
        }
        std::string list;
        for (size_t i = offset; i < size_ && i < offset + count && i < answered_; ++i) {
            list += (list.empty() ? "" : ",") + item_(i);
        }
        peer.Publish(reply_, R"({"total":)" + std::to_string(size_) + R"(,"list":[)" + list + "]}");
    }

private:
    TopicId reply_;
    std::string (*item_)(size_t);
    std::mutex lock_;
    size_t size_ = 0;
    size_t answered_ = 0;
    bool silent_ = false;
};

std::string RangeItem(size_t i) {
    return R"({"house":"1","adr":"","start":)" + std::to_string(i * 10 + 1) + R"(,"end":)" +
           std::to_string(i * 10 + 10) + R"(,"call":"","os":1,"ct":0})";
}

std::string VlanItem(size_t i) {
    return R"({"number":)" + std::to_string(i + 2) +
           R"(,"dhcpEnabled":true,"ip":"","broadcast":"","netmask":"","mtu":1500})";
}

std::string RouteItem(size_t i) {
    return R"({"gateway":"10.0.0.1","subnet":"10.)" + std::to_string(i / 250 + 1) + "." +
           std::to_string(i % 250) + R"(.0","netmask":"255.255.255.0","metric":1,"iface":"eth0"})";
}

class ListsPeerTest : public QuentaOnBrokerTest {
protected:
    ListsPeerTest() : QuentaOnBrokerTest("lpt") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrepareRoot("api:pw\n"));
        peer_.SetScript(
            [this](BrokerPeer& peer, const std::string& topic, const std::string& payload) {
                if (topic == Topic(TOPIC_APART_RANGES_LIST_RETRIEVE)) {
                    ranges_.Answer(peer, payload);
                } else if (topic == Topic(TOPIC_VLAN_LIST_RETRIEVE)) {
                    vlans_.Answer(peer, payload);
                } else if (topic == Topic(TOPIC_ROUTE_LIST_RETRIEVE)) {
                    routes_.Answer(peer, payload);
                }
            });
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
        ASSERT_TRUE(
            broker_.Publish("users/list", R"([{"name":"api","role":40,"rights":0}])", true));
        ASSERT_EQ(1, SetSystemReady(true));
        StartQuenta();
        ASSERT_TRUE(WaitUntil([&] { return AcceptsConnections(httpPort_); }, kServingWithin))
            << program_.Output();
        // The list lets "api" in once Quenta has it.
        ASSERT_TRUE(WaitUntil([&] { return Request("GET", "/v1/vlans").status == 200; }, 60s))
            << program_.Output();
    }
    void TearDown() override {
        EndQuenta();
        peer_.SetScript(nullptr);
        QuentaOnBrokerTest::TearDown();
    }

    CurlReply Request(const std::string& method, const std::string& path,
                      const std::string& body = "") {
        return Curl(root_.Path(), httpPort_, method, path, body, "api", "pw", 60);
    }

    ScriptedList ranges_{TOPIC_APART_RANGES_LIST, RangeItem};
    ScriptedList vlans_{TOPIC_VLAN_LIST, VlanItem};
    ScriptedList routes_{TOPIC_ROUTE_LIST, RouteItem};
    BrokerPeer peer_{
        {TOPIC_APART_RANGES_LIST_RETRIEVE, TOPIC_VLAN_LIST_RETRIEVE, TOPIC_ROUTE_LIST_RETRIEVE}};
};

// A listing is the whole list or the route's error: a walk that stops short of the total (a page
// that ends it early, a page that never comes, the page cap) answers 500, never a 200 with what
// came so far; nor is an item missing from such a walk "not found".
TEST_F(ListsPeerTest, ListingsThatStopPartWayAnswer500) {
    struct Listing {
        const char* path;
        ScriptedList* list;
        size_t size;       // several pages
        size_t capped;     // more than the walk's page cap holds
        const char* item;  // what each listed item shows
        std::string error;
        TopicId retrieve;
        size_t page;  // items asked for at once
    };
    const std::vector<Listing> listings = {
        {"/v1/apart_ranges", &ranges_, 25, 1020, R"("house":)", kInternalError,
         TOPIC_APART_RANGES_LIST_RETRIEVE, 10},
        {"/v1/vlans", &vlans_, 250, 1200, R"("number":)", "", TOPIC_VLAN_LIST_RETRIEVE, 100},
        {"/v1/routes", &routes_, 250, 1200, R"("subnet":)", "", TOPIC_ROUTE_LIST_RETRIEVE, 100},
    };
    for (const Listing& listing : listings) {
        SCOPED_TRACE(listing.path);
        listing.list->Set(listing.size, listing.size, false);
        const size_t asked = peer_.On(listing.retrieve).size();
        const CurlReply whole = Request("GET", listing.path);
        EXPECT_EQ(200, whole.status);
        EXPECT_EQ(static_cast<int>(listing.size), CountOf(whole.body, listing.item));
        // One page after the other, each request as the owner reads it.
        const std::vector<std::string> pages = peer_.On(listing.retrieve);
        ASSERT_EQ(asked + (listing.size + listing.page - 1) / listing.page, pages.size());
        for (size_t i = asked; i < pages.size(); ++i) {
            EXPECT_EQ(R"({"offset":)" + std::to_string((i - asked) * listing.page) +
                          R"(,"count":)" + std::to_string(listing.page) + "}",
                      pages[i]);
        }

        listing.list->Set(listing.size, listing.size - 5, false);
        const CurlReply cut = Request("GET", listing.path);
        EXPECT_EQ(500, cut.status);
        EXPECT_EQ(listing.error, cut.body);

        listing.list->Set(listing.capped, listing.capped, false);
        const CurlReply capped = Request("GET", listing.path);
        EXPECT_EQ(500, capped.status);
        EXPECT_EQ(listing.error, capped.body);

        listing.list->Set(listing.size, listing.size - 5, true);
        const CurlReply silent = Request("GET", listing.path);
        EXPECT_EQ(500, silent.status);
        EXPECT_EQ(listing.error, silent.body);
    }
    // The items past the cut may be stored: neither shown nor deleted as missing.
    ranges_.Set(25, 20, false);
    EXPECT_EQ(500, Request("GET", "/v1/apart_ranges/1/start/241/end/250").status);
    EXPECT_EQ(500, Request("DELETE", "/v1/apart_ranges/1/start/241/end/250").status);
    vlans_.Set(250, 200, false);
    EXPECT_EQ(500, Request("DELETE", "/v1/vlans/250").status);
    routes_.Set(250, 200, false);
    EXPECT_EQ(500, Request("DELETE", "/v1/routes", R"({"subnet":"10.1.240.0"})").status);
    // A whole walk still tells a missing item as such.
    ranges_.Set(25, 25, false);
    EXPECT_EQ(404, Request("GET", "/v1/apart_ranges/1/start/999/end/1000").status);
    vlans_.Set(250, 250, false);
    EXPECT_EQ(404, Request("DELETE", "/v1/vlans/4000").status);
    EXPECT_TRUE(program_.Running());
}

}  // namespace
