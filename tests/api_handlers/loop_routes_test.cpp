// The routes the server runs on its loop thread, called on a thread marked as the loop's with the
// controller on a real broker where no program answers: each is answered, at once or when its
// verdict's time is up, and none of them asks for a wait there. A route that waits for a peer,
// run there by mistake, is caught.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/DeferredAnswer.h"
#include "api/server/HttpListener.h"
#include "api/server/LoopThread.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_handlers/ConcretePath.h"
#include "tests/api_handlers/DefaultSections.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0}])";

const char kLan[] =
    R"({"dhcpEnabled":true,"ip":"192.168.1.100","broadcast":"192.168.1.255",)"
    R"("netmask":"255.255.255.0","mtu":1500,"gateway":"192.168.1.1","primaryDNS":"8.8.8.8",)"
    R"("secondaryDNS":"8.8.4.4","vpnEnabled":false,"user":"vpn","password":"secret",)"
    R"("serverAddress":"","mppeEnabled":false,"lcpEchoInterval":5,"lcpEchoFailure":7,)"
    R"("firewallEnabled":false,"ipList":[]})";
const char kPassage[] =
    R"({"door_access":[1],"mon":true,"tue":true,"wed":true,"thu":true,"fri":true,"sat":true,)"
    R"("sun":true,"selectDate":false,"selectTime":false})";

// One call of a route that runs on the loop: a body that changes its section (null: the route's
// cached form read back, which changes nothing), then one that does not parse.
struct LoopCall {
    const char* method;
    const char* path;
    const char* body;
    ParamMap query;
};

const std::vector<LoopCall> kLoopCalls = {
    {"PATCH", "/settings/motion_detection", nullptr, {}},
    {"PATCH", "/settings/audio/webrtc", R"({"webrtc_mic_sensitivity":2})", {}},
    {"PATCH",
     "/settings/security/password_policy",
     R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":0})",
     {}},
    {"PATCH", "/settings/audio/notify_speaker_volume", R"({"notify_speaker_volume":7})", {}},
    {"PATCH",
     "/settings/audio/notify/end_conversation",
     R"({"enable_end_conversation_sound":false})",
     {}},
    {"PATCH", "/settings/audio/rtsp", R"({"codec":1})", {}},
    {"PATCH", "/sip", "", {{"RegTimeout", "7200"}}},
    {"PATCH", "/sip/separate", R"({"RegTimeout":7200})", {}},
    {"PATCH", "/main_network", "", {{"MTU", "1400"}}},
    {"PATCH", "/firewall", R"({"firewall_enabled":true,"white_list":["10.0.0.1"]})", {}},
    {"PATCH", "/ports", R"({"https_port":8443})", {}},
    {"PATCH", "/settings/osd", nullptr, {}},
    {"PATCH", "/settings/analog", nullptr, {}},
    {"POST", "/free_passage/start", kPassage, {}},
    {"POST", "/free_passage/stop", "", {}},
    // The cached reads: the body is not read.
    {"GET", "/settings/video", "", {}},
    {"GET", "/settings/motion_detection", "", {}},
    {"GET", "/settings/audio/system", "", {}},
    {"GET", "/settings/audio/sip", "", {}},
    {"GET", "/settings/audio/analog", "", {}},
    {"GET", "/settings/audio/webrtc", "", {}},
    {"GET", "/settings/audio/notify_speaker_volume", "", {}},
    {"GET", "/settings/audio/notify/end_conversation", "", {}},
    {"GET", "/settings/audio/rtsp", "", {}},
    {"GET", "/settings/security/password_policy", "", {}},
    {"GET", "/settings/face_detection", "", {}},
    {"GET", "/sip", "", {}},
    {"GET", "/main_network", "", {}},
    {"GET", "/firewall", "", {}},
    {"GET", "/ports", "", {}},
    {"GET", "/settings/ble", "", {}},
    {"GET", "/settings/osd", "", {}},
    {"GET", "/settings/analog", "", {}},
};

