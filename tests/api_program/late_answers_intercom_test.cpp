// Quenta beside the real intercom on one broker, with the intercom paused (SIGSTOP) long enough for
// a directory request to give up: the intercom's late answer to it, which comes once it goes on,
// is never taken for the next request's answer, so the next request changes only what it names.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/PausedIntercomFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/BrokerProcess.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

const char kFirstKey[] = "00000000A1B2C3";
const char kSecondKey[] = "00000000D4E5F6";
const char* const kFilterTopics[] = {"aliases/filter/alias", "aliases/filter/accesskey",
                                     "aliases/filter/unlockcode"};

class LateAnswersTest : public PausedIntercomTest {
protected:
    LateAnswersTest()
        : PausedIntercomTest(
              "lat", 60,
              std::vector<std::string>(std::begin(kFilterTopics), std::end(kFilterTopics))) {}

    size_t FiltersSent() const {
        size_t count = 0;
        for (const char* topic : kFilterTopics)
            count += sent_->Payloads(topic).size();
        return count;
    }
};

struct Request {
    const char* method;
    std::string path;
    const char* body;
};

// What the directory holds of the four items the requests name, as REST reads them.
struct Directory {
    std::string first;
    std::string second;
    std::string firstKey;
    std::string secondKey;
};

// Each first request gives up on a paused intercom; the second goes out before it goes on, so
// the intercom answers the first late, just before the second. The second request answers by
// its own answer, and changes only what it names, and only when it says so.
TEST_F(LateAnswersTest, LateAnswerIsNeverTakenForTheNextRequest) {
    const Request firsts[] = {
        {"GET", "/v1/apartments/5151", ""},
        {"DELETE", std::string("/v1/rfids/") + kFirstKey, ""},
        {"PATCH", std::string("/v1/rfids/") + kFirstKey, R"({"door_access":[2]})"},
    };
    const Request seconds[] = {
        {"DELETE", "/v1/apartments/4343", ""},
        {"DELETE", std::string("/v1/rfids/") + kSecondKey, ""},
        {"PATCH", "/v1/apartments/4343", R"({"sip_number":"499"})"},
    };
    auto read = [this] {
        return Directory{Curl("GET", "/v1/apartments/5151", "").body,
                         Curl("GET", "/v1/apartments/4343", "").body,
                         Curl("GET", std::string("/v1/rfids/") + kFirstKey, "").body,
                         Curl("GET", std::string("/v1/rfids/") + kSecondKey, "").body};
    };
    for (const Request& first : firsts) {
        for (const Request& second : seconds) {
            SCOPED_TRACE(std::string(first.method) + " " + first.path + ", then " + second.method +
                         " " + second.path);
            // The same directory for each pair.
            Curl("DELETE", "/v1/apartments/5151", "");
            Curl("DELETE", "/v1/apartments/4343", "");
            Curl("DELETE", std::string("/v1/rfids/") + kFirstKey, "");
            Curl("DELETE", std::string("/v1/rfids/") + kSecondKey, "");
            ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                                R"({"id":"5151","sip_number":"151","rfids":["000000000000C1"]})")
                               .status);
            ASSERT_EQ(201, Curl("POST", "/v1/apartments",
                                R"({"id":"4343","sip_number":"343","rfids":["000000000000C2"]})")
                               .status);
            ASSERT_EQ(201, Curl("POST", "/v1/rfids",
                                std::string(R"({"rfid":")") + kFirstKey + R"(","door_access":[1]})")
                               .status);
            ASSERT_EQ(201,
                      Curl("POST", "/v1/rfids",
                           std::string(R"({"rfid":")") + kSecondKey + R"(","door_access":[1]})")
                          .status);
            const Directory before = read();

            Pause();
            const Reply gaveUp = Curl(first.method, first.path, first.body);
            EXPECT_EQ(500, gaveUp.status) << gaveUp.body;
            const size_t filters = FiltersSent();
            auto later = std::async(std::launch::async, [this, &second] {
                return Curl(second.method, second.path, second.body);
            });
            // The second request's look-up waits at the broker behind the late one.
            ASSERT_TRUE(WaitUntil([&] { return FiltersSent() > filters; }, 60000));
            Resume();
            const Reply answer = later.get();
            const bool done = answer.status == 204;
            EXPECT_TRUE(done || answer.status == 500) << answer.status << " " << answer.body;

            const Directory after = read();
            EXPECT_EQ(before.first, after.first);
            EXPECT_EQ(before.firstKey, after.firstKey);
            const bool apartment = second.path == "/v1/apartments/4343";
            const std::string named = apartment ? after.second : after.secondKey;
            if (!done) {
                EXPECT_EQ(apartment ? before.second : before.secondKey, named);
            } else if (std::string(second.method) == "DELETE") {
                EXPECT_EQ(404, Curl("GET", second.path, "").status);
            } else {
                EXPECT_NE(std::string::npos, named.find(R"("sip_number":"499")")) << named;
            }
            // The item the second request does not name is as it was.
            if (apartment) {
                EXPECT_EQ(before.secondKey, after.secondKey);
            } else {
                EXPECT_EQ(before.second, after.second);
            }
        }
    }
}

}  // namespace
