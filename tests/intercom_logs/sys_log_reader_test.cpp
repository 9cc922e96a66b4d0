// The system log reader over a real broker, with rotated logs written by the test: whole blocks of
// lines oldest file first, the client header on every message, the marker and the filter, and the
// closing texts.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "intercom/logs/SysLogReader.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

// Log files are written under a scratch device root, a request is published on
// logs/message/retrieve, and the reader, subscribed through the connection, answers on
// logs/message. Ask drives that round trip and returns the payloads in order of arrival, ending
// with the closing text. That text ends every answer, including one that found nothing, which
// makes it the signal to stop waiting.
const std::string kComplete = "Log transfer complete";
const std::string kNotFound = "Text not found";

class SysLogReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        // The port is known once the broker runs and has to be set before the connection starts.
        // The wait at the end matters too, since a request published before the subscription
        // stands would reach nobody.
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        reader_ = std::make_unique<SysLogReader>(connection_);
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
    }
    // The reader was built on the connection, so it goes first, while connection and broker still
    // exist.
    void TearDown() override { reader_.reset(); }

    void WriteLog(const char* suffix, const std::string& text) const {
        std::ofstream(root_.Root().Make(std::string("/storage0/log/messages") + suffix)) << text;
    }
    // The messages of one answer, up to and including the closing one.
    std::vector<std::string> Ask(const std::string& request, const std::string& header = "") {
        // The subscriber is started before the request is published, or the first blocks could be
        // missed. A new one for each request keeps earlier answers out of the result.
        TestSubscriber answers(broker_.Port(), {"logs/message"});
        EXPECT_TRUE(answers.Start());
        EXPECT_TRUE(broker_.Publish("logs/message/retrieve", request));
        EXPECT_TRUE(WaitUntil(
            [&] {
                auto all = answers.Messages();
                return !all.empty() && all.back().payload == header + kComplete;
            },
            60000));
        std::vector<std::string> payloads;
        for (const TestMessage& m : answers.Messages()) {
            payloads.push_back(m.payload);
        }
        return payloads;
    }

    DeviceRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<SysLogReader> reader_;
};

TEST_F(SysLogReaderTest, WholeLogOldestFirstInBlocksOfWholeLines) {
    // Gaps in the numbering are allowed: .6 is followed by .1 and then by the file without a
    // suffix, the newest. The unfinished "partial" is left out, and blocks are not joined across
    // files.
    WriteLog(".6", "six a\nsix b\n");
    WriteLog(".1", "one\npartial");
    WriteLog("", "now 1\nnow 2\n");
    EXPECT_EQ(Ask("{}"),
              (std::vector<std::string>{"six a\nsix b\n", "one\n", "now 1\nnow 2\n", kComplete}));
}

TEST_F(SysLogReaderTest, BigFilesGoInSeveralBlocksOfWholeLines) {
    const std::string line(99, 'x');
    std::string text;
    // The text is just over two blocks long, so it takes three messages, and the closing text
    // makes four.
    while (text.size() < 2 * SysLogReader::kBlockSize + 5000) {
        text += line + "\n";
    }
    WriteLog("", text);
    std::vector<std::string> answer = Ask("{}");
    ASSERT_EQ(answer.size(), 4u);
    std::string joined;
    for (size_t i = 0; i + 1 < answer.size(); ++i) {
        EXPECT_EQ(answer[i].back(), '\n');
        EXPECT_LE(answer[i].size(), static_cast<size_t>(SysLogReader::kBlockSize));
        joined += answer[i];
    }
    EXPECT_EQ(joined, text);
}

TEST_F(SysLogReaderTest, ClientHeaderMarkerAndFilter) {
    WriteLog(".0", "a door\nb marker here\nc door open\n");
    WriteLog("", "d door\ne other\nf door last");
    // The header is the client id and a newline, padded with spaces and ended by a newline at a
    // fixed 50 bytes: 5 + 1 + 43 + 1.
    const std::string header = "web-7\n" + std::string(43, ' ') + "\n";
    ASSERT_EQ(header.size(), 50u);

    // Lines a and c come from one file but go as two messages, since the line between them does
    // not match. Line f matches too, yet has no newline and is not sent.
    EXPECT_EQ(Ask(R"({"filter":"door","clientId":"web-7"})", header),
              (std::vector<std::string>{header + "a door\n", header + "c door open\n",
                                        header + "d door\n", header + kComplete}));
    // After the marker's line only; the later file from its start.
    EXPECT_EQ(Ask(R"({"from":"marker","filter":"door"})"),
              (std::vector<std::string>{"c door open\n", "d door\n", kComplete}));
    EXPECT_EQ(Ask(R"({"from":"marker"})"),
              (std::vector<std::string>{"c door open\n", "d door\ne other\n", kComplete}));
    // A marker met only in the last line, or a filter nothing matches.
    EXPECT_EQ(Ask(R"({"from":"f door last","clientId":"web-7"})", header),
              (std::vector<std::string>{header + kNotFound, header + kComplete}));
    EXPECT_EQ(Ask(R"({"filter":"nothing"})"), (std::vector<std::string>{kNotFound, kComplete}));
}

TEST_F(SysLogReaderTest, NoLogAndBadRequests) {
    EXPECT_EQ(Ask("{}"), (std::vector<std::string>{kNotFound, kComplete}));
    const char* bad[] = {"", "{", "[]", R"({"from":5})"};
    for (const char* payload : bad) {
        // The handler is called directly because a refused request is seen in its return value, 0,
        // and not in an answer to wait for.
        EXPECT_EQ(reader_->OnMessage("logs/message/retrieve", payload, strlen(payload)), 0)
            << payload;
    }
    // The payload is valid here, so the 0 is due to the topic: the reader does not take messages
    // from the topic it answers on.
    EXPECT_EQ(reader_->OnMessage("logs/message", "{}", 2), 0);
}

}  // namespace
