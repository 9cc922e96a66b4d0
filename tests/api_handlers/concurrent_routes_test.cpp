// Routes run on several threads at once, as the server's workers run them, against a keeper of the
// settings sections on a real broker: changes of different sections wait for their verdicts at the
// same time while the cache answers reads, changes of one section follow each other, and a request
// without an upload leaves alone the one under way.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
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

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0}])";
const char kLan[] =
    R"({"dhcpEnabled":true,"ip":"192.168.1.100","broadcast":"192.168.1.255",)"
    R"("netmask":"255.255.255.0","mtu":1500,"gateway":"192.168.1.1","primaryDNS":"8.8.8.8",)"
    R"("secondaryDNS":"8.8.4.4","vpnEnabled":false,"user":"vpn","password":"secret",)"
    R"("serverAddress":"","mppeEnabled":false,"lcpEchoInterval":5,"lcpEchoFailure":7,)"
    R"("firewallEnabled":false,"ipList":[]})";

// The intercom's part on the broker: a section change comes back as the section holding it, at
// once, after a pause, or once the test releases what it held; a picture upload is answered with
// the upload line.
class SectionKeeper : public MqttHandler {
public:
    SectionKeeper() {
        topics_.insert("settings/#");
        topics_.insert(Topic(TOPIC_IMAGE_UPLOAD));
        connection_.AddHandler(this);
    }
    ~SectionKeeper() override { connection_.RemoveHandler(this); }

    bool Start() {
        connection_.Start("SectionKeeper");
        return test_support::WaitSubscribed(connection_);
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void Pause(std::chrono::milliseconds pause) {
        std::lock_guard<std::mutex> lock(mutex_);
        pause_ = pause;
    }
    bool WaitHeld(size_t count, std::chrono::milliseconds within) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return held_.size() >= count; });
    }
    // Publishes what was held; later changes come back at once.
    void Release() {
        std::vector<std::pair<std::string, std::string>> held;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = false;
            held.swap(held_);
        }
        for (const auto& [topic, section] : held) {
            connection_.Publish(topic.c_str(), section.c_str(), 0);
        }
    }

    int OnMessage(const char* topic, const char* payload, int length) override {
        const std::string name = topic;
        const std::string text(payload, static_cast<size_t>(length > 0 ? length : 0));
        if (name == Topic(TOPIC_IMAGE_UPLOAD)) {
            const std::string line = R"({"p":0,"m":"Display image uploaded"})";
            connection_.Publish(Topic(TOPIC_DEVICE_ANSWERS), line.c_str(), 0);
            return 1;
        }
        const size_t settings = text.find(R"("settings":)");
        if (name.size() <= 4 || name.compare(name.size() - 4, 4, "/set") != 0 ||
            settings == std::string::npos) {
            return 0;
        }
        const size_t start = settings + std::strlen(R"("settings":)");
        const std::string section = text.substr(start, text.rfind('}') - start);
        const std::string getTopic = name.substr(0, name.size() - 4) + "/get";
        std::chrono::milliseconds pause{0};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (holding_) {
                held_.emplace_back(getTopic, section);
                changed_.notify_all();
                return 1;
            }
            pause = pause_;
        }
        std::this_thread::sleep_for(pause);
        connection_.Publish(getTopic.c_str(), section.c_str(), 0);
        return 1;
    }

private:
    MqttConnection connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    std::chrono::milliseconds pause_{0};
    std::vector<std::pair<std::string, std::string>> held_;
};

class ConcurrentRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        std::ofstream(root_.Make(ApiController::kPasswordFile)) << "api:pw\n";
        ASSERT_TRUE(keeper_.Start());
        controller_ = std::make_unique<ApiController>(router_, connection_);
        connection_->Start("Quenta");
        ASSERT_TRUE(test_support::WaitSubscribed(*connection_));
        Deliver("users/list", kUsers);
        Deliver("settings/lan/get", kLan);
    }
    void TearDown() override { controller_.reset(); }

    void Deliver(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }
    HttpResponse Call(const std::string& method, const std::string& path, const std::string& body,
                      const ParamMap& query = {}) {
        HttpRequest request;
        request.method = method;
        request.path = "/v1" + path;
        request.body = body;
        request.query = query;
        request.authorization = MakeBasicAuthToken("api", "pw");
        return router_->HandleRequest(request);
    }
    // The status of a call made on a thread of its own.
    std::future<int32_t> CallAside(const std::string& method, const std::string& path,
                                   const std::string& body, const ParamMap& query = {}) {
        return std::async(std::launch::async, [this, method, path, body, query] {
            return Call(method, path, body, query).status;
        });
    }
    std::string MainNetwork() { return Call("GET", "/main_network", "").BodyText(); }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    SectionKeeper keeper_;
    std::shared_ptr<HttpListener> server_ = std::make_shared<HttpListener>(0, "", "");
    std::shared_ptr<ApiRouter> router_ = std::make_shared<ApiRouter>(server_, "", "");
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<ApiController> controller_;
};

