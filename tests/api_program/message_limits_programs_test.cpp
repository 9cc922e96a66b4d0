// Every program of the system run whole on a real broker that logs subscriptions: the topics each
// program subscribes are read back from the broker's log (so a new subscription is covered by
// itself), each gets one message just over its size limit, each is refused with its line, and
// the program then still answers as before.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/runtime/MessageSizeLimits.h"
#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "common/system/SystemReady.h"
#include "platform/saffrel/Saffrel.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// A plain client of the test: publishes the big messages without a process per message.
class RawPublisher {
public:
    explicit RawPublisher(int port) {
        InitMqttClient(&context_, "127.0.0.1", port, "limits", nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    ~RawPublisher() { CloseMqttClient(&context_); }
    // The constructor does not wait for the connection, so call this before the first Publish().
    // It polls the state for up to 60 seconds and returns false if the client has not connected by
    // then.
    bool WaitConnected() {
        return WaitUntil([&] { return context_.state.load() == kMqttStateConnected; }, 60000);
    }
    // Returns the result of MqttPublishRaw as it is, and the caller takes 0 as success. The length
    // is passed explicitly, so the payload needs no terminating zero.
    int Publish(const std::string& topic, const std::string& bytes) {
        return MqttPublishRaw(&context_, 1, 0, topic.c_str(), bytes.data(),
                              static_cast<int>(bytes.size()));
    }

private:
    MqttClientContext context_;
};

class MessageLimitsProgramsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set in this process as well as in Environment(), so the test and the program it starts
        // work with the same prefix.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        std::filesystem::create_directories(Path() + "/storage0");
        std::filesystem::create_directories(Path() + "/storage1");
        std::filesystem::create_directories(frames_);
        ASSERT_TRUE(broker_.Start());
        // Subscribed before any program starts, so that an early answer is not missed. AnswersOn()
        // can only count topics listed here; a probe that waits on another topic has to add it.
        answers_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"users/list", "route/list", "iot/responses/snapshot",
                                     "updater/camera/status"});
        ASSERT_TRUE(answers_->Start());
    }
    // The program is killed before the ready flag and device data are reset, so it cannot see them
    // change. The prefix is removed last, because both resets must run under the prefix that
    // SetUp() put in place.
    void TearDown() override {
        program_.Kill();
        SetSystemReady(false);
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }

    std::string Path() const { return root_.Root().Path(); }
    std::vector<std::pair<std::string, std::string>> Environment() const {
        return {{"PANEL_ROOT", Path()},
                {"PANEL_SHM_PREFIX", shm_},
                {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                {"PANEL_COMMANDS", "record:" + root_.Commands()},
                {"PANEL_HTTP_PORT", std::to_string(PickFreePort())},
                {"PANEL_FRAMES", frames_}};
    }
    // The board's identity, as the intercom leaves it for the others.
    static void WriteDeviceData() {
        // Everything except the serial number stays zero. The copy below takes the 16 characters
        // without the literal's terminating zero.
        uint8_t data[kDeviceDataSize] = {};
        std::memcpy(data + DeviceDataField::kSerialNumber, "0123456789ABCDEF", 16);
        SystemHelper::WriteDeviceData(data);
    }
    // The ready flag and the device data are in place before the program starts, so it finds both
    // from its first moment.
    void StartReady(const char* program) {
        ASSERT_EQ(1, SetSystemReady(true));
        WriteDeviceData();
        program_.StartCommand(Path() + "/program.log", {program}, Environment());
    }
    // Counts everything received on the topic since SetUp(). Probes therefore take the count first
    // and wait for it to grow, which keeps earlier messages from passing as the answer.
    size_t AnswersOn(const std::string& topic) const {
        size_t count = 0;
        for (const TestMessage& m : answers_->Messages()) {
            count += m.topic == topic ? 1 : 0;
        }
        return count;
    }

    // The topics the broker logged for the account's client ("<time>: <client> <qos> <topic>").
    std::set<std::string> Subscriptions(const std::string& account) const {
        // The whole log is parsed again on every call, and the set folds repeated subscriptions to
        // one topic into a single entry.
        std::set<std::string> topics;
        std::istringstream log(broker_.Output());
        std::string line;
        while (std::getline(log, line)) {
            std::istringstream words(line);
            std::string time, client, qos, topic, more;
            // Only lines of exactly four words count: a fifth word, a client without the
            // "account-" prefix or a second field longer than one character rules the line out.
            // For the account Quenta, "17: Quenta-5 0 settings/syslog/get" yields
            // settings/syslog/get.
            if (words >> time >> client >> qos >> topic && !(words >> more) &&
                client.rfind(account + "-", 0) == 0 && qos.size() == 1) {
                topics.insert(topic);
            }
        }
        return topics;
    }

    // Sends every subscribed topic one message a byte over its limit; each must be refused by
    // name and size. Then the program's own answer to probe() must still come.
    void RefuseOnEverySubscription(const std::string& account, const ProgramUnderTest& program,
                                   const std::function<bool()>& probe) {
        ASSERT_TRUE(WaitUntil([&] { return !Subscriptions(account).empty(); }, 60000))
            << program.Output() << broker_.Output();
        // The broker handles one packet at a time: once a later subscription is logged, the
        // program's whole list is.
        TestSubscriber marker(broker_.Port(), {"limits/marker"});
        ASSERT_TRUE(marker.Start());
        ASSERT_TRUE(WaitUntil(
            [&] { return broker_.Output().find(" 0 limits/marker") != std::string::npos; }, 60000));
        // Read again after the marker, since the first wait ends at one logged topic and may have
        // seen only part of the list.
        const std::set<std::string> topics = Subscriptions(account);
        ASSERT_GE(topics.size(), 2u) << broker_.Output();

        RawPublisher publisher(broker_.Port());
        ASSERT_TRUE(publisher.WaitConnected());
        std::vector<std::string> lines;
        for (const std::string& topic : topics) {
            // With a limit of 1024, for example, the message has 1025 bytes and the expected line
            // ends in "size:1025".
            const int size = MessageSizeLimits::ForTopic(topic.c_str()) + 1;
            ASSERT_EQ(0, publisher.Publish(topic, std::string(static_cast<size_t>(size), '{')))
                << topic;
            lines.push_back("[E] Message too large. Topic:" + topic +
                            ", size:" + std::to_string(size));
        }
        // Returns the expected lines not yet in the output, so a failure names the very topics
        // that were not refused. The output is fetched anew on each call because the program is
        // still writing.
        auto missing = [&] {
            const std::string output = program.Output();
            std::string absent;
            for (const std::string& line : lines) {
                if (output.find(line) == std::string::npos) {
                    absent += line + "\n";
                }
            }
            return absent;
        };
        // The result is not checked here: on a timeout the next line fails and prints what is
        // still absent.
        WaitUntil([&] { return missing().empty(); }, 60000);
        EXPECT_EQ("", missing()) << lines.size() << " topics";
        EXPECT_TRUE(probe()) << program.Output();
        // Exactly one connect line shows that the program kept its first connection through all
        // the large messages; a reconnect or restart would log another.
        EXPECT_EQ(1, CountOf(program.Output(), "[I] OnConnect")) << program.Output();
    }

    const std::string shm_ = "mlp" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    // Initialised from root_, so it must stay declared after it. Members are destroyed in reverse
    // order, which makes program_ go before the broker and the directories it uses.
    const std::string frames_ = root_.Root().Path() + "/frames";
    // Subscriptions() depends on "log_type subscribe"; without those log lines it would find no
    // topics.
    TestBroker broker_{{"log_type error", "log_type warning", "log_type notice",
                        "log_type information", "log_type subscribe"}};
    std::unique_ptr<TestSubscriber> answers_;
    ProgramUnderTest program_;
};

