// Quenta beside the real intercom program under one scratch root and broker: the start-up steps
// every such test takes, and requests as the factory api_user.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "common/system/SystemReady.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace intercom_quenta_test {

using Reply = quenta_test::CurlReply;

// The factory default of the api_user account.
inline constexpr char kApiPassword[] = "tok_secretum";

// The body of every 504: a change sent, whose keeper did not confirm it in time.
inline constexpr char kUnconfirmed[] =
    R"({"error":{"message":"Internal error, the change was sent and is not confirmed: read it )"
    R"(back before sending it again","code":8}})";

inline bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The account's password in the broker's password file under the device root; "-" when it has
// no line.
inline std::string BrokerPasswordOf(const std::string& root, const std::string& name) {
    const std::string text = "\n" + settings_test::ReadFile(root + "/storage0/Postrel.passwd");
    const size_t at = text.find("\n" + name + ":");
    if (at == std::string::npos) {
        return "-";
    }
    const size_t from = at + name.size() + 2;
    return text.substr(from, text.find('\n', from) - from);
}

// The body of a PATCH /v1/settings/ftp/backup naming the server at address, with the login the
// tests' FTP servers take and no schedule.
inline std::string BackupServerBody(const std::string& address) {
    return R"({"address":")" + address +
           R"(","user":"bk","password":"pw1","dir":"",)"
           R"("recurrence_mode":0,"mon":false,"tue":false,"wed":false,)"
           R"("thu":false,"fri":false,"sat":false,"sun":false,"hours":1,)"
           R"("minutes":2,"day_of_month":3})";
}

// The text with the first "key":value of a number or boolean member replaced.
inline std::string WithValue(const std::string& object, const std::string& key,
                             const std::string& value) {
    const size_t at = object.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return object;
    }
    const size_t start = at + key.size() + 3;
    std::string changed = object;
    changed.replace(start, object.find_first_of(",}", start) - start, value);
    return changed;
}

class IntercomQuentaTest : public ::testing::Test {
protected:
    // shmTag keeps this test's shared memory apart; curlSeconds bounds each request.
    explicit IntercomQuentaTest(const std::string& shmTag, int curlSeconds = 60)
        : shm_(shmTag + std::to_string(getpid()) + "_"), curlSeconds_(curlSeconds) {}

