// Quenta beside the real intercom program: the commands it sends are answered as done only when
// the intercom takes them; with the broker away they are answered 503 with Retry-After and never
// reach the intercom afterwards, and with the intercom gone a command is answered as sent and not
// confirmed.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using Clock = std::chrono::steady_clock;

const char kSl3Key[] = R"({"sector":1,"block":4,"sl3_key":"00112233445566778899AABBCCDDEEFF"})";

long MsSince(Clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class CommandsIntercomTest : public IntercomQuentaTest {
protected:
    CommandsIntercomTest() : IntercomQuentaTest("qcm", 60) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/operating_mode"));
    }
    void TearDown() override {
        quenta_.Kill();
        intercom_.Kill();
        IntercomQuentaTest::TearDown();
    }
};

struct Command {
    const char* method;
    const char* path;
    std::string body;
    // What the intercom logs on taking it, where it logs anything.
    const char* taken;
};

TEST_F(CommandsIntercomTest, CommandsAreAnsweredOnTheIntercomsTaking) {
    const Command commands[] = {
        {"POST", "/v1/custom/start/1", "", "[N] On custom mode. Username:api_user, From:Api"},
        {"POST", "/v1/custom/stop/1", "", "[I] PeriphBoard tx ScriptCommand c:102, a:0"},
        // An idle panel ends nothing, and says so on the call events all the same.
        {"POST", "/v1/call/stop", "", nullptr},
        {"PATCH", "/v1/settings/mifare_sl3", kSl3Key,
         "[I] SL3 data saved on device. Username:api_user, From:Api"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_EQ(204, reply.status) << reply.body << quenta_.Output();
        if (c.taken != nullptr) {
            EXPECT_TRUE(intercom_.WaitLog(c.taken)) << intercom_.Log();
        }
    }
}

// Nobody takes the command: it is not done, and the answer says it went out unconfirmed.
TEST_F(CommandsIntercomTest, WithTheIntercomGoneNoCommandIsAnsweredAsDone) {
    intercom_.Kill();
    const Command commands[] = {
        {"POST", "/v1/extreme/start", "", nullptr},
        {"POST", "/v1/custom/start/2", "", nullptr},
        {"POST", "/v1/extreme/stop", "", nullptr},
        {"POST", "/v1/call/stop", "", nullptr},
        {"PATCH", "/v1/settings/mifare_sl3", kSl3Key, nullptr},
        {"POST", "/v1/reboot", "", nullptr},
        {"POST", "/v1/reset", "{}", nullptr},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto start = Clock::now();
        const Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_EQ(504, reply.status) << quenta_.Output();
        EXPECT_EQ(kUnconfirmed, reply.body);
        EXPECT_GE(MsSince(start), 4900);
    }
}

// The broker away, as after a syslog or time change: nothing is sent, every command and
// directory write says so with when to try again, and none reaches the intercom later.
TEST_F(CommandsIntercomTest, WithTheBrokerAwayNoCommandIsAnsweredAsDone) {
    broker_.Stop();
    ASSERT_TRUE(WaitUntil([&] { return Curl("POST", "/v1/call/stop", "").status == 503; }, 60000))
        << quenta_.Output();
    const struct {
        const char* method;
        const char* path;
        std::string body;
    } commands[] = {
        {"POST", "/v1/extreme/start", ""},
        {"POST", "/v1/custom/start/2", ""},
        {"POST", "/v1/custom/stop/1", ""},
        {"POST", "/v1/extreme/stop", ""},
        {"POST", "/v1/call/stop", ""},
        {"POST", "/v1/call/start", R"({"number":"12"})"},
        {"POST", "/v1/doors/1/open", ""},
        {"PATCH", "/v1/doors/1", R"({"open":true})"},
        {"PATCH", "/v1/settings/mifare_sl3", kSl3Key},
        {"POST", "/v1/reboot", ""},
        {"POST", "/v1/settings/backup", R"({"backup_aliases":false})"},
        {"POST", "/v1/apartments", R"({"id":"12"})"},
        {"POST", "/v1/rfids", R"({"rfid":"000000000000E1"})"},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto start = Clock::now();
        const Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_EQ(503, reply.status) << reply.body << quenta_.Output();
        EXPECT_TRUE(Has(reply.headers, "Retry-After: 8\r\n")) << reply.headers;
        EXPECT_TRUE(Has(reply.body, "no broker connection")) << reply.body;
        // Refused at once, not after a wait for an answer that cannot come.
        EXPECT_LT(MsSince(start), 4000);
    }

    ASSERT_TRUE(broker_.Start());
    ASSERT_TRUE(intercom_.WaitLog("[I] OnConnect", 2, 60000)) << intercom_.Log();
    // The intercom's subscriptions are back once it answers a question of Quenta's again.
    ASSERT_TRUE(WaitUntil(
        [&] { return Curl("GET", "/v1/intercom/check_status", "").status == 200; }, 60000))
        << quenta_.Output();
    // Once the intercom answers again, everything sent before it would have arrived.
    const Reply later = Curl("POST", "/v1/custom/start/3", "");
    EXPECT_EQ(204, later.status) << later.body << quenta_.Output();
    EXPECT_TRUE(intercom_.WaitLog("[N] On custom mode. Username:api_user")) << intercom_.Log();
    const std::string log = intercom_.Log();
    EXPECT_FALSE(Has(log, "On emergency mode")) << log;
    EXPECT_EQ(1, CountOf(log, "[N] On custom mode.")) << log;
    EXPECT_FALSE(Has(log, "SL3 data saved on device")) << log;
    EXPECT_FALSE(Has(log, "DeviceHardReset")) << log;
}

}  // namespace