TEST_F(MessageLimitsProgramsTest, Intercom) {
    IntercomProgram intercom(root_, broker_, shm_);
    intercom.Start();
    ASSERT_TRUE(intercom.WaitLog("[I] OnConnect")) << intercom.Log();
    // The first argument must match the start of the program's client id, not the test's name.
    // With a wrong one, Subscriptions() stays empty and the first wait times out.
    RefuseOnEverySubscription("ZorIntercomeV1", intercom, [&] {
        const size_t before = AnswersOn("users/list");
        return broker_.Publish("users/list/retrieve", "1") &&
               WaitUntil([&] { return AnswersOn("users/list") > before; }, 60000);
    });
}

TEST_F(MessageLimitsProgramsTest, Quenta) {
    StartReady(QUENTA_PROGRAM);
    // The single brace is within the limit but is broken JSON, so the parse warning proves that a
    // small message still gets through to the settings handler.
    RefuseOnEverySubscription("Quenta", program_, [&] {
        return broker_.Publish("settings/syslog/get", "{") &&
               program_.WaitLog("[W] syslog settings parse failed", 1, 60000);
    });
}

TEST_F(MessageLimitsProgramsTest, Marlisk) {
    // StartReady() is not used here: the program starts with device data but without the test
    // setting the ready flag.
    WriteDeviceData();
    program_.StartCommand(Path() + "/program.log", {MARLISK_PROGRAM}, Environment());
    RefuseOnEverySubscription("Marlisk", program_, [&] {
        const size_t before = AnswersOn("route/list");
        return broker_.Publish("route/list/retrieve", R"({"offset":0,"count":10})") &&
               WaitUntil([&] { return AnswersOn("route/list") > before; }, 60000);
    });
}

TEST_F(MessageLimitsProgramsTest, Chimora) {
    StartReady(CHIMORA_PROGRAM);
    RefuseOnEverySubscription("Chimora", program_, [&] {
        return broker_.Publish("settings/audionotify/get",
                               R"({"volume":7,"enableEndConversationSound":false})") &&
               program_.WaitLog("[I] NotifyHandler. sound volume updated to 7", 1, 60000);
    });
}

TEST_F(MessageLimitsProgramsTest, Pictorel) {
    StartReady(PICTOREL_PROGRAM);
    RefuseOnEverySubscription("Pictora", program_, [&] {
        const size_t before = AnswersOn("iot/responses/snapshot");
        return broker_.Publish("iot/requests/snapshot",
                               R"({"jsonrpc":"2.0","method":"snapshot","params":{"format":"png"},)"
                               R"("id":1})") &&
               WaitUntil([&] { return AnswersOn("iot/responses/snapshot") > before; }, 60000);
    });
}

TEST_F(MessageLimitsProgramsTest, Updater) {
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts.
    std::ofstream(root_.Root().Make("/proc/cmdline"))
        << "console=ttyS0 header=/dev/mtdblock2 fallback=/dev/mtdblock3 rootwait\n";
    StartReady(UPDATER_PROGRAM);
    RefuseOnEverySubscription("Updater", program_, [&] {
        const size_t before = AnswersOn("updater/camera/status");
        return broker_.Publish("updater/camera/chunk/put", "x") &&
               WaitUntil([&] { return AnswersOn("updater/camera/status") > before; }, 60000);
    });
}

}  // namespace
