// Each block route is registered with the sections its block changes: the route takes their turns
// by them. Driven through the router with a body that changes every one of its sections, a block
// publishes exactly the set topics of the sections it is registered with, no other.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/handlers/ApiController.h"
#include "api/server/ApiRouter.h"
#include "api/server/HttpListener.h"
#include "common/runtime/MqttConnection.h"
#include "tests/api_handlers/ControllerOnBroker.h"
#include "tests/api_handlers/DefaultSections.h"
#include "tests/support/MqttWait.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/SectionEchoPeer.h"
#include "tests/support/TestBroker.h"

namespace {

const char kUsers[] = R"([{"name":"api","password":"****","role":40,"rights":0}])";

// A body for each block route that differs from the intercom's defaults in every section the
// block changes. A block route registered later needs its row here.
const std::map<std::string, std::string> kChangingBodies = {
    {"/settings/face_detection", ""},  // the cached form with another address, made below
    {"/settings/wiegand", R"({"type":34,"mute_notifications":true})"},
    {"/settings/nfc_reader", R"({"period_reading_ms":1500,"disable_sl3":true,"code_length":9,)"
                             R"("reverse_data_order":true,"find_direct_and_reverse_orders":true})"},
    {"/settings/ble", R"({"triggered_rssi":5})"},
    {"/settings/display",
     R"({"welcome_display":0,"lang":"en","admin_password":"****","text":"Hi there"})"},
    {"/settings/ntp", R"({"address":"pool.example.org"})"},
    {"/settings/dtmf", R"({"internal_dtmf_enabled":true,"code1":"5"})"},
    {"/settings/call", R"({"dial_out_time":77,"max_call_time":88})"},
    {"/settings/incoming_call", R"({"enable_proxy_to_analog":true,"own_number":"12"})"},
    {"/settings/syslog", R"({"address":"10.0.0.9","protocol":"udp"})"},
    {"/settings/ftp/image",
     R"({"address":"h","dir":"d","user":"u","password":"p","events":[100]})"},
    {"/settings/ftp/update",
     R"({"address":"h","dir":"d","filename":"f","user":"u","password":"p"})"},
    {"/settings/ftp/backup",
     R"({"address":"h","user":"u","password":"p","dir":"d","recurrence_mode":1,"mon":true,)"
     R"("tue":false,"wed":false,"thu":false,"fri":false,"sat":false,"sun":true,"hours":1,)"
     R"("minutes":2,"day_of_month":3})"},
    {"/settings/disable_notifications", R"({"relays":[1,2]})"},
    {"/settings/webrtc", R"({"stun_address":"s","stun_username":"u","stun_password":"p"})"},
};

class BlockSectionsTest : public api_handlers_test::ControllerOnBroker {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(
            StartController({"settings/#", TestSubscriber::kSettleTopic}, "api:pw\n"));
        Deliver("users/list", kUsers);
        for (const auto& [topic, section] : api_handlers_test::DefaultSections()) {
            Deliver(topic, section);
        }
        // The sections the table gives no defaults of, as the intercom might hold them.
        ApiCommonSettings common;
        common.dtmfCodeLen = 1;
        common.logBufSize = 256;
        common.ringingDurationMaxSecs = 120;
        common.callDurationMaxSecs = 120;
        common.valid = true;
        Deliver("settings/common/get", common.ToMqttJson());
        ApiTimeSettings time;
        time.valid = true;
        time.ntpPool = "pool.ntp.org";
        Deliver("settings/time/get", time.ToMqttJson());
        ASSERT_NO_FATAL_FAILURE(StartEcho());
    }

    void Deliver(const std::string& topic, const std::string& payload) {
        controller_->Settings().OnMessage(topic.c_str(), payload.c_str(),
                                          static_cast<int>(payload.size()));
    }

    HttpResponse Call(const std::string& method, const std::string& path, const std::string& body) {
        HttpRequest request;
        request.method = method;
        request.path = "/v1" + path;
        request.body = body;
        request.authorization = MakeBasicAuthToken("api", "pw");
        return router_->HandleRequest(request);
    }

