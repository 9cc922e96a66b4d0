// The REST program whole, with the aliases client among its broker clients: garbage on every topic
// the client and the line and audio sections listen to leaves it serving, and beside the real
// intercom the handset line and application audio forms are read without a warning while broken
// line forms are each told.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/MessageSizeLimits.h"
#include "common/runtime/MqttConnection.h"
#include "common/system/SystemReady.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// The tests run Quenta as a separate process on a private broker and judge it by its log and its
// HTTP status. StartQuenta comes first, since it picks the port and shows that the subscriptions
// work. PublishAll then sends a batch closed by a broken ports form, and once the log shows that
// form's warning, the warnings of the batch can be counted.
const char kUkdWarning[] = "[W] error while parsing ukd settings";
const char kAudioAppWarning[] = "[W] app audio settings parse failed";
// A section that neither test touches: a broken form of it marks a point in Quenta's log.
const char kMarkTopic[] = "settings/ports/get";
const char kMarkWarning[] = "[W] ports settings parse failed";

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// The HTTP status of an unauthenticated GET, 0 when nothing answered.
int StatusOf(int port, const std::string& path) {
    // The body goes to /dev/null, so the pipe carries just the status code. The path stands inside
    // single quotes in a shell command and must hold none itself.
    const std::string command =
        "curl -s -m 60 -o /dev/null -w '%{http_code}' 'http://127.0.0.1:" + std::to_string(port) +
        path + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return 0;
    }
    char code[16] = {};
    // At most 15 bytes are read, which leaves room for the terminator: "401" gives n = 3 and a
    // zero at code[3]. Without a connection curl prints 000, which becomes 0.
    size_t n = fread(code, 1, sizeof code - 1, pipe);
    pclose(pipe);
    code[n] = '\0';
    return std::atoi(code);
}

std::string Write(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// The text with one change made to its parsed form.
std::string Edited(const std::string& text, const std::function<void(rapidjson::Document&)>& edit) {
    // Every call parses the text afresh, so edits made for one case never reach the next.
    rapidjson::Document document;
    document.Parse(text.c_str());
    EXPECT_FALSE(document.HasParseError()) << text;
    edit(document);
    return Write(document);
}

class QuentaDirectoryProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Quenta gets the same prefix through its own environment in StartQuenta. The process id
        // in it keeps test processes running side by side apart.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
        // The port is known only once the broker has started, hence the pointer filled here,
        // before the publisher connects.
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        publisher_->Start("Marlisk");
        ASSERT_TRUE(test_support::WaitSubscribed(*publisher_));
    }
    void TearDown() override {
        // Quenta goes first, so that it is no longer running when the ready state and the prefix
        // are taken back.
        quenta_.Kill();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }
    void StartQuenta() {
        ASSERT_EQ(1, SetSystemReady(true));
        httpPort_ = PickFreePort();
        quenta_.Start(root_.Root().Path() + "/quenta.log",
                      {{"PANEL_ROOT", root_.Root().Path()},
                       {"PANEL_SHM_PREFIX", shm_},
                       {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                       {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        // A 401 shows that the HTTP side is up and asks for credentials; until it listens,
        // StatusOf gives 0.
        ASSERT_TRUE(WaitUntil([&] { return StatusOf(httpPort_, "/v1/doors") == 401; }, 60000))
            << quenta_.Output();
        // Subscribed once a mark comes through.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // A mark sent before Quenta subscribed is lost to it, so each try publishes a new
                // one and gives it 200 ms to show up in the log.
                publisher_->Publish(kMarkTopic, "{", 0);
                return quenta_.WaitLog(kMarkWarning, 1, 200);
            },
            60000))
            << quenta_.Output();
    }
    // Publishes in order, then a mark: once Quenta logged it, it had handled all before it.
    void PublishAll(const std::vector<std::pair<std::string, std::string>>& messages) {
        for (const auto& [topic, payload] : messages) {
            ASSERT_EQ(0, publisher_->Publish(topic.c_str(), payload.c_str(), 0)) << topic;
        }
        // Startup has already left marks in the log, so the wait is for one more than it holds
        // now: with 1 logged, it waits for 2.
        const int marks = CountOf(quenta_.Output(), kMarkWarning) + 1;
        ASSERT_EQ(0, publisher_->Publish(kMarkTopic, "{", 0));
        ASSERT_TRUE(quenta_.WaitLog(kMarkWarning, marks, 60000)) << quenta_.Output();
    }

    const std::string shm_ = "qdp" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<MqttConnection> publisher_ = std::make_shared<MqttConnection>();
    // Declared after the broker and the root directory, so it is destroyed before them; the log it
    // writes lies in that root.
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int httpPort_ = 0;
};

