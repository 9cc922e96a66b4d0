// A SIP change is answered for what the intercom then holds: what the account lines cannot carry
// is refused with 400 naming the key the client sent, and never published; what is taken reads
// back as sent. Quenta beside the real intercom, curl as the client.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;

// A whole first account of the JSON form with one more member.
std::string Sip1With(const std::string& member) {
    // The member is pasted in as it stands after a comma, so it has to be a complete "key":value
    // pair with no comma of its own. An empty string would leave a dangling comma, and the body
    // would no longer be JSON. The closing "}}" ends both sip_1 and the outer object.
    return R"({"sip_1":{"login":"100","password":"pw","sip_server":"sip.example.org",)"
           R"("sip_transport":"udp",)" +
           member + "}}";
}

struct Step {
    const char* name;
    std::string path;
    std::string body;
    int status;
    const char* named;               // 400: a part of the answer
    std::vector<std::string> shown;  // lines GET /v1/sip shows after the step
};

// The broker comes up first, then the subscriber, then the intercom and Quenta, so the subscriber
// is listening before either program can publish a setting. The readiness request in SetUp is a
// real change to reg_timeout, repeated until it is answered 204. The messages it causes do not
// disturb the steps, because Run takes a fresh mark for each one.
class SipChangesIntercomTest : public IntercomQuentaTest {
protected:
    SipChangesIntercomTest() : IntercomQuentaTest("sipc") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        seen_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"settings/#", TestSubscriber::kSettleTopic});
        ASSERT_TRUE(seen_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
        // A change starts from the section Quenta holds: answered once that has come.
        ASSERT_TRUE(WaitUntil(
            [&] { return Curl("PATCH", "/v1/sip", R"({"reg_timeout":5})").status == 204; }, 60000))
            << quenta_.Output();
    }

    // The mark is an index into the subscriber's list, taken as its size at an earlier moment.
    // Messages before it belong to earlier steps or to SetUp and are skipped.
    size_t SetsSince(size_t mark) const {
        size_t count = 0;
        const std::vector<TestMessage> all = seen_->Messages();
        for (size_t i = mark; i < all.size(); ++i) {
            count += all[i].topic == "settings/sip/set" ? 1 : 0;
        }
        return count;
    }

    // Steps run in order against the same two programs, so each one starts from what the earlier
    // ones left behind. A failed EXPECT lets the next step run. A failed ASSERT leaves Run only,
    // and the test body goes on after the call.
    void Run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            // Taken before the request, so that a set published while the request is being
            // answered is counted too.
            const size_t mark = seen_->Messages().size();
            const Reply reply = Curl("PATCH", s.path, s.body);
            EXPECT_EQ(s.status, reply.status) << s.path << " " << s.body << "\n" << reply.body;
            if (s.status == 400) {
                EXPECT_TRUE(Has(reply.body, s.named)) << reply.body;
                // Messages reach the subscriber through the broker, some time after the HTTP
                // answer. Counting at once could find zero merely because a set was still on its
                // way.
                ASSERT_TRUE(seen_->Settle(broker_));
                EXPECT_EQ(0u, SetsSince(mark));
            }
            std::string text;
            // Read again and again for up to 60 s, so a change that shows up a little after its
            // 204 still passes. The text is declared outside the lambda so that a failure prints
            // the last reply seen.
            const bool shown = WaitUntil(
                [&] {
                    text = Curl("GET", "/v1/sip", "").body;
                    for (const std::string& line : s.shown) {
                        // Line ends on both sides force a whole-line match: "Acc1Login=" means an
                        // empty login and does not match "Acc1Login=100". The one put before the
                        // text lets its first line match as well.
                        if (!Has("\n" + text, "\n" + line + "\n")) {
                            return false;
                        }
                    }
                    return true;
                },
                60000);
            EXPECT_TRUE(shown) << text;
        }
    }

    // Declared in the derived class, so it is destroyed before the broker the base fixture holds.
    std::unique_ptr<TestSubscriber> seen_;
};

TEST_F(SipChangesIntercomTest, WhatTheAccountLineCannotCarryIsRefusedNamingTheKey) {
    // The order matters. Up to "a whole account" the first account is empty, so those refusals
    // must leave the login blank and the interval and port at 3600 and 3478. Later steps need the
    // account that step creates. An empty password is refused while login and server stay, yet
    // taken in the last step, where all three are cleared together and the STUN server goes too.
    Run({
        {"an account without a password",
         "/v1/sip?Acc1Login=100&Acc1SipServer=sip.example.org&Acc1Password=",
         "",
         400,
         "'Acc1Password'",
         {"Acc1Login=", "Acc1SipServer="}},
        {"STUN on an account without a login",
         "/v1/sip?Acc2StunServer=stun.example.org",
         "",
         400,
         "'Acc2Login'",
         {"Acc2StunServer="}},
        {"STUN on an account without a login, separate form",
         "/v1/sip/separate",
         R"({"servers_settings":{"sip_account_id":2,"stun_server":"stun.example.org"}})",
         400,
         "'acc_user' in 'accounts_settings'",
         {"Acc2StunServer="}},
        {"a registration interval of 0 in the JSON form",
         "/v1/sip",
         Sip1With(R"("reg_interval":0)"),
         400,
         "'reg_interval' in 'sip_1'",
         {"Acc1Login="}},
        {"a registration interval of 0 in the text form",
         "/v1/sip?Acc1RegInterval=0",
         "",
         400,
         "'Acc1RegInterval'",
         {"Acc1RegInterval=3600"}},
        {"a STUN port without a STUN server",
         "/v1/sip",
         Sip1With(R"("stun_port":3500)"),
         400,
         "'stun_port' in 'sip_1'",
         {"Acc1Login=", "Acc1StunPort=3478"}},
        {"a whole account",
         "/v1/sip",
         Sip1With(R"("reg_interval":60)"),
         204,
         "",
         {"Acc1Login=100", "Acc1SipServer=sip.example.org", "Acc1RegInterval=60"}},
        {"clearing the password of the account",
         "/v1/sip?Acc1Password=",
         "",
         400,
         "'Acc1Password'",
         {"Acc1Login=100", "Acc1Password=****"}},
        {"a STUN user without its password",
         "/v1/sip?Acc1StunUser=su",
         "",
         400,
         "'Acc1StunUser'",
         {"Acc1StunUser="}},
        {"STUN whole",
         "/v1/sip?Acc1NATType=stun&Acc1StunUser=su&Acc1StunPassword=sp&Acc1StunServer=stun.example."
         "org&Acc1StunPort=3500",
         "",
         204,
         "",
         {"Acc1StunUser=su", "Acc1StunServer=stun.example.org", "Acc1StunPort=3500"}},
        {"clearing the STUN password, which takes the user with it",
         "/v1/sip?Acc1StunPassword=",
         "",
         400,
         "'Acc1StunPassword'",
         {"Acc1StunUser=su", "Acc1StunPassword=****"}},
        {"removing the account: login, server and password cleared",
         "/v1/sip?Acc1Login=&Acc1SipServer=&Acc1Password=",
         "",
         204,
         "",
         {"Acc1Login=", "Acc1SipServer=", "Acc1StunServer="}},
    });
    // Covers the accepted steps as well: the intercom must not have refused any set it was sent
    // during the whole test.
    EXPECT_EQ(CountOf(intercom_.Log(), "[E] Settings set refused."), 0) << intercom_.Log();
}

}  // namespace
