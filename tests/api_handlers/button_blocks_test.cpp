// A call button change whose new alias the directory does not take: the old alias is put back and
// the button is left as it was. A scripted intercom plays the directory on a real broker.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

struct Answer {
    std::string topic;
    std::string payload;
};

// Plays the intercom's directory: answers each request topic by its script, keeps the requests.
class DirectoryPeer : public MqttHandler {
public:
    using Script = std::function<std::vector<Answer>()>;
    // Kept like a request: a mark sent on the client's connection comes after all it sent.
    static constexpr const char* kMarkTopic = "test/mark";

    explicit DirectoryPeer(std::shared_ptr<MqttConnection> connection)
        : connection_(std::move(connection)) {
        for (const char* topic :
             {"aliases/add", "aliases/delete", "aliases/filter/alias", "aliases/settings/retrieve",
              "aliases/settings/update", "settings/common/set", kMarkTopic}) {
            topics_.insert(topic);
        }
        connection_->AddHandler(this);
    }
    ~DirectoryPeer() override { connection_->RemoveHandler(this); }

    void On(const std::string& topic, Script script) {
        std::lock_guard<std::mutex> lock(mutex_);
        scripts_[topic] = std::move(script);
    }
    int OnMessage(const char* topic, const char* payload, int length) override {
        Script script;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_[topic].emplace_back(payload, static_cast<size_t>(length));
            auto found = scripts_.find(topic);
            if (found != scripts_.end()) {
                script = found->second;
            }
        }
        if (script) {
            for (const Answer& answer : script()) {
                connection_->Publish(answer.topic.c_str(), answer.payload.c_str(), 0);
            }
        }
        return 0;
    }
    std::vector<std::string> Requests(const std::string& topic) {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_[topic];
    }

private:
    std::shared_ptr<MqttConnection> connection_;
    std::mutex mutex_;
    std::map<std::string, Script> scripts_;
    std::map<std::string, std::vector<std::string>> requests_;
};

// A change taken: its notice and the directory's verdict.
const std::vector<Answer> kTaken = {
    {"aliases/list/changed", R"({"origin":"AddAliases"})"},
    {"aliases/change/verdict",
     R"({"verdict":"taken","changed":1,"overLimit":0,"nonUnique":0,"leftOut":0})"}};

TEST(ButtonBlocksTest, AFailedAddPutsTheOldAliasBackAndLeavesTheButton) {
    ScratchRoot root;
    TestBroker broker;
    ASSERT_TRUE(broker.Start());
    BrokerPortEnv port(broker.Port());
    std::ofstream(root.Make(ApiController::kPasswordFile)) << "api:pw\n";

    auto peerConnection = std::make_shared<MqttConnection>();
    DirectoryPeer peer(peerConnection);
    // The directory holds the button's alias until it is deleted, and again once it is put back.
    std::atomic<bool> held{true};
    peer.On("aliases/filter/alias", [&held] {
        return std::vector<Answer>{
            {"aliases/list/filtered",
             held ? R"({"list":[{"k":"SOS","v":"911","ct":0,"uc":"","akc":"","os":7,"dtuc":0}]})"
                  : R"({"list":[]})"}};
    });
    peer.On("aliases/settings/retrieve", [] {
        return std::vector<Answer>{{"aliases/settings", "{}"}};
    });
    peer.On("aliases/delete", [&held] {
        held = false;
        return kTaken;
    });
    // The first add is never confirmed; the next ones are.
    std::atomic<int> adds{0};
    peer.On("aliases/add", [&adds, &held] {
        if (++adds == 1) {
            return std::vector<Answer>{};
        }
        held = true;
        return kTaken;
    });
    peerConnection->Start("ZorIntercomeV1");

    auto server = std::make_shared<HttpListener>(0, "", "");
    auto router = std::make_shared<ApiRouter>(server, "", "");
    auto connection = std::make_shared<MqttConnection>();
    auto controller = std::make_unique<ApiController>(router, connection);
    connection->Start("Quenta");
    ASSERT_TRUE(test_support::WaitSubscribed(*connection));
    ASSERT_TRUE(test_support::WaitSubscribed(*peerConnection));
    const std::string users = R"([{"name":"api","role":40,"rights":0}])";
    controller->Settings().OnMessage("users/list", users.c_str(), static_cast<int>(users.size()));

    HttpRequest request;
    request.method = "PATCH";
    request.path = "/v1/settings/sos";
    request.body = R"({"enabled":true,"dial_number":"912","call_type":"sip"})";
    request.authorization = MakeBasicAuthToken("api", "pw");
    HttpResponse response = router->HandleRequest(request);
    // The add went out and was never confirmed: it may still be made.
    EXPECT_EQ(504, response.status);

    ASSERT_EQ(1u, peer.Requests("aliases/delete").size());
    const std::vector<std::string> added = peer.Requests("aliases/add");
    ASSERT_EQ(2u, added.size());
    EXPECT_NE(std::string::npos, added[0].find("912")) << added[0];
    EXPECT_NE(std::string::npos, added[1].find(R"("k":"SOS")")) << added[1];
    EXPECT_NE(std::string::npos, added[1].find("911")) << added[1];
    ASSERT_EQ(0, connection->Publish(DirectoryPeer::kMarkTopic, "1", 0));
    ASSERT_TRUE(test_support::WaitUntil(
        [&] { return !peer.Requests(DirectoryPeer::kMarkTopic).empty(); }, 60000));
    EXPECT_TRUE(peer.Requests("settings/common/set").empty());
    EXPECT_TRUE(peer.Requests("aliases/settings/update").empty());
    controller.reset();
}

}  // namespace
