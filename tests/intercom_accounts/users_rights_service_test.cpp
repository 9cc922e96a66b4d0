// The users service and the account service against a real broker that runs on the files they
// write (the Postrel stand-in): program and default logins, wrong passwords, the role ACLs, the
// two lists after every change, the error answers on events/syslog and the rights table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/LogSinks.h"
#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/accounts/UsersRightsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/MqttWait.h"

namespace {

using namespace settings_test;

class UsersRightsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        port_ = std::make_unique<BrokerPortEnv>(postrel_.Port());
        StartLogSinks("UsersTest", true);
        SetSystemLogEnabled(false);
        postrel_.Start();
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        {
            std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
            settings_->Record().security.pwdComplexity = 0;
            settings_->Record().security.pwdMinLength = 0;
        }
        auth_ = std::make_unique<MqttAuthService>(settings_.get(), nullptr);
        uint8_t data[kDeviceDataSize] = {};
        SystemHelper::WriteDeviceData(data);
        auth_->Init();
        // Started on the files, then read again for the reload the fresh accounts ask.
        ASSERT_TRUE(postrel_.WaitStarted(1)) << postrel_.Output();
        ASSERT_TRUE(postrel_.WaitReloaded(1)) << postrel_.Output();
        users_ = std::make_unique<UsersRightsService>(connection_, *auth_, *settings_);
        SetLogConnection(&connection_);
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_)) << postrel_.Output();
        // The service subscribed before it published its list: requests are taken from then on.
        auto lists = Lists({"users/list"});
        ASSERT_TRUE(WaitOn(*lists, "users/list")) << postrel_.Output();
    }
    void TearDown() override {
        SetLogConnection(nullptr);
        users_.reset();
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }

    std::unique_ptr<TestSubscriber> Subscribe(const std::vector<std::string>& topics,
                                              const std::string& user,
                                              const std::string& password) {
        auto subscriber = std::make_unique<TestSubscriber>(postrel_.Port(), topics, user, password);
        EXPECT_TRUE(subscriber->Start()) << user;
        return subscriber;
    }
    // The account lists are the intercom's alone: an administrator is denied there, the REST
    // program's account reads them.
    std::unique_ptr<TestSubscriber> Lists(const std::vector<std::string>& topics) {
        return Subscribe(topics, "Quenta_lcl", PasswordOf("Quenta_lcl"));
    }
    std::unique_ptr<TestSubscriber> Admin(const std::vector<std::string>& topics) {
        return Subscribe(topics, "admin", "Forvale58");
    }
    bool AsAdmin(const std::string& topic, const std::string& payload) {
        return postrel_.Publish(topic, payload, "admin", "Forvale58");
    }
    static std::vector<std::string> On(const TestSubscriber& s, const std::string& topic) {
        return s.Payloads(topic);
    }
    static bool WaitOn(const TestSubscriber& s, const std::string& topic, size_t count = 1,
                       int timeoutMs = 60000) {
        return WaitUntil([&] { return On(s, topic).size() >= count; }, timeoutMs);
    }
    // The broker reads its files again after a change; nobody has to reconnect.
    void WaitReload(int count) {
        ASSERT_TRUE(postrel_.WaitReloaded(count)) << postrel_.Output();
        EXPECT_TRUE(postrel_.WaitStarted(1, 0));
        EXPECT_FALSE(postrel_.WaitStarted(2, 0)) << postrel_.Output();
    }
    std::string PasswordOf(const std::string& user) const {
        const std::string text = ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd");
        const size_t at = text.find(user + ":");
        return at == std::string::npos
                   ? ""
                   : text.substr(at + user.size() + 1, text.find('\n', at) - at - user.size() - 1);
    }

    std::string shm_ = "urs" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    PostrelProcess postrel_{root_};
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<MqttAuthService> auth_;
    std::unique_ptr<UsersRightsService> users_;
};

