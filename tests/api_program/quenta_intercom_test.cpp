// Quenta beside the real intercom program on one broker, device root and shared-memory prefix:
// the accounts the intercom keeps, created, changed and deleted over REST, and the password policy
// sent and echoed back. curl is the client.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// The fixture brings up the broker, then the intercom, then Quenta. A recording subscriber joins
// between the broker and the intercom, so a test can hold each REST answer against what really
// went out on the broker.
class QuentaIntercomTest : public IntercomQuentaTest {
protected:
    QuentaIntercomTest() : IntercomQuentaTest("qit") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        // LastSent and Sent see just these five topics: a check on another one needs its topic
        // added here. Starting ahead of both programs means that none of their messages on these
        // topics comes too early to be recorded.
        sent_ = std::make_unique<TestSubscriber>(
            broker_.Port(),
            std::vector<std::string>{"users/add", "users/delete", "users/set/password",
                                     "users/list/rights", "settings/security/set"});
        ASSERT_TRUE(sent_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        // The accounts the REST side reads are the intercom's.
        TestSubscriber lists(broker_.Port(), {"users/list"});
        ASSERT_TRUE(lists.Start());
        // The first user list shows that the intercom is up and has its accounts. Quenta starts
        // after that, so its first account request finds somebody to answer.
        ASSERT_TRUE(lists.WaitFor(1, 60000)) << intercom_.Log();
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/account"));
    }
    // Token lists follow the next user list: the intercom publishes one when asked, and the
    // api_user's account list asks for one.
    bool WaitStatus(const std::string& user, const std::string& password, int status) {
        // Each try makes two requests. The first one's reply is dropped, as it is made to get a
        // fresh user list published; the second logs in as the account under test. Without the
        // first, the poll could go on against an old token list until it times out.
        return WaitUntil(
            [&] {
                Curl("GET", "/v1/settings/account", "");
                return Curl("GET", "/v1/settings/account", "", user, password).status == status;
            },
            60000);
    }
    std::string LastSent(const std::string& topic) { return sent_->Latest(topic); }