TEST_F(QuentaDirectoryProgramTest, GarbageOnTheDirectoryAndLineTopicsLeavesItServing) {
    StartQuenta();
    // The forms go from empty text and wrong types through a number beyond double's range (1e400)
    // to nesting 100000 deep and texts of about a megabyte. The last five take 200000, 600001,
    // 1014014, 1048599 and 1000023 bytes.
    const std::vector<std::string> garbage = {
        "",
        "not json",
        "null",
        "[]",
        "[{\"message\":\"\"}]",
        "{\"message\":5,\"status\":\"4\"}",
        "{\"message\":\"\",\"status\":1e400}",
        "{\"m\":[\"CallersAliases\"],\"p\":\"x\"}",
        "{\"list\":{\"k\":1},\"total\":\"many\"}",
        "{\"list\":[1,null,[],{\"k\":[]}],\"total\":-1}",
        "{\"hundred1\":[0,\"a\"],\"kkmtype\":-7,\"digitHandset\":{}}",
        "{\"sipMic\":\"1\",\"ukdMic\":null}",
        Repeat("[", 100000) + Repeat("]", 100000),
        Repeat("{\"a\":", 100000) + "1" + Repeat("}", 100000),
        "{\"message\":\"" + Repeat("apartment line voltage status settings ", 26000) + "\"}",
        "{\"m\":\"CallersAliases " + Repeat("x", 1 << 20) + "\"}",
        "{\"list\":[" + Repeat("{\"k\":\"1\"},", 100000) + "{}],\"total\":1}",
    };
    std::vector<std::pair<std::string, std::string>> messages;
    for (const char* topic :
         {"aliases/list", "aliases/list/filtered", "aliases/list/changed", "aliases/change/verdict",
          "device/answers", "aliases/settings", "aliases/settings/list", "device/ukd/status",
          "device/line/voltage/status", "settings/ukd/get", "settings/audioapp/get"}) {
        // Each topic gets every form, also those shaped for another reader: 11 topics by 17 forms
        // make 187 messages.
        for (const std::string& payload : garbage) {
            messages.emplace_back(topic, payload);
        }
    }
    PublishAll(messages);
    // Both checks are needed: a process can still run while its HTTP side no longer answers.
    EXPECT_TRUE(quenta_.Running()) << quenta_.Output();
    EXPECT_EQ(401, StatusOf(httpPort_, "/v1/doors")) << quenta_.Output();
    // Every line form was told as broken: as too large before it was read, or by its parser.
    const size_t limit = static_cast<size_t>(MessageSizeLimits::ForTopic("settings/ukd/get"));
    int tooLarge = 0;
    for (const std::string& payload : garbage) {
        // A form exactly as long as the limit counts as read by the parser. Were the limit 500000,
        // four forms would be too large and 13 would be left for the parser's warning.
        tooLarge += payload.size() > limit ? 1 : 0;
    }
    EXPECT_EQ(static_cast<int>(garbage.size()) - tooLarge, CountOf(quenta_.Output(), kUkdWarning));
    // The comma closes the topic name in the searched text, so a longer topic with the same start
    // is not counted.
    EXPECT_EQ(tooLarge,
              CountOf(quenta_.Output(), "[E] Message too large. Topic:settings/ukd/get,"));
}

