// The backup client against a scripted backup service on a real broker: the request texts, which
// answers count as success, silence, and requests from two threads each getting their own answer.
#include "api/clients/BackupClient.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/runtime/TagScope.h"
#include "tests/api_clients/BrokerPeer.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace client_test;
using namespace std::chrono_literals;

// Each test gets its own broker, connection, client and peer. The peer plays the service: its
// script sees a request arrive and starts a thread that publishes the answer.
class BackupClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        // Both wait limits are 1500 ms; the delays the tests pass to AnswerWith are chosen below
        // or above this.
        client_ = std::make_unique<BackupClient>(connection_, 1500, 1500);
        connection_->Start("Quenta");
        ASSERT_TRUE(WaitConnected(*connection_));
        ASSERT_TRUE(peer_.Start("ZorIntercomeV1"));
    }
    // The answer threads use peer_ by reference and must be joined before the members go;
    // destroying a std::thread that is still joinable would also terminate the process.
    void TearDown() override {
        JoinAnswers();
        client_.reset();
    }
    // The service answers every request with the text after the delay, on its own thread, under
    // the request's tag as a program answers a job that ends later.
    void AnswerWith(const std::function<std::string(const std::string& topic)>& text,
                    std::chrono::milliseconds delay = 0ms) {
        // The function and the delay are captured by value, since the script goes on being used
        // after AnswerWith has returned and its arguments are gone.
        peer_.SetScript(
            [this, text, delay](BrokerPeer& peer, const std::string& topic, const std::string&) {
                std::string answer = text(topic);
                // An empty text stands for silence: no thread is started and nothing is published.
                if (answer.empty()) {
                    return;
                }
                // The script adds threads from the peer's side while the test may be joining them,
                // so the list needs the lock on both sides.
                std::lock_guard<std::mutex> guard(answersLock_);
                // The tag is read in the capture list, while the request is still being handled.
                // Read inside the new thread, it would no longer be the request's.
                answers_.emplace_back([&peer, answer, delay, tag = MqttCurrentTag()] {
                    std::this_thread::sleep_for(delay);
                    const TagScope scope(tag);
                    peer.Publish(TOPIC_DEVICE_BACKUP_NOTIFY, answer);
                });
            });
    }
    void JoinAnswers() {
        // The lock can be held across the joins because the answer threads never take it.
        std::lock_guard<std::mutex> guard(answersLock_);
        for (std::thread& t : answers_) {
            t.join();
        }
        answers_.clear();
    }

    ScratchRoot root_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    std::shared_ptr<MqttConnection> connection_ = std::make_shared<MqttConnection>();
    std::unique_ptr<BackupClient> client_;
    BrokerPeer peer_{{TOPIC_DEVICE_BACKUP_REQUEST, TOPIC_DEVICE_BACKUP_SET}};
    std::mutex answersLock_;
    std::vector<std::thread> answers_;
};

TEST_F(BackupClientTest, RequestTextsAndTheAnswersThatCount) {
    using V = SettingsVerdict;
    // The phrase may stand anywhere in the answer, as the second row shows with text on both
    // sides. The phrase of one request does not count for the other.
    const struct {
        const char* answer;  // "" : silence
        V::Kind backup;
        V::Kind restore;
    } cases[] = {
        {"Success backup request", V::kTaken, V::kRefused},
        {"[I] Success backup request, file b.dat", V::kTaken, V::kRefused},
        {"Success backup restore", V::kRefused, V::kTaken},
        {"Check login or password", V::kRefused, V::kRefused},
        // Sent, and nothing came: it may still be carried out.
        {"", V::kNoVerdict, V::kNoVerdict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const std::string text = c.answer;
        AnswerWith([text](const std::string&) { return std::string(text); });
        EXPECT_EQ(c.backup, client_->RequestBackup(true, false, true, "api").kind);
        // Set to something else first, so that the comparison below also proves that silence
        // leaves the text empty.
        std::string answer = "stale";
        EXPECT_EQ(
            c.restore,
            client_->RestoreBackup(true, "api", "b.dat", "10.0.0.1:21", "u", "p\"w", "/d", answer)
                .kind);
        EXPECT_EQ(text, answer);
        JoinAnswers();
    }
    // One request of each kind went out per row, silence included, which makes five. The rows send
    // identical texts, so checking the first is enough.
    std::vector<std::string> requests = peer_.On(TOPIC_DEVICE_BACKUP_REQUEST);
    std::vector<std::string> restores = peer_.On(TOPIC_DEVICE_BACKUP_SET);
    ASSERT_EQ(5u, requests.size());
    ASSERT_EQ(5u, restores.size());
    EXPECT_EQ(R"({"name":"QX-5050","callerAliases":true,"gateAliases":false,)"
              R"("decryptFileConfig":true,"whichIsInterface":9,"whoIsUser":"api"})",
              requests[0]);
    // The file name appears twice, inside data and beside it, and the quote in the password is
    // escaped.
    EXPECT_EQ(R"({"name":"QX-5050","data":{"fileName":"b.dat","address":"10.0.0.1:21",)"
              R"("user":"u","password":"p\"w","dir":"/d"},"isIgnoreNetworkSettings":true,)"
              R"("whichIsInterface":9,"whoIsUser":"api","fileName":"b.dat"})",
              restores[0]);
}

TEST_F(BackupClientTest, AnAnswerAfterTheWaitIsNotTakenByTheNextRequest) {
    AnswerWith([](const std::string&) { return std::string("Success backup request"); }, 1800ms);
    EXPECT_EQ(SettingsVerdict::kNoVerdict, client_->RequestBackup(true, true, false, "").kind);
    // The answer is due 1800 ms after the request and the wait ended at about 1500 ms, so it
    // arrives in this pause, before the next request is sent.
    std::this_thread::sleep_for(500ms);
    JoinAnswers();
    AnswerWith([](const std::string&) { return std::string("Parse model error"); });
    // Had the late success been kept, this request would have come back as taken.
    EXPECT_EQ(SettingsVerdict::kRefused, client_->RequestBackup(true, true, false, "").kind);
    JoinAnswers();
}

TEST_F(BackupClientTest, OverlappingRequestsEachGetTheirOwnAnswer) {
    // Each request is answered 300 ms after it arrives, with the phrase of its own kind.
    AnswerWith(
        [](const std::string& topic) {
            return std::string(topic == Topic(TOPIC_DEVICE_BACKUP_SET) ? "Success backup restore"
                                                                       : "Success backup request");
        },
        300ms);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto scheduled = std::async(
            std::launch::async, [this] { return client_->RequestBackup(true, true, false, ""); });
        // The restore goes out about 250 ms before the backup's answer is due, so both requests
        // are open at once. If the answers were mixed up, each request would see the other's
        // phrase and fail.
        std::this_thread::sleep_for(50ms);
        std::string answer;
        EXPECT_TRUE(client_->RestoreBackup(false, "api", "b.dat", "h", "u", "p", "d", answer).Ok());
        EXPECT_EQ("Success backup restore", answer);
        EXPECT_TRUE(scheduled.get().Ok());
        JoinAnswers();
    }
}

}  // namespace