    // The broker, with the shared memory prefix the programs started later inherit.
    void StartBroker() {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        ASSERT_TRUE(broker_.Start());
    }
    void StartIntercom() {
        intercom_.Start();
        ASSERT_TRUE(intercom_.WaitLog("[I] OnConnect", 1, 60000)) << intercom_.Log();
    }
    // Quenta once the system is ready; it is up when readyPath answers 200.
    void StartQuenta(const std::string& readyPath, int withinMs = 60000) {
        ASSERT_EQ(1, SetSystemReady(true));
        httpPort_ = PickFreePort();
        quenta_.Start(root_.Root().Path() + "/quenta.log",
                      {{"PANEL_ROOT", root_.Root().Path()},
                       {"PANEL_SHM_PREFIX", shm_},
                       {"PANEL_BROKER_PORT", std::to_string(broker_.Port())},
                       {"PANEL_HTTP_PORT", std::to_string(httpPort_)},
                       {"PANEL_LOGIN_FREE_REFUSALS", std::to_string(freeRefusals_)}});
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return Curl("GET", readyPath, "").status == 200; }, withinMs))
            << quenta_.Output() << intercom_.Log();
        // One section answering says little of the others: the broker hands the kept sections
        // over one by one, so a loaded Quenta may still be reading them. An answer of the
        // intercom comes after all of them on Quenta's one connection.
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return Curl("GET", "/v1/rfids", "").status == 200; }, withinMs))
            << quenta_.Output() << intercom_.Log();
    }
    void TearDown() override {
        SetSystemReady(false);
        unsetenv("PANEL_FIRST_ANSWER_WAITS");
    }
    // For a Quenta started after: its waits for the intercom's first answer to a read of a whole
    // file (a full directory, a long log), which a loaded machine may take seconds to begin.
    static void LengthenFirstAnswerWaits() { setenv("PANEL_FIRST_ANSWER_WAITS", "30000,30000", 1); }

    // A pause longer than the broker's keep-alive costs the intercom its connection: once resumed,
    // it is back when a directory lookup is answered again.
    void AwaitIntercomAnswers() {
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return Curl("GET", "/v1/rfids", "").status == 200; }, 60000))
            << intercom_.Log();
    }

    // An empty user sends no credentials; upload sends the body as the multipart file "file".
    // The intercom once its board has sent its settings, then Quenta once the line section and
    // the directory answer (its accounts are cached by then).
    void StartIntercomOnBoardThenQuenta() {
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_TRUE(intercom_.WaitLog("[I] PeriphBoard rx SettingsReceived", 1, 60000))
            << intercom_.Log();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/analog", 30000));
    }
    Reply Curl(const std::string& method, const std::string& path, const std::string& body,
               const std::string& user = "api_user", const std::string& password = kApiPassword,
               bool upload = false) {
        return quenta_test::Curl(root_.Root().Path(), httpPort_, method, path, body, user, password,
                                 curlSeconds_, upload);
    }

    const std::string shm_;
    const int curlSeconds_;
    // Refused logins before Quenta slows the test's address down: tests walk routes with wrong
    // credentials from one address, so it is high unless a test is about the slowing.
    int freeRefusals_ = 1000;
    TestBroker broker_;
    settings_test::DeviceRoot root_;
    settings_test::IntercomProgram intercom_{root_, broker_, shm_};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int httpPort_ = 0;
};

// The above with what is published on some topics recorded, read from a mark on.
class IntercomQuentaWatchTest : public IntercomQuentaTest {
protected:
    using IntercomQuentaTest::IntercomQuentaTest;

    // The broker, the recorder, the intercom and Quenta, up once readyPath answers 200.
    void StartWatching(std::vector<std::string> topics, const std::string& readyPath) {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        topics.push_back(kSettleRequest);
        sent_ = std::make_unique<TestSubscriber>(broker_.Port(), topics);
        ASSERT_TRUE(sent_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta(readyPath));
    }
    // The payloads on the topic since the mark.
    std::vector<std::string> SentOn(const std::string& topic, bool withRetained = true) const {
        std::vector<std::string> found;
        const std::vector<TestMessage> all = sent_->Messages();
        for (size_t i = mark_; i < all.size(); ++i) {
            if (all[i].topic == topic && (withRetained || !all[i].retained)) {
                found.push_back(all[i].payload);
            }
        }
        return found;
    }
    // Messages on ".../set" topics since the mark.
    size_t SetsSent() const {
        size_t count = 0;
        const std::vector<TestMessage> all = sent_->Messages();
        for (size_t i = mark_; i < all.size(); ++i) {
            const std::string& t = all[i].topic;
            count += t.size() > 4 && t.compare(t.size() - 4, 4, "/set") == 0 ? 1 : 0;
        }
        return count;
    }
    void Mark() { mark_ = sent_->Messages().size(); }
    // What Quenta published before its last answer has arrived: a check that nothing went out
    // needs no pause. Quenta may answer before its connection has sent what it published, so the
    // mark is a request of its own, which its one connection sends behind everything before it.
    void Settle() {
        const size_t asked = sent_->Payloads(kSettleRequest).size();
        ASSERT_EQ(200, Curl("GET", "/v1/log/calling", "").status) << quenta_.Output();
        ASSERT_TRUE(settings_test::WaitUntil(
            [&] { return sent_->Payloads(kSettleRequest).size() > asked; }, 60000));
    }
    static constexpr const char* kSettleRequest = "logs/calling/retrieve";

    std::unique_ptr<TestSubscriber> sent_;
    size_t mark_ = 0;
};

}  // namespace intercom_quenta_test
