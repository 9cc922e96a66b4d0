// The account routes of Quenta beside the intercom program on the broker stand-in that reads its
// account files again after every account change, as the panel's broker does: no client is
// dropped, the new logins hold as soon as the broker has read them, a change answered 2xx is
// always made, so changes sent one right after the other end up all there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/system/SystemReady.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/api_program/QuentaHarness.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace {

using settings_test::CountOf;
using settings_test::ReadFile;
using settings_test::WaitUntil;

class AccountReloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        postrel_.Start();
        intercom_.Start();
        // Started on the written files, then read again for the reload the fresh accounts ask.
        ASSERT_TRUE(postrel_.WaitStarted(1, 60000)) << postrel_.Output() << intercom_.Log();
        ASSERT_TRUE(postrel_.WaitReloaded(1, 60000)) << postrel_.Output() << intercom_.Log();
        ASSERT_EQ(1, SetSystemReady(true));
        httpPort_ = PickFreePort();
        quenta_.Start(root_.Root().Path() + "/quenta.log",
                      {{"PANEL_ROOT", root_.Root().Path()},
                       {"PANEL_SHM_PREFIX", shm_},
                       {"PANEL_BROKER_PORT", std::to_string(postrel_.Port())},
                       {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        ASSERT_TRUE(
            WaitUntil([&] { return Curl("GET", "/v1/settings/account", "").status == 200; }, 60000))
            << quenta_.Output() << intercom_.Log();
    }
    void TearDown() override {
        quenta_.Kill();
        SetSystemReady(false);
        unsetenv("PANEL_SHM_PREFIX");
    }

    quenta_test::CurlReply Curl(const std::string& method, const std::string& path,
                                const std::string& body) {
        return quenta_test::Curl(root_.Root().Path(), httpPort_, method, path, body, "api_user",
                                 "tok_secretum", 40);
    }
    std::string PasswordOf(const std::string& name) const {
        return intercom_quenta_test::BrokerPasswordOf(root_.Root().Path(), name);
    }
    int Reloads() const { return CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"); }
    int Restarts() const { return CountOf(ReadFile(root_.Commands()), "killall -9 Postrel"); }
    int Started() const {
        return CountOf(postrel_.Output(), "started " + std::to_string(postrel_.Port()));
    }
    // A 2xx answer comes once the account files hold the change and the reload is asked: the
    // broker has applied it once it reports as many reloads as were asked.
    ::testing::AssertionResult Applied() const {
        if (postrel_.WaitReloaded(Reloads(), 60000)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << postrel_.Output() << intercom_.Log();
    }

    const std::string shm_ = "arp" + std::to_string(getpid()) + "_";
    settings_test::DeviceRoot root_;
    settings_test::PostrelProcess postrel_{root_};
    settings_test::IntercomProgram intercom_{root_, [this] { return postrel_.Port(); }, shm_};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int httpPort_ = 0;
};

TEST_F(AccountReloadTest, ChangesSentOneRightAfterTheOtherAreAllThere) {
    const int reloads = Reloads();
    // A change that gets a 5xx is sent again once the accounts answer again, as a client would.
    // A 2xx always finds it made.
    auto change = [&](const std::string& method, const std::string& path, const std::string& body,
                      const std::function<bool()>& made) -> ::testing::AssertionResult {
        std::string answers;
        for (int tries = 0; tries < 5; ++tries) {
            const quenta_test::CurlReply reply = Curl(method, path, body);
            answers += " " + std::to_string(reply.status);
            if (reply.status / 100 == 2) {
                if (made()) {
                    return ::testing::AssertionSuccess();
                }
                return ::testing::AssertionFailure()
                       << body << " answered" << answers << " but not made\n"
                       << intercom_.Log();
            }
            if (reply.status < 500) {
                // One that was made but whose answer was lost is refused when sent again (the
                // name is taken, the old password no longer matches).
                if (made()) {
                    return ::testing::AssertionSuccess();
                }
                return ::testing::AssertionFailure()
                       << body << " refused" << answers << " and not made: " << reply.body;
            }
            // Once the accounts answer a list again, a change that reached them is in the files:
            // the list is asked after it.
            if (!WaitUntil([&] { return Curl("GET", "/v1/settings/account", "").status == 200; },
                           60000)) {
                return ::testing::AssertionFailure()
                       << body << " answered" << answers << ", then the accounts no longer answer\n"
                       << quenta_.Output() << intercom_.Log();
            }
            if (made()) {
                return ::testing::AssertionSuccess();
            }
        }
        return ::testing::AssertionFailure() << body << " answered" << answers << " and not made";
    };
    for (const std::string name : {"first", "second"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(
            change("POST", "/v1/settings/account",
                   R"({"account":")" + name + R"(","password":"Guest1_ok","role":"viewer"})",
                   [&] { return PasswordOf(name) == "Guest1_ok"; }));
    }
    EXPECT_TRUE(
        change("PATCH", "/v1/settings/account/password",
               R"({"account":"first","current_password":"Guest1_ok","new_password":"Guest2_ok"})",
               [&] { return PasswordOf("first") == "Guest2_ok"; }));
    EXPECT_TRUE(change("DELETE", "/v1/settings/account", R"({"account":"second"})",
                       [&] { return PasswordOf("second") == "-"; }));
    // Each change had the broker read its files again; none restarted it.
    EXPECT_GE(Reloads(), reloads + 4);
    EXPECT_EQ(Restarts(), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string listed = Curl("GET", "/v1/settings/account", "").body;
            return listed.find(R"({"account":"first","role":"viewer"})") != std::string::npos &&
                   listed.find(R"("second")") == std::string::npos;
        },
        60000));
}

// A broker client that watches through the changes keeps its one connection, as do the programs;
// an added account logs in, and a removed one is refused and its open connection closed, as soon
// as the broker has read the files.
TEST_F(AccountReloadTest, AnAccountChangeKeepsTheClientsAndItsRulesHoldAtOnce) {
    TestSubscriber watcher(postrel_.Port(), {"events/syslog"}, "api_user", "tok_secretum");
    ASSERT_TRUE(watcher.Start());
    const int connects = CountOf(intercom_.Log(), "[I] OnConnect");
    const int started = Started();

    const quenta_test::CurlReply added =
        Curl("POST", "/v1/settings/account",
             R"({"account":"guest","password":"Guest1_ok","role":"viewer"})");
    ASSERT_EQ(added.status / 100, 2) << added.body;
    ASSERT_TRUE(Applied());
    EXPECT_TRUE(postrel_.Publish("image/marker", "x", "guest", "Guest1_ok"));
    TestSubscriber guest(postrel_.Port(), {"users/list"}, "guest", "Guest1_ok");
    ASSERT_TRUE(guest.Start());

    const quenta_test::CurlReply changed =
        Curl("PATCH", "/v1/settings/account/password",
             R"({"account":"guest","current_password":"Guest1_ok","new_password":"Guest2_ok"})");
    ASSERT_EQ(changed.status / 100, 2) << changed.body;
    ASSERT_TRUE(Applied());
    EXPECT_FALSE(postrel_.Publish("image/marker", "x", "guest", "Guest1_ok"));
    EXPECT_TRUE(postrel_.Publish("image/marker", "x", "guest", "Guest2_ok"));
    // Its connection under the old password is closed and cannot come back.
    EXPECT_TRUE(guest.WaitEnded());

    const quenta_test::CurlReply removed =
        Curl("DELETE", "/v1/settings/account", R"({"account":"guest"})");
    ASSERT_EQ(removed.status / 100, 2) << removed.body;
    ASSERT_TRUE(Applied());
    EXPECT_FALSE(postrel_.Publish("image/marker", "x", "guest", "Guest2_ok"));

    EXPECT_EQ(watcher.Connections(), 1);
    EXPECT_EQ(CountOf(intercom_.Log(), "[I] OnConnect"), connects) << intercom_.Log();
    EXPECT_EQ(Started(), started) << postrel_.Output();
    EXPECT_EQ(Restarts(), 0);
}

}  // namespace