TEST_F(QuentaDirectoryProgramTest, IntercomsLineFormsReadSilentlyAndBrokenOnesAreTold) {
    // Subscribed before the intercom starts, so its forms are caught as they are published.
    TestSubscriber gets(broker_.Port(), {"settings/ukd/get", "settings/audioapp/get"});
    ASSERT_TRUE(gets.Start());
    IntercomProgram intercom(root_, broker_, shm_);
    intercom.Start();
    ASSERT_TRUE(intercom.WaitLog("[I] OnConnect", 1, 60000)) << intercom.Log();
    std::string ukd;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const TestMessage& m : gets.Messages()) {
                if (m.topic == "settings/ukd/get") {
                    // A later line form replaces an earlier one, so the cases below build on the
                    // newest seen when the wait ends.
                    ukd = m.payload;
                }
            }
            return !ukd.empty() && gets.Messages().size() >= 2;
        },
        60000))
        << intercom.Log();
    StartQuenta();
    // The retained forms reached Quenta before its first mark did.
    EXPECT_EQ(0, CountOf(quenta_.Output(), kUkdWarning)) << quenta_.Output();
    EXPECT_EQ(0, CountOf(quenta_.Output(), kAudioAppWarning)) << quenta_.Output();

    auto setInts = [](rapidjson::Document& d, const char* key, std::vector<int> cells) {
        rapidjson::Value list(rapidjson::kArrayType);
        for (int cell : cells) {
            list.PushBack(cell, d.GetAllocator());
        }
        // Assigning a RapidJSON value moves it, so the array now belongs to the document, whose
        // allocator its cells came from. The key must already exist, because operator[] does not
        // add members.
        d[key] = list;
    };
    const struct {
        std::string form;
        bool warned;
    } cases[] = {
        {Edited(ukd,
                [&](rapidjson::Document& d) {
                    // A 0 between two filled cells is enough for a warning.
                    setInts(d, "hundred1", {5, 0, 7});
                }),
         true},
        {Edited(ukd,
                [&](rapidjson::Document& d) {
                    // Cell value 3 stands in both lists. With kkmtype 2 this is told, while the
                    // next case sends the same lists with kkmtype 1 and expects silence, so that
                    // member alone decides.
                    d["kkmtype"] = 2;
                    setInts(d, "hundred1", {1, 2, 3});
                    setInts(d, "hundred2", {4, 3});
                }),
         true},
        {Edited(ukd,
                [&](rapidjson::Document& d) {
                    d["kkmtype"] = 1;
                    setInts(d, "hundred1", {1, 2, 3});
                    setInts(d, "hundred2", {4, 3});
                }),
         false},
        {Edited(ukd,
                [](rapidjson::Document& d) {
                    for (const char* key :
                         {"hundred1", "hundred2", "hundred3", "hundred4", "hundred5", "hundred6",
                          "hundred7", "hundred8", "digitHandset"}) {
                        // All nine members go at once; the next case shows that one missing
                        // member, ringType, is also told.
                        d.RemoveMember(key);
                    }
                }),
         true},
        {Edited(ukd, [](rapidjson::Document& d) { d.RemoveMember("ringType"); }), true},
        {Edited(ukd, [](rapidjson::Document& d) { d["analogLineVoltageLifted"] = -1; }), true},
        {ukd, false},
    };
    for (const auto& c : cases) {
        // Warnings of earlier cases stay in the log, so each case is judged by the difference; the
        // seven cases add five in all.
        const int before = CountOf(quenta_.Output(), kUkdWarning);
        PublishAll({{"settings/ukd/get", c.form}});
        EXPECT_EQ(before + (c.warned ? 1 : 0), CountOf(quenta_.Output(), kUkdWarning)) << c.form;
    }
    EXPECT_TRUE(quenta_.Running());
    intercom.Stop();
}

}  // namespace