    // The set topics the controller published since the last call, once all of it arrived.
    std::set<std::string> SetTopicsSent() {
        EXPECT_TRUE(test_support::SettleThrough(*connection_, *sent_));
        const std::vector<TestMessage> all = sent_->Messages();
        std::set<std::string> topics;
        for (size_t i = seen_; i < all.size(); ++i) {
            const std::string& topic = all[i].topic;
            if (topic.size() > 4 && topic.compare(topic.size() - 4, 4, "/set") == 0) {
                topics.insert(topic);
            }
        }
        seen_ = all.size();
        return topics;
    }

    size_t seen_ = 0;
};

TEST_F(BlockSectionsTest, EachBlockPublishesExactlyTheSectionsItIsRegisteredWith) {
    const ApiController::BlockRegistrations& blocks = controller_->RegisteredBlocks();
    std::set<std::string> registered;
    for (const auto& [path, sections] : blocks) {
        registered.insert(path);
    }
    std::set<std::string> bodied;
    for (const auto& [path, body] : kChangingBodies) {
        bodied.insert(path);
    }
    EXPECT_EQ(bodied, registered);

    SetTopicsSent();
    for (const auto& [path, sections] : blocks) {
        SCOPED_TRACE(path);
        const auto found = kChangingBodies.find(path);
        ASSERT_NE(kChangingBodies.end(), found);
        std::string body = found->second;
        if (body.empty()) {
            body = Call("GET", path, "").BodyText();
            const std::string address = R"("address":")";
            const size_t at = body.find(address);
            ASSERT_NE(std::string::npos, at) << body;
            body.insert(at + address.size(), "10.0.0.8");
        }
        ASSERT_FALSE(sections.empty());
        std::set<std::string> expected;
        for (const TopicId topic : SetTopicsOf(sections)) {
            expected.insert(Topic(topic));
        }
        const HttpResponse response = Call("PATCH", path, body);
        EXPECT_EQ(204, response.status) << response.BodyText();
        EXPECT_EQ(expected, SetTopicsSent());
    }
}

// A route that changes several sections in order holds all their turns from the start: while
// another change holds any one of them, it is answered busy at once and sends nothing.
TEST_F(BlockSectionsTest, AnOrderedRouteIsAnsweredBusyWhileAnyOfItsSectionsIsHeld) {
    const struct {
        const char* path;
        std::vector<Section> sections;
    } routes[] = {
        {"/settings/video", {Section::kVideo, Section::kMotionDetection}},
        {"/settings/audio/sip", {Section::kAudioApp, Section::kSystemAudio}},
        {"/settings/audio/analog", {Section::kAudioApp, Section::kSystemAudio}},
        {"/settings/ftp/image", {Section::kPhotoEventsFtp, Section::kPhotoEvents}},
    };
    SetTopicsSent();
    for (const auto& route : routes) {
        for (const Section held : route.sections) {
            SCOPED_TRACE(std::string(route.path) + " " + Topic(SetTopicOf(held)));
            std::promise<void> taken;
            std::promise<void> done;
            std::thread holder([&] {
                const SectionTurns::Hold turn = controller_->Settings().TakeSections({held});
                taken.set_value();
                done.get_future().wait();
            });
            taken.get_future().wait();
            const HttpResponse response =
                Call("PATCH", route.path,
                     kChangingBodies.count(route.path) != 0 ? kChangingBodies.at(route.path)
                                                            : R"({"min_rect_size":40})");
            done.set_value();
            holder.join();
            EXPECT_EQ(503, response.status) << response.BodyText();
            EXPECT_EQ("3", response.headers.count("Retry-After") != 0
                               ? response.headers.at("Retry-After")
                               : "");
            EXPECT_TRUE(SetTopicsSent().empty());
        }
    }
}

// The rows name each section's own topic: no two sections share one.
TEST(SectionRowsTest, EverySectionHasASetTopicOfItsOwn) {
    std::set<TopicId> topics;
    for (size_t i = 0; i < static_cast<size_t>(Section::kCount); ++i) {
        const TopicId topic = SetTopicOf(static_cast<Section>(i));
        const std::string text = Topic(topic);
        EXPECT_EQ("settings/", text.substr(0, 9)) << text;
        EXPECT_EQ("/set", text.substr(text.size() - 4)) << text;
        EXPECT_TRUE(topics.insert(topic).second) << text;
    }
}

}  // namespace