TEST_F(UsersRightsServiceTest, TheBrokerTakesTheWrittenAccountsAndTheirAcls) {
    // Program accounts and the default users log in; a wrong password does not.
    const std::string quenta = PasswordOf("Quenta_lcl");
    ASSERT_FALSE(quenta.empty());
    Subscribe({"users/list"}, "Quenta_lcl", quenta);
    Subscribe({"settings/rtsp/main/get"}, "rtsp", "tavo");
    Subscribe({"events/syslog"}, "api_user", "tok_secretum");
    TestSubscriber wrong(postrel_.Port(), {"users/list"}, "admin", "forvale58");
    EXPECT_FALSE(wrong.Start(2000));

    // Every program's broker log lines get through, Marlisk's too.
    auto logLines = Admin({"events/syslog"});
    EXPECT_TRUE(postrel_.Publish("events/syslog", R"({"p":1,"m":"[E] from Marlisk"})",
                                 "Marlisk_lcl", PasswordOf("Marlisk_lcl")));
    EXPECT_TRUE(WaitOn(*logLines, "events/syslog", 1, 60000));

    auto lists = Lists({"users/list", "users/list/rtsp"});
    ASSERT_TRUE(WaitOn(*lists, "users/list"));
    EXPECT_EQ(On(*lists, "users/list")[0],
              R"([{"name":"admin","password":"****","role":255,"rights":0},)"
              R"({"name":"rtsp","password":"****","role":30,"rights":0},)"
              R"({"name":"api_user","password":"****","role":40,"rights":0}])");

    // A viewer: the masked list, never the passwords, and no settings changes.
    ASSERT_TRUE(AsAdmin("users/add", R"({"name":"guest","password":"Guest1","role":0})"));
    WaitReload(2);
    // Both lists follow the change (the masked one retained).
    lists = Lists({"users/list", "users/list/rtsp"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !On(*lists, "users/list").empty() &&
                   On(*lists, "users/list").back().find("guest") != std::string::npos;
        },
        60000));
    ASSERT_TRUE(AsAdmin("users/list/retrieve/rtsp", ""));
    ASSERT_TRUE(WaitOn(*lists, "users/list/rtsp")) << postrel_.Output();
    EXPECT_NE(On(*lists, "users/list/rtsp")
                  .back()
                  .find(R"({"name":"guest","password":"Guest1","role":0,"rights":0})"),
              std::string::npos);
    auto viewer = Subscribe({"users/list", "users/list/rtsp"}, "guest", "Guest1");
    ASSERT_TRUE(WaitOn(*viewer, "users/list"));
    EXPECT_EQ(On(*viewer, "users/list")[0].find("Guest1"), std::string::npos);
    auto settings = Admin({"settings/sip/set", "image/marker"});
    EXPECT_TRUE(postrel_.Publish("settings/sip/set", "{}", "guest", "Guest1"));
    ASSERT_TRUE(AsAdmin("users/list/retrieve/rtsp", ""));
    ASSERT_TRUE(AsAdmin("image/marker", "x"));
    ASSERT_TRUE(WaitOn(*settings, "image/marker"));
    ASSERT_TRUE(WaitOn(*lists, "users/list/rtsp", 2));
    EXPECT_TRUE(On(*settings, "settings/sip/set").empty());
    EXPECT_TRUE(On(*viewer, "users/list/rtsp").empty());

    // The api template keeps its user away from the users' changes.
    // The program takes messages in order: once it answered the retrieve after the delete, the
    // delete was handled (or never came).
    const size_t answered = On(*lists, "users/list").size();
    EXPECT_TRUE(
        postrel_.Publish("users/delete", R"({"old_name":"guest"})", "api_user", "tok_secretum"));
    ASSERT_TRUE(AsAdmin("users/list/retrieve", ""));
    ASSERT_TRUE(WaitOn(*lists, "users/list", answered + 1));
    EXPECT_EQ(auth_->ReadUsers()->Count(), 4u);
    EXPECT_EQ(CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"), 2);
}

