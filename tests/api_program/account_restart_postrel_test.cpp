// The account routes of Quenta beside the intercom program on the broker stand-in that restarts
// after every account change, as the panel's broker does: a change answered 2xx is always made,
// one lost in a restart is never answered 2xx, so changes sent one right after the other end up
// all there.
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

class AccountRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        postrel_.Start();
        intercom_.Start();
        // Once on the written files, once more for the restart the fresh accounts ask.
        ASSERT_TRUE(postrel_.WaitStarted(2, 30000)) << postrel_.Output() << intercom_.Log();
        ASSERT_EQ(1, SetSystemReady(true));
        httpPort_ = PickFreePort();
        quenta_.Start(root_.Root().Path() + "/quenta.log",
                      {{"PANEL_ROOT", root_.Root().Path()},
                       {"PANEL_SHM_PREFIX", shm_},
                       {"PANEL_BROKER_PORT", std::to_string(postrel_.Port())},
                       {"PANEL_HTTP_PORT", std::to_string(httpPort_)}});
        ASSERT_TRUE(
            WaitUntil([&] { return Curl("GET", "/v1/settings/account", "").status == 200; }, 30000))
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
    int Restarts() const { return CountOf(ReadFile(root_.Commands()), "killall -9 Postrel"); }

    const std::string shm_ = "arp" + std::to_string(getpid()) + "_";
    settings_test::DeviceRoot root_;
    settings_test::PostrelProcess postrel_{root_};
    settings_test::IntercomProgram intercom_{root_, [this] { return postrel_.Port(); }, shm_};
    ProgramUnderTest quenta_{QUENTA_PROGRAM};
    int httpPort_ = 0;
};

TEST_F(AccountRestartTest, ChangesSentOneRightAfterTheOtherAreAllThere) {
    const int restarts = Restarts();
    // A change sent while the broker is down for the last one's restart, or just before it goes
    // down, is lost on the way: that one is a 5xx and is sent again once the accounts answer
    // again, as a client would. A 2xx always finds it made.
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
                // One that was made but whose answer was lost in the restart is refused when sent
                // again (the name is taken, the old password no longer matches).
                if (made()) {
                    return ::testing::AssertionSuccess();
                }
                return ::testing::AssertionFailure()
                       << body << " refused" << answers << " and not made: " << reply.body;
            }
            // Once the accounts answer a list again, a change that reached them is in the files:
            // the list is asked after it. How long the broker takes to come back depends on the
            // machine's load, so the next try waits for that instead of following at once.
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
    // Each change restarted the broker, and the logins follow the lists after it.
    EXPECT_GE(Restarts(), restarts + 4);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const std::string listed = Curl("GET", "/v1/settings/account", "").body;
            return listed.find(R"({"account":"first","role":"viewer"})") != std::string::npos &&
                   listed.find(R"("second")") == std::string::npos;
        },
        30000));
}

}  // namespace