TEST_F(ConcurrentRoutesTest, ChangesOfDifferentSectionsWaitTogetherWhileReadsAnswerFromTheCache) {
    keeper_.Hold();
    std::future<int32_t> network = CallAside("PATCH", "/main_network", "", {{"MTU", "1400"}});
    std::future<int32_t> update = CallAside(
        "PATCH", "/settings/ftp/update",
        R"({"address":"127.0.0.1","dir":"/fw","filename":"fw.bin","user":"u","password":"p"})");
    // Each change went out while the other one waited for its verdict.
    ASSERT_TRUE(keeper_.WaitHeld(2, 60s));

    // The section under change still reads as the cache holds it, without waiting for the verdict.
    const Clock::time_point asked = Clock::now();
    const HttpResponse read = Call("GET", "/main_network", "");
    EXPECT_LT(Clock::now() - asked, 1s);
    EXPECT_EQ(200, read.status);
    EXPECT_NE(std::string::npos, read.BodyText().find("MTU=1500\n"));

    keeper_.Release();
    EXPECT_EQ(204, network.get());
    EXPECT_EQ(204, update.get());
    EXPECT_NE(std::string::npos, MainNetwork().find("MTU=1400\n"));
}

TEST_F(ConcurrentRoutesTest, ChangesOfOneSectionAtOnceBothStay) {
    // Each change comes back a while after it went out: long enough for the other to be asked.
    keeper_.Pause(150ms);
    std::future<int32_t> mtu = CallAside("PATCH", "/main_network", "", {{"MTU", "1400"}});
    std::future<int32_t> dns = CallAside("PATCH", "/main_network", "", {{"DNSServer1", "1.1.1.1"}});
    EXPECT_EQ(204, mtu.get());
    EXPECT_EQ(204, dns.get());
    // The later change was made on the section the earlier one left.
    const std::string text = MainNetwork();
    EXPECT_NE(std::string::npos, text.find("MTU=1400\n")) << text;
    EXPECT_NE(std::string::npos, text.find("DNSServer1=1.1.1.1\n")) << text;
}

// Changes of one section asked while an earlier one waits for its verdict take their places in
// line and leave their threads at once, as the server's workers do; once the verdict comes each
// is made in turn on the section the one before left, and answered by its own verdict.
TEST_F(ConcurrentRoutesTest, ChangesOfOneSectionWaitInLineWithoutTheirThreads) {
    keeper_.Hold();
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"MTU", "1400"},         {"DNSServer1", "1.1.1.1"}, {"DNSServer2", "9.9.9.9"},
        {"LCPEchoFailure", "3"}, {"VPNUser", "alice"},      {"MTU", "1380"}};
    std::vector<HttpResponse> answers;
    std::future<void> asked = std::async(std::launch::async, [&] {
        for (const auto& [name, value] : changes) {
            HttpRequest request;
            request.method = "PATCH";
            request.path = "/v1/main_network";
            request.query = {{name, value}};
            request.authorization = MakeBasicAuthToken("api", "pw");
            request.answerLater = true;
            answers.push_back(router_->HandleRequest(request));
        }
    });
    const bool inLine = asked.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(inLine) << "a change waited for the section's turn on its own thread";
    EXPECT_TRUE(keeper_.WaitHeld(1, 60s));
    keeper_.Release();
    asked.get();
    ASSERT_EQ(changes.size(), answers.size());
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(changes[i].first);
        ASSERT_NE(nullptr, answers[i].later);
        EXPECT_EQ(204, answers[i].later->Await().status);
    }
    const std::string text = MainNetwork();
    for (const char* kept : {"MTU=1380\n", "DNSServer1=1.1.1.1\n", "DNSServer2=9.9.9.9\n",
                             "LCPEchoFailure=3\n", "VPNUser=alice\n"}) {
        EXPECT_NE(std::string::npos, text.find(kept)) << kept << text;
    }
}

TEST_F(ConcurrentRoutesTest, APostWithoutAPictureLeavesTheUploadUnderWayAlone) {
    ASSERT_TRUE(controller_->OnImageChunk(kUploadFileStart, {}));
    ASSERT_TRUE(controller_->OnImageChunk(kUploadFileData, std::vector<uint8_t>(65078, 0x7f)));
    // Another client posts to the path without a picture: refused, and nothing of the upload goes.
    EXPECT_EQ(400, Call("POST", "/settings/image", "").status);

    HttpRequest upload;
    upload.method = "POST";
    upload.path = "/v1/settings/image";
    upload.uploadFilePath = root_.Path() + "/picture.bmp";
    upload.authorization = MakeBasicAuthToken("api", "pw");
    EXPECT_EQ(200, router_->HandleRequest(upload).status);
}

}  // namespace
