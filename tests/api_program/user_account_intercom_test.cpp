// The REST side's account record against the running intercom: a custom user made from a rights
// template and then given two rights one by one, sent as the REST side sends them, lands in the
// intercom's users list with those rights.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/converters/ApiUserAccount.h"
#include "api/server/RequestParams.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;

class UserAccountIntercomTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        lists_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                  std::vector<std::string>{"users/list"});
        ASSERT_TRUE(lists_->Start());
        intercom_.Start();
        // Published on each connection, after the intercom subscribed.
        ASSERT_TRUE(lists_->WaitFor(1, 60000)) << intercom_.Log();
    }
    size_t Heard() const { return lists_->Messages().size(); }
    // The users list the intercom publishes after the requests sent since `heard` lists had come:
    // it takes them in order, and each of them that it committed published a list of its own
    // first (a refused one none).
    std::string ListAfter(size_t heard, size_t committed) {
        EXPECT_TRUE(broker_.Publish("users/list/retrieve", ""));
        EXPECT_TRUE(lists_->WaitFor(heard + committed + 1)) << intercom_.Log();
        const std::vector<TestMessage> lists = lists_->Messages();
        EXPECT_EQ(lists.size(), heard + committed + 1);
        return lists.back().payload;
    }

    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram intercom_{root_, broker_, "uai" + std::to_string(getpid()) + "_"};
    std::unique_ptr<TestSubscriber> lists_;
};

TEST_F(UserAccountIntercomTest, CustomUserFromATemplateThenGivenRightsOneByOne) {
    ApiUserAccount account;
    ASSERT_TRUE(account.FromRestJson(
        R"({"account":"cu","password":"Entry7pass_ok","role":"custom_user","sample":3})"));
    size_t heard = Heard();
    ASSERT_TRUE(broker_.Publish("users/add", account.ToMqttJson()));
    std::string list = ListAfter(heard, 1);
    EXPECT_NE(list.find(R"({"name":"cu","password":"****","role":500,"rights":47221639})"),
              std::string::npos)
        << list << intercom_.Log();

    ASSERT_TRUE(account.RightsFromRestJson(RequestParams(R"({"watch":true,"notify":true})")));
    heard = Heard();
    ASSERT_TRUE(broker_.Publish("users/list/rights", "[" + account.ToMqttJson() + "]"));
    list = ListAfter(heard, 1);
    EXPECT_NE(list.find(R"({"name":"cu","password":"****","role":500,"rights":1048577})"),
              std::string::npos)
        << list << intercom_.Log();
    EXPECT_EQ(CountOf(intercom_.Log(), "[E] No updated users rights"), 0);
}

// Nine accounts from the start: the rights table has room for one more user.
class RightsTableIntercomTest : public UserAccountIntercomTest {
protected:
    void SetUp() override {
        WriteAccountFiles(root_, 9);
        UserAccountIntercomTest::SetUp();
    }
    std::string PasswordFile() const {
        return ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd");
    }
};

TEST_F(RightsTableIntercomTest, RightsItCannotKeepAreRefusedBeforeAnythingIsWritten) {
    // The table's last entry holds a name of 63 characters whole, with its rights.
    const std::string tenth(63, 't');
    const size_t heard = Heard();
    ASSERT_TRUE(broker_.Publish(
        "users/add",
        R"({"name":")" + tenth + R"(","password":"Custom1_ok","role":500,"rights":3})"));
    ASSERT_TRUE(broker_.Publish("users/add",
                                R"({"name":"plain","password":"Plain1_ok","role":0,"rights":0})"));
    const std::string list = ListAfter(heard, 2);
    ASSERT_NE(list.find(R"({"name":")" + tenth + R"(","password":"****","role":500,"rights":3})"),
              std::string::npos)
        << list << intercom_.Log();
    // The eleventh needs no entry with rights 0.
    ASSERT_NE(list.find(R"({"name":"plain","password":"****","role":0,"rights":0})"),
              std::string::npos)
        << list << intercom_.Log();
    const std::string passwords = PasswordFile();

    struct Case {
        const char* topic;
        std::string payload;
        const char* line;
    };
    const char* const kCommitRefused =
        "[E] MqttAuthService::CommitChanges. Rights cannot be kept, nothing changed";
    const Case cases[] = {
        {"users/add", R"({"name":"late","password":"Late1_ok","role":500,"rights":1})",
         kCommitRefused},
        {"users/update",
         R"({"old_name":"plain","user":{"name":"plain","password":"","role":500,"rights":1}})",
         kCommitRefused},
        {"users/list/rights", R"([{"name":"plain","password":"","role":0,"rights":1}])",
         "[E] UpdateUsersRights. Rights cannot be kept, nothing changed"},
        {"users/add",
         R"({"name":")" + std::string(64, 'n') + R"(","password":"Late1_ok","role":0,"rights":0})",
         "[E] AddUser. Username is invalid"},
        {"users/update",
         R"({"old_name":")" + tenth + R"(","user":{"name":")" + tenth +
             R"(x","password":"","role":500,"rights":3}})",
         "[E] UpdateUser. Username is invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        const int before = CountOf(intercom_.Log(), c.line);
        const size_t lists = Heard();
        ASSERT_TRUE(broker_.Publish(c.topic, c.payload));
        EXPECT_EQ(ListAfter(lists, 0), list);
        EXPECT_TRUE(intercom_.WaitLog(c.line, before + 1, 60000)) << intercom_.Log();
        EXPECT_EQ(PasswordFile(), passwords);
    }
}

}  // namespace
