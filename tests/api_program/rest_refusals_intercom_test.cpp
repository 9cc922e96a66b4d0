// A refusal a client can act on: a member missing or of another JSON type is a 400, never dropped
// nor a 500, and every refusal, Quenta's own or the intercom's, names the REST key the client
// sent. Quenta beside the real intercom, curl as the client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

std::string Display(const std::string& members) {
    return R"({"welcome_display":0,"lang":"en","admin_password":"****",)" + members + "}";
}

std::string Webrtc(const std::string& user) {
    return R"({"stun_address":"stun.example.org:3478","stun_username":")" + user +
           R"(","stun_password":"pw"})";
}

struct Refusal {
    const char* name;
    const char* method;
    std::string path;
    std::string body;
    const char* named;  // a part of the answer
};

class RestRefusalsIntercomTest : public IntercomQuentaTest {
protected:
    RestRefusalsIntercomTest() : IntercomQuentaTest("rref") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        seen_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"settings/#", "aliases/#", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(seen_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
        ASSERT_TRUE(
            WaitUntil([&] { return Curl("GET", "/v1/main_network", "").status == 200; }, 10000));
    }

    // Each answered 400 naming the key, and nothing sent on for it.
    void Run(const std::vector<Refusal>& refusals) {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            const size_t mark = seen_->Messages().size();
            const Reply reply = Curl(r.method, r.path, r.body);
            EXPECT_EQ(400, reply.status) << r.body << "\n" << reply.body;
            EXPECT_TRUE(Has(reply.body, r.named)) << reply.body;
            ASSERT_TRUE(seen_->Settle(broker_));
            const std::vector<TestMessage> all = seen_->Messages();
            for (size_t i = mark; i < all.size(); ++i) {
                const std::string& topic = all[i].topic;
                if (topic.size() > 4 && topic.compare(topic.size() - 4, 4, "/set") == 0) {
                    ADD_FAILURE() << "published " << topic << " " << all[i].payload;
                }
            }
        }
    }

    std::unique_ptr<TestSubscriber> seen_;
};

TEST_F(RestRefusalsIntercomTest, MissingAndWrongTypedMembersAre400NamingTheirKey) {
    Run({
        {"display without its members", "PATCH", "/v1/settings/display", R"({"welcome_display":0})",
         "'lang'"},
        {"display language as a number", "PATCH", "/v1/settings/display",
         R"({"welcome_display":0,"lang":1,"admin_password":"****","text":"x"})", "'lang'"},
        {"display mode as text", "PATCH", "/v1/settings/display",
         R"({"welcome_display":"0","lang":"en","admin_password":"****","text":"x"})",
         "'welcome_display'"},
        {"display symbol timeout as text", "PATCH", "/v1/settings/display",
         Display(R"("text":"x","changeSymbolTimeout":"5")"), "'changeSymbolTimeout'"},
        {"webrtc without its password", "PATCH", "/v1/settings/webrtc",
         R"({"stun_address":"stun.example.org:3478","stun_username":"u"})", "'stun_password'"},
        {"apartment SIP number as a number", "POST", "/v1/apartments",
         R"({"id":"12","sip_number":1003,"call_type":"sip"})", "'sip_number'"},
        {"apartment call type as a number", "POST", "/v1/apartments",
         R"({"id":"12","sip_number":"1003","call_type":1})", "'call_type'"},
        {"main network with a JSON body", "PATCH", "/v1/main_network", R"({"MTU":1400})",
         "query expected"},
    });
    EXPECT_EQ(404, Curl("GET", "/v1/apartments/12", "").status);
}

TEST_F(RestRefusalsIntercomTest, RefusedValuesNameTheKeyTheClientSent) {
    Run({
        // The intercom's rules refuse these: its members are stunUsername and displayMessage.
        {"webrtc user of 32", "PATCH", "/v1/settings/webrtc", Webrtc(std::string(32, 's')),
         "'stun_username'"},
        {"ticker text of 101", "PATCH", "/v1/settings/display",
         R"({"welcome_display":1,"lang":"en","admin_password":"****","text":")" +
             std::string(101, 't') + "\"}",
         "'text'"},
        {"main network MTU of 1501", "PATCH", "/v1/main_network?MTU=1501", "", "'MTU'"},
        {"main network VPN user of 64", "PATCH", "/v1/main_network?VPNUser=" + std::string(64, 'u'),
         "", "'VPNUser'"},
        {"SIP text form cycle of 86400", "PATCH", "/v1/sip?RegCycleInterval=86400", "",
         "'RegCycleInterval'"},
    });
}

// The broker goes away as it does for its restart after a syslog change: a change
// answered 503 and a read answered 500 say why and when to try again.
TEST_F(RestRefusalsIntercomTest, AnswersWhileTheBrokerIsAwaySaySoWithRetryAfter) {
    broker_.Stop();
    for (const auto& [method, path, body, status] :
         {std::make_tuple("PATCH", "/v1/settings/webrtc", Webrtc("u"), 503),
          std::make_tuple("GET", "/v1/settings/account", std::string(), 500)}) {
        SCOPED_TRACE(path);
        Reply reply;
        EXPECT_TRUE(WaitUntil(
            [&] {
                reply = Curl(method, path, body);
                return reply.status == status;
            },
            30000))
            << reply.status << " " << reply.body;
        EXPECT_TRUE(Has(reply.headers, "Retry-After: 8\r\n")) << reply.headers;
        EXPECT_TRUE(Has(reply.body, "no broker connection")) << reply.body;
    }
}

}  // namespace