// An account a restore created is locked: the video server's list leaves it out and the broker
// takes no login with its stored password.
TEST_F(UsersRightsServiceTest, LockedAccountsOpenNeitherTheVideoListNorTheBroker) {
    auth_->RestoreUser(BrokerUserModel("locked1", "x", 0), true);
    WaitReload(2);
    const std::string locked = PasswordOf("locked1");
    ASSERT_EQ(locked.substr(0, 1), "#");
    // Only the program accounts read the lists; the admin may still ask for them.
    auto lists = Lists({"users/list/rtsp"});
    ASSERT_TRUE(AsAdmin("users/list/retrieve/rtsp", ""));
    ASSERT_TRUE(WaitOn(*lists, "users/list/rtsp")) << postrel_.Output();
    const std::string list = On(*lists, "users/list/rtsp").back();
    EXPECT_NE(list.find(R"("name":"admin")"), std::string::npos) << list;
    EXPECT_EQ(list.find("locked1"), std::string::npos) << list;
    TestSubscriber login(postrel_.Port(), {"users/list"}, "locked1", locked);
    EXPECT_FALSE(login.Start(2000));
}

TEST_F(UsersRightsServiceTest, RefusalsAnswerOnTheBrokerLogTopic) {
    auto syslog = Admin({"events/syslog"});
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"users/add", R"({"name":"bad name","password":"pw","role":0})"},
         R"({"p":1,"m":"[E] AddUser. Username is invalid"})"},
        {{"users/add", R"({"name":"x_LCL","password":"pw","role":0})"},
         R"({"p":1,"m":"[E] AddUser. Username is invalid"})"},
        {{"users/set/password", R"({"name":"admin","old_pass":"nope","new_pass":"Abc1"})"},
         R"({"p":1,"m":"[E] SetUserPassword error"})"},
        {{"users/set/password", R"({"name":"admin","old_pass":"Forvale58","new_pass":"a b"})"},
         R"({"p":1,"m":"[E] SetUserPassword error 0"})"},
        {{"users/delete", R"({"old_name":"admin"})"},
         R"({"p":1,"m":"[E] DeleteUser. The last admin cannot be deleted"})"},
        {{"users/list/rights", R"([{"name":"admin","password":"","role":255,"rights":0}])"},
         R"({"p":1,"m":"[E] No updated users rights"})"},
    };
    for (const auto& [request, answer] : cases) {
        const size_t before = On(*syslog, "events/syslog").size();
        ASSERT_TRUE(AsAdmin(request.first, request.second));
        // Other lines may come in between; the answer must be among the new ones.
        EXPECT_TRUE(WaitUntil(
            [&] {
                const std::vector<std::string> lines = On(*syslog, "events/syslog");
                return std::find(lines.begin() + static_cast<long>(before), lines.end(), answer) !=
                       lines.end();
            },
            60000))
            << request.second;
    }
    EXPECT_EQ(CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"), 1);
}

TEST_F(UsersRightsServiceTest, RightsChangesGoToTheRecordAndReloadTheBroker) {
    auto lists = Lists({"users/list"});
    ASSERT_TRUE(WaitOn(*lists, "users/list"));
    const std::string passwords = ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd");
    ASSERT_TRUE(AsAdmin("users/list/rights",
                        R"([{"name":"RTSP","password":"","role":0,"rights":6},)"
                        R"({"name":"ghost","password":"","role":0,"rights":1}])"));
    WaitReload(2);
    lists = Lists({"users/list"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !On(*lists, "users/list").empty() &&
                   On(*lists, "users/list")
                           .back()
                           .find(R"("name":"rtsp","password":"****","role":30,"rights":6)") !=
                       std::string::npos;
        },
        60000))
        << On(*lists, "users/list").back();
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    EXPECT_STREQ(stored.users[1].name, "rtsp");
    EXPECT_EQ(stored.users[1].rights, 6u);
    // The broker files carry no rights.
    EXPECT_EQ(ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd"), passwords);
}

TEST_F(UsersRightsServiceTest, GarbageOnEveryUsersTopicIsDropped) {
    const char* topics[] = {"users/add", "users/update", "users/delete", "users/set/password",
                            "users/list/rights"};
    const char* payloads[] = {"", "{", "[]", "null", R"({"name":5})", "\xff\xfe"};
    for (const char* topic : topics) {
        for (const char* payload : payloads) {
            EXPECT_EQ(users_->OnMessage(topic, payload, static_cast<int>(strlen(payload))), 1)
                << topic;
        }
    }
    EXPECT_EQ(users_->OnMessage("users/list", "[]", 2), 0);
    EXPECT_EQ(CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"), 1);
    EXPECT_EQ(auth_->ReadUsers()->Count(), 3u);
}

}  // namespace