using api_handlers_test::Concrete;
using api_handlers_test::DefaultSections;

class LoopRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << "api:pw\n";
        connection_->Start("Quenta");
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
        controller_ = std::make_unique<ApiController>(router_, connection_);
        Deliver("users/list", kUsers);
        for (const auto& [topic, section] : DefaultSections()) {
            Deliver(topic, section);
        }
        Deliver("settings/lan/get", kLan);
    }
    void TearDown() override { controller_.reset(); }

    void Deliver(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }

    HttpRequest Make(const std::string& method, const std::string& path, const std::string& body,
                     const ParamMap& query = {}) const {
        HttpRequest request;
        request.method = method;
        request.path = "/v1" + path;
        request.body = body;
        request.query = query;
        request.authorization = MakeBasicAuthToken("api", "pw");
        request.answerLater = true;
        return request;
    }

    // The route run as the server's loop runs it; the waits it asked for there.
    uint64_t OnLoop(HttpRequest request, HttpResponse& response) {
        const uint64_t before = LoopThread::RefusedWaits();
        {
            const LoopThread::Scope loop;
            response = router_->HandleRequest(request);
        }
        return LoopThread::RefusedWaits() - before;
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> controller_;
};

TEST_F(LoopRoutesTest, EveryLoopRouteIsAnsweredWithoutAWaitOnTheLoop) {
    // Each route that runs on the loop has its row: a newly marked one is called here too.
    std::set<std::pair<std::string, std::string>> onLoop;
    for (const auto& [method, path] : controller_->RegisteredRoutes()) {
        if (method != "UPLOAD" && router_->RunsOnLoop(Make(method, Concrete(path), ""))) {
            onLoop.emplace(method, path);
        }
    }
    std::set<std::pair<std::string, std::string>> called;
    for (const LoopCall& call : kLoopCalls) {
        called.emplace(call.method, call.path);
    }
    EXPECT_EQ(called, onLoop);

    // Answers that come later are awaited off the loop, all together: nobody answers here, so
    // each waits out its verdict's time.
    std::vector<std::pair<std::string, std::shared_ptr<DeferredAnswer>>> later;
    for (const LoopCall& call : kLoopCalls) {
        std::string cached;
        if (call.body == nullptr) {
            HttpRequest get = Make("GET", call.path, "");
            const HttpResponse read = router_->HandleRequest(get);
            ASSERT_EQ(200, read.status) << call.path;
            cached = read.BodyText();
        }
        for (const std::string& body :
             {call.body != nullptr ? call.body : cached, std::string("{")}) {
            const std::string name = std::string(call.method) + " " + call.path + " " + body;
            SCOPED_TRACE(name);
            HttpResponse response;
            EXPECT_EQ(0u, OnLoop(Make(call.method, call.path, body, call.query), response));
            if (response.later) {
                later.emplace_back(name, response.later);
            } else {
                EXPECT_GE(response.status, 200);
            }
        }
    }
    EXPECT_FALSE(later.empty());
    for (auto& [name, answer] : later) {
        SCOPED_TRACE(name);
        const HttpResponse response = answer->Await();
        EXPECT_GE(response.status, 200);
    }
}

TEST_F(LoopRoutesTest, ARouteThatWaitsForAPeerIsCaughtOnTheLoop) {
    const struct {
        const char* method;
        const char* path;
        const char* body;
    } cases[] = {
        // The directory's, the system configuration program's and the ranges' answers.
        {"GET", "/rfids", ""},
        {"GET", "/vlans", ""},
        {"GET", "/apart_ranges", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_FALSE(router_->RunsOnLoop(Make(c.method, c.path, "")));
        const Clock::time_point start = Clock::now();
        HttpResponse response;
        EXPECT_GT(OnLoop(Make(c.method, c.path, c.body), response), 0u);
        if (response.later) {
            response = response.later->Await();
        }
        // Answered as after a time-out, without waiting one out on the loop.
        EXPECT_GE(response.status, 400);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(60));
    }
}

}  // namespace