    // Quenta answers before the broker hands its publication to our subscriber: wait for it.
    ::testing::AssertionResult Sent(const std::string& topic, const std::string& expected) {
        // The comparison is with the latest message on the topic, so check one publication before
        // causing the next there: bob's "users/add" is checked before cu1 is created, or cu1's
        // message would take its place.
        if (WaitUntil([&] { return LastSent(topic) == expected; }, 60000)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << topic << " last carried " << LastSent(topic);
    }

    // A pointer, because the subscriber is built in SetUp from the broker's port once StartBroker
    // has run, not along with the fixture.
    std::unique_ptr<TestSubscriber> sent_;
};

// One long scenario whose steps lean on each other: the policy set first decides which passwords
// pass later, and bob is created, given a new password and deleted in that order.
TEST_F(QuentaIntercomTest, AccountsAndPolicyThroughTheIntercom) {
    Reply listed = Curl("GET", "/v1/settings/account", "");
    ASSERT_EQ(200, listed.status);
    EXPECT_NE(std::string::npos, listed.body.find(R"({"account":"api_user","role":"api_user"})"))
        << listed.body;

    // Every section the intercom publishes is cached without a parse warning.
    EXPECT_TRUE(WaitUntil(
        [&] { return Curl("GET", "/v1/settings/security/password_policy", "").status == 200; },
        60000));
    // The factory photo server address is empty: the event manager says so once.
    EXPECT_EQ(1, CountOf(quenta_.Output(),
                         "[W] ftp image server settings received, but can't parse address"));
    // The bare tag counts to 1 as well, so the address warning is the sole warning. One more
    // section failing to parse would make it 2.
    EXPECT_EQ(1, CountOf(quenta_.Output(), "[W] ")) << quenta_.Output();

    // The policy goes out in the REST user's name and comes back on the intercom's echo.
    const std::string policy = R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":0})";
    // The policy text is used three times: as the request, inside the published envelope and as
    // the body read back. Key order and the absence of spaces therefore matter.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/security/password_policy", policy).status);
    EXPECT_TRUE(Sent("settings/security/set",
                     R"({"username":"api_user","interface":2,"settings":)" + policy + "}"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            Reply r = Curl("GET", "/v1/settings/security/password_policy", "");
            return r.status == 200 && r.body == policy;
        },
        60000))
        << quenta_.Output();
    // Each row breaks one rule and names the key the error must quote. A missing key is answered
    // just like a value out of range, as the last row shows.
    for (const auto& [refused, key] : std::vector<std::pair<const char*, const char*>>{
             {R"({"pwdComplexity":true,"pwdMinLength":65,"autoLogout":0})", "pwdMinLength"},
             {R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":10081})", "autoLogout"},
             {R"({"pwdComplexity":true,"pwdMinLength":8,"autoLogout":-1})", "autoLogout"},
             {R"({"pwdComplexity":true,"pwdMinLength":8})", "autoLogout"}}) {
        Reply r = Curl("PATCH", "/v1/settings/security/password_policy", refused);
        EXPECT_EQ(400, r.status) << refused;
        EXPECT_EQ(
            std::string(R"({"error":{"message":"Wrong parameters, ')") + key + R"('","code":1}})",
            r.body);
    }

    // Creating: the policy applies, administrators are refused.
    Reply weak = Curl("POST", "/v1/settings/account",
                      R"({"account":"bob","password":"Sh0rt_x","role":"api_user"})");
    // "Sh0rt_x" has 7 characters, one under the minimum of 8 set above; "Entry7pass_ok" has 13.
    EXPECT_EQ(400, weak.status);
    EXPECT_EQ(R"({"error":{"message":"Password isn't secure","code":17}})", weak.body);
    Reply admin = Curl("POST", "/v1/settings/account",
                       R"({"account":"root2","password":"Entry7pass_ok","role":"admin"})");
    // The password is the one accepted for bob just below, so the role is what brings the refusal:
    // 403 here, not the 400 of a weak password.
    EXPECT_EQ(403, admin.status);
    EXPECT_EQ(R"({"error":{"message":"Administrator account can't be modified","code":34}})",
              admin.body);
    Reply added = Curl("POST", "/v1/settings/account",
                       R"({"account":"bob","password":"Entry7pass_ok","role":"api_user"})");
    EXPECT_EQ(201, added.status) << added.body;
    // The role name of the request goes out as a number: api_user becomes 40.
    EXPECT_TRUE(
        Sent("users/add", R"({"name":"bob","password":"Entry7pass_ok","role":40,"rights":0})"));
    ASSERT_TRUE(WaitStatus("bob", "Entry7pass_ok", 200)) << quenta_.Output() << intercom_.Log();

    // Passwords: the policy first, then the intercom's word on the current one.
    Reply shortNew = Curl("PATCH", "/v1/settings/account/password",
                          R"({"account":"bob","current_password":"Entry7pass_ok",)"
                          R"("new_password":"Sh0rt_x"})");
    // The current password is right here, so code 17 can only be about the new one.
    EXPECT_EQ(400, shortNew.status);
    EXPECT_EQ(R"({"error":{"message":"Password isn't secure","code":17}})", shortNew.body);
    Reply changed = Curl("PATCH", "/v1/settings/account/password",
                         R"({"account":"bob","current_password":"Entry7pass_ok",)"
                         R"("new_password":"Other8pass_ok"})");
    EXPECT_EQ(204, changed.status) << changed.body;
    // "whoIsUser" carries the REST user who asked, not the account being changed.
    EXPECT_TRUE(Sent("users/set/password",
                     R"({"name":"bob","old_pass":"Entry7pass_ok","new_pass":"Other8pass_ok",)"
                     R"("whoIsUser":"api_user"})"));
    // The new password is waited for first. Once it opens a login the tokens have been rebuilt,
    // and the old one can be checked with a single request.
    EXPECT_TRUE(WaitStatus("bob", "Other8pass_ok", 200)) << intercom_.Log();
    EXPECT_EQ(401, Curl("GET", "/v1/settings/account", "", "bob", "Entry7pass_ok").status);
    Reply mismatch = Curl("PATCH", "/v1/settings/account/password",
                          R"({"account":"bob","current_password":"Wrong9pass_no",)"
                          R"("new_password":"Third9pass_ok"})");
    EXPECT_EQ(400, mismatch.status) << intercom_.Log();
    // The new password meets the policy, so the answer is about the current one: code 22 instead
    // of 17.
    EXPECT_EQ(R"({"error":{"message":"Current password mismatch","code":22}})", mismatch.body);

    // Custom rights for custom users only.
    EXPECT_EQ(201, Curl("POST", "/v1/settings/account",
                        R"({"account":"cu1","password":"Entry7pass_ok","role":"custom_user",)"
                        R"("sample":2})")
                       .status);
    // The request names no rights, only a sample, and the message carries the rights number that
    // the sample stands for.
    EXPECT_TRUE(Sent("users/add",
                     R"({"name":"cu1","password":"Entry7pass_ok","role":500,"rights":47418247})"));
    EXPECT_EQ(201, Curl("POST", "/v1/settings/account",
                        R"({"account":"op1","password":"Entry7pass_ok","role":"operator"})")
                       .status);
    // op1 must be listed first, or the 400 below could be about an unknown account and not about
    // its role.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Curl("GET", "/v1/settings/account", "").body.find("\"op1\"") !=
                   std::string::npos;
        },
        60000));
    Reply operatorRights =
        Curl("PATCH", "/v1/settings/account/rights", R"({"account":"op1","watch":true})");
    EXPECT_EQ(400, operatorRights.status);
    EXPECT_EQ(R"({"error":{"message":"Wrong parameters, 'account'","code":1}})",
              operatorRights.body);
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/account/rights",
                        R"({"account":"cu1","watch":true,"notify":true})")
                       .status);
    // Two flags give two bits: 1048577 is 1048576 + 1. The other rights that came with the sample
    // are not carried over.
    EXPECT_TRUE(
        Sent("users/list/rights", R"([{"name":"cu1","password":"","role":500,"rights":1048577}])"));

    // Deleting: never the administrator, exact names only.
    Reply deleteAdmin = Curl("DELETE", "/v1/settings/account", R"({"account":"admin"})");
    EXPECT_EQ(403, deleteAdmin.status);
    Reply wrongCase = Curl("DELETE", "/v1/settings/account", R"({"account":"BOB"})");
    // "BOB" must not match "bob", and bob must still be there for the next request to delete.
    EXPECT_EQ(404, wrongCase.status);
    EXPECT_EQ(R"({"error":{"message":"Account not found","code":21}})", wrongCase.body);
    EXPECT_EQ(204, Curl("DELETE", "/v1/settings/account", R"({"account":"bob"})").status);
    EXPECT_TRUE(Sent("users/delete", R"({"old_name":"bob"})"));
    // The password is still the right one, so the 401 comes from the account being gone.
    EXPECT_TRUE(WaitStatus("bob", "Other8pass_ok", 401)) << intercom_.Log();

    // No password reached Quenta's log.
    for (const char* secret : {kApiPassword, "Entry7pass_ok", "Other8pass_ok", "Wrong9pass_no"}) {
        // The refused "Wrong9pass_no" is searched for too: a rejected password must stay out of
        // the log as well.
        EXPECT_EQ(std::string::npos, quenta_.Output().find(secret)) << secret;
    }
}

}  // namespace
