// The running intercom program's account changes when storage refuses them (a full disk): each
// change logs why it was not made, announces nothing, leaves the broker running and both account
// files, the rights and the users list as they were; once there is room the same change goes
// through.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

constexpr char kFilesNotWritten[] =
    "[E] MqttAuthService::CommitChanges. Account files not written, nothing changed";
constexpr char kRightsNotStored[] =
    "[E] UpdateUsersRights. Rights table not stored, nothing changed";
constexpr char kCustomUser[] = R"({"name":"cu","password":"Custom1","role":500,"rights":1})";

class AccountStoreFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ASSERT_TRUE(broker_.Start());
        heard_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"users/list", "events/syslog"});
        ASSERT_TRUE(heard_->Start());
        program_.Start();
        // Published on each connection, after the program subscribed.
        ASSERT_TRUE(WaitUntil([&] { return !heard_->Payloads("users/list").empty(); }, 60000))
            << program_.Log();
        const size_t heard = Lists();
        ASSERT_TRUE(broker_.Publish("users/add", kCustomUser));
        ASSERT_NE(List(heard, 1).find(R"({"name":"cu","password":"****","role":500,"rights":1})"),
                  std::string::npos)
            << program_.Log();
    }

    size_t Lists() const { return heard_->Payloads("users/list").size(); }
    // The users list the program publishes after the requests sent since `heard` lists had come:
    // it takes them in order, and each of them that it committed published a list of its own
    // first (a refused one none).
    std::string List(size_t heard, size_t committed) {
        EXPECT_TRUE(broker_.Publish("users/list/retrieve", ""));
        EXPECT_TRUE(WaitUntil([&] { return Lists() > heard + committed; }, 60000))
            << program_.Log();
        const std::vector<std::string> lists = heard_->Payloads("users/list");
        EXPECT_EQ(lists.size(), heard + committed + 1);
        return lists.empty() ? "" : lists.back();
    }
    // Publishes and waits for that error line among those that follow on events/syslog.
    ::testing::AssertionResult Refused(const std::string& topic, const std::string& payload,
                                       const std::string& line) {
        const std::string answer = R"({"p":1,"m":")" + line + R"("})";
        const auto count = [&] {
            int n = 0;
            for (const std::string& p : heard_->Payloads("events/syslog")) {
                n += p == answer ? 1 : 0;
            }
            return n;
        };
        const int before = count();
        if (!broker_.Publish(topic, payload)) {
            return ::testing::AssertionFailure() << "not published";
        }
        if (!WaitUntil([&] { return count() > before; }, 60000)) {
            return ::testing::AssertionFailure() << "no " << answer << "\n" << program_.Log();
        }
        return ::testing::AssertionSuccess();
    }
    std::string File(const char* devicePath) const {
        return ReadFile(fault_.RecordFolder() + (devicePath + std::string("/storage0").size()));
    }
    int Reloads() const { return CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"); }

    DeviceRoot root_;
    // A whole program writes more than a few records before the disk is filled.
    StorageFault fault_{StorageFaultKind::kDiskFull, root_.Root().Path(), "2m"};
    TestBroker broker_;
    IntercomProgram program_{root_, broker_, "asf" + std::to_string(getpid()) + "_"};
    std::unique_ptr<TestSubscriber> heard_;
};

TEST_F(AccountStoreFaultTest, ChangesThatCannotBeStoredAreRefusedAndChangeNothing) {
    const std::string passwd = File("/storage0/Postrel.passwd");
    const std::string acls = File("/storage0/Postrel.acls");
    const std::string list = List(Lists(), 0);
    const int reloads = Reloads();
    ASSERT_TRUE(fault_.Break());

    struct Case {
        const char* topic;
        const char* payload;
        const char* line;
    };
    const Case cases[] = {
        {"users/add", R"({"name":"late","password":"Late1","role":0})", kFilesNotWritten},
        {"users/delete", R"({"old_name":"cu"})", kFilesNotWritten},
        {"users/set/password",
         R"({"name":"api_user","old_pass":"tok_secretum","new_pass":"Newpass1"})",
         kFilesNotWritten},
        {"users/update",
         R"({"old_name":"cu","user":{"name":"cu2","password":"","role":100,"rights":0}})",
         kFilesNotWritten},
        {"users/list/rights", R"([{"name":"cu","password":"","role":500,"rights":7}])",
         kRightsNotStored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_TRUE(Refused(c.topic, c.payload, c.line));
        EXPECT_EQ(List(Lists(), 0), list);
    }
    EXPECT_EQ(Reloads(), reloads) << program_.Log();
    EXPECT_EQ(File("/storage0/Postrel.passwd"), passwd);
    EXPECT_EQ(File("/storage0/Postrel.acls"), acls);

    // With room again the same changes go through, each with its reload.
    fault_.Mend();
    const size_t heard = Lists();
    ASSERT_TRUE(broker_.Publish("users/add", R"({"name":"late","password":"Late1","role":0})"));
    ASSERT_TRUE(broker_.Publish("users/list/rights",
                                R"([{"name":"cu","password":"","role":500,"rights":7}])"));
    const std::string after = List(heard, 2);
    EXPECT_NE(after.find(R"({"name":"late","password":"****","role":0,"rights":0})"),
              std::string::npos)
        << after << program_.Log();
    EXPECT_NE(after.find(R"({"name":"cu","password":"****","role":500,"rights":7})"),
              std::string::npos)
        << after;
    EXPECT_EQ(Reloads(), reloads + 2) << program_.Log();
    EXPECT_NE(File("/storage0/Postrel.passwd").find("\nlate:Late1\n"), std::string::npos);
}

}  // namespace
