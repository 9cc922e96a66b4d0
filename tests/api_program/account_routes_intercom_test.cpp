// The account routes of Quenta beside the real intercom program: a change is answered 2xx only
// once the intercom's users list (or, for a password, its password file) shows it; a name or
// password the intercom would refuse, or one longer than its account field, is a 400 with nothing
// stored; a paused intercom, a full disk or a broker that is away is a 5xx, never a 2xx.
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/storage/StorageFaults.h"

namespace {

using intercom_quenta_test::IntercomQuentaTest;
using intercom_quenta_test::Reply;
using settings_test::CountOf;
using settings_test::ReadFile;
using settings_test::WaitUntil;

// A change sent to one of the account routes.
struct Request {
    const char* method;
    const char* path;
    std::string body;
};

class AccountRoutesTest : public IntercomQuentaTest {
protected:
    // A verdict may take the whole wait of an account change.
    AccountRoutesTest() : IntercomQuentaTest("art", 60) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        // The accounts list answers once the intercom's list came.
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/account", 30000));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    std::string Accounts() { return Curl("GET", "/v1/settings/account", "").body; }
    bool Listed(const std::string& name) {
        return Accounts().find("\"account\":\"" + name + "\"") != std::string::npos;
    }
    std::string PasswordFile() const {
        return ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd");
    }
    // The account's password in the broker's password file; "-" when it has no line.
    std::string PasswordOf(const std::string& name) const {
        return intercom_quenta_test::BrokerPasswordOf(root_.Root().Path(), name);
    }
    static std::string NewAccount(const std::string& name, const std::string& password,
                                  const std::string& role = "viewer") {
        return R"({"account":")" + name + R"(","password":")" + password + R"(","role":")" + role +
               "\"}";
    }
};

TEST_F(AccountRoutesTest, ChangesAreAnsweredOnceTheIntercomHoldsThem) {
    Reply added = Curl("POST", "/v1/settings/account", NewAccount("guest", "Guest1_ok"));
    EXPECT_EQ(added.status, 201) << added.body << intercom_.Log();
    EXPECT_TRUE(Listed("guest"));
    EXPECT_EQ(PasswordOf("guest"), "Guest1_ok");

    Reply changed = Curl("PATCH", "/v1/settings/account/password",
                         R"({"account":"guest","current_password":"Guest1_ok",)"
                         R"("new_password":"Guest2_ok"})");
    EXPECT_EQ(changed.status, 204) << changed.body << intercom_.Log();
    EXPECT_EQ(PasswordOf("guest"), "Guest2_ok");

    ASSERT_EQ(Curl("POST", "/v1/settings/account",
                   R"({"account":"cu","password":"Custom1_ok","role":"custom_user","sample":1})")
                  .status,
              201)
        << intercom_.Log();
    Reply rights = Curl("PATCH", "/v1/settings/account/rights", R"({"account":"cu","sample":2})");
    EXPECT_EQ(rights.status, 204) << rights.body << intercom_.Log();
    // The same rights again change nothing: answered at once, nothing refused.
    EXPECT_EQ(Curl("PATCH", "/v1/settings/account/rights", R"({"account":"cu","sample":2})").status,
              204);

    Reply deleted = Curl("DELETE", "/v1/settings/account", R"({"account":"guest"})");
    EXPECT_EQ(deleted.status, 204) << deleted.body << intercom_.Log();
    EXPECT_FALSE(Listed("guest"));
    EXPECT_EQ(PasswordOf("guest"), "-");
}

// An administrator the panel lacks, named by an administrator's restore, comes locked: an api
// login can neither guess its way in nor set it without a current password; an administrator's own
// request on the broker sets it, and then it logs in.
TEST_F(AccountRoutesTest, ALockedAdministratorIsSetOnlyByAnAdministrator) {
    TestSubscriber backups(broker_.Port(), {"device/backup/get"});
    ASSERT_TRUE(backups.Start());
    ASSERT_TRUE(broker_.Publish(
        "device/backup/request",
        R"({"name":"QX-5050","callerAliases":false,"gateAliases":true,"decryptFileConfig":true,)"
        R"("whichIsInterface":10,"whoIsUser":"admin"})"));
    ASSERT_TRUE(WaitUntil([&] { return !backups.Latest("device/backup/get").empty(); }, 60000))
        << intercom_.Log();
    std::string document = backups.Latest("device/backup/get");
    const size_t users = document.find("\"users\":[");
    ASSERT_NE(users, std::string::npos) << document;
    document.insert(users + 9, R"({"name":"adm3","password":"****","role":255,"rights":0},)");
    const std::string request = R"({"name":"QX-5050","data":)" + document +
                                R"(,"isIgnoreNetworkSettings":true,"whichIsInterface":10,)"
                                R"("whoIsUser":"admin","fileName":"other.dat"})";
    const std::string file = root_.Root().Path() + "/restore.json";
    std::ofstream(file) << request;
    ASSERT_EQ(0, system(("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker_.Port()) +
                         " -t device/backup/set -f '" + file + "'")
                            .c_str()));
    ASSERT_TRUE(WaitUntil([&] { return PasswordOf("adm3").rfind('#', 0) == 0; }, 60000))
        << PasswordFile() << intercom_.Log();
    ASSERT_TRUE(WaitUntil([&] { return Listed("adm3"); }, 60000)) << Accounts();
    const std::string locked = PasswordOf("adm3");

    const struct {
        const char* current;
        int status;
        const char* body;
    } attempts[] = {
        {"", 400, R"({"error":{"message":"Wrong parameters, 'current_password'","code":1}})"},
        // Even the locked text itself, had it leaked, opens nothing.
        {locked.c_str(), 400, nullptr},
        {"Forvale58", 400, nullptr},
    };
    for (const auto& attempt : attempts) {
        SCOPED_TRACE(attempt.current);
        Reply reply = Curl("PATCH", "/v1/settings/account/password",
                           std::string(R"({"account":"adm3","current_password":")") +
                               attempt.current + R"(","new_password":"Evil_pw99"})");
        EXPECT_EQ(reply.status, attempt.status) << reply.body << intercom_.Log();
        if (attempt.body != nullptr) {
            EXPECT_EQ(reply.body, attempt.body);
        }
        EXPECT_EQ(PasswordOf("adm3"), locked);
    }
    EXPECT_EQ(Curl("GET", "/v1/settings/account", "", "adm3", "Evil_pw99").status, 401);

    ASSERT_TRUE(broker_.Publish("users/set/password",
                                R"({"name":"adm3","old_pass":"","new_pass":"Adm3_pass"})"));
    ASSERT_TRUE(WaitUntil([&] { return PasswordOf("adm3") == "Adm3_pass"; }, 60000))
        << intercom_.Log();
    // Known now: an administrator's right password is let in, and refused only for its role.
    EXPECT_TRUE(WaitUntil(
        [&] { return Curl("GET", "/v1/settings/account", "", "adm3", "Adm3_pass").status == 403; },
        60000));
}

TEST_F(AccountRoutesTest, NamesAndPasswordsTheIntercomRefusesAreA400WithNothingStored) {
    const std::string passwords = PasswordFile();
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"at sign", NewAccount("guest", "Guest1@ok")},
        {"colon", NewAccount("guest", "Guest1:ok")},
        {"blank", NewAccount("guest", "Guest1 ok")},
        {"non-ASCII", NewAccount("guest", "Gäst1_ok")},
        {"invalid UTF-8", NewAccount("guest", "Guest1\xff_ok")},
        {"65 characters", NewAccount("guest", "Aa1" + std::string(62, 'x'))},
        {"name with at sign", NewAccount("gu@st", "Guest1_ok")},
        {"name of 65 characters", NewAccount(std::string(65, 'g'), "Guest1_ok")},
        {"program account's suffix", NewAccount("guest_LCL", "Guest1_ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = Curl("POST", "/v1/settings/account", c.body);
        EXPECT_EQ(reply.status, 400) << reply.body;
    }
    // A password change to such a password is refused the same way.
    Reply changed = Curl("PATCH", "/v1/settings/account/password",
                         R"({"account":"api_user","current_password":"tok_secretum",)"
                         R"("new_password":"New@pass1"})");
    EXPECT_EQ(changed.status, 400) << changed.body;
    // 64 characters fit, and are stored whole.
    const std::string longest = "Aa1" + std::string(61, 'x');
    EXPECT_EQ(Curl("POST", "/v1/settings/account", NewAccount("longest", longest)).status, 201)
        << intercom_.Log();
    EXPECT_EQ(PasswordOf("longest"), longest);
    EXPECT_EQ(PasswordOf("guest"), "-") << PasswordFile();
    EXPECT_EQ(PasswordOf("api_user"), "tok_secretum");
    EXPECT_FALSE(Listed("guest"));
    EXPECT_EQ(PasswordFile().size(), passwords.size() + std::string("longest:\n").size() + 64);
}

TEST_F(AccountRoutesTest, APausedIntercomIsNoSuccess) {
    ASSERT_TRUE(Listed("api_user"));
    ASSERT_EQ(0, kill(intercom_.Pid(), SIGSTOP));
    const Request cases[] = {
        {"POST", "/v1/settings/account", NewAccount("quiet", "Quiet1_ok")},
        {"DELETE", "/v1/settings/account", R"({"account":"rtsp"})"},
        {"PATCH", "/v1/settings/account/password",
         R"({"account":"rtsp","current_password":"tavo","new_password":"Quiet1_ok"})"},
    };
    for (const Request& c : cases) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.method);
        Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_GE(reply.status, 500) << reply.body;
        EXPECT_LT(reply.status, 600) << reply.body;
    }
    ASSERT_EQ(0, kill(intercom_.Pid(), SIGCONT));
}

TEST_F(AccountRoutesTest, ABrokerThatIsAwayIsA503) {
    broker_.Stop();
    // Once Quenta has seen the broker go, the request cannot go out.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Curl("POST", "/v1/settings/account", NewAccount("away", "Away1_ok")).status ==
                   503;
        },
        60000));
}

// Nine accounts on the panel from its start: the rights table has room for one more user.
class AccountRoutesRightsTableTest : public AccountRoutesTest {
protected:
    void SetUp() override {
        settings_test::WriteAccountFiles(root_, 9);
        AccountRoutesTest::SetUp();
    }
    static std::string Custom(const std::string& name, const std::string& rights) {
        return R"({"account":")" + name + R"(","password":"Custom1_ok","role":"custom_user")" +
               rights + "}";
    }
};

TEST_F(AccountRoutesRightsTableTest, RightsTheTableCannotKeepAreA400AndLeaveNoAccount) {
    ASSERT_TRUE(Listed("viewer9")) << Accounts();
    // The second template's first rights.
    const std::string tenthRights =
        R"("account":"tenth","role":"custom_user","watch":true,"door_access":true,)"
        R"("audio_settings":true)";
    // The tenth user is the table's last: its rights are kept and can be changed.
    Reply tenth = Curl("POST", "/v1/settings/account", Custom("tenth", R"(,"sample":1)"));
    ASSERT_EQ(tenth.status, 201) << tenth.body << intercom_.Log();
    Reply changed =
        Curl("PATCH", "/v1/settings/account/rights", R"({"account":"tenth","sample":2})");
    EXPECT_EQ(changed.status, 204) << changed.body << intercom_.Log();
    const std::string withTenth = Accounts();
    EXPECT_NE(withTenth.find(tenthRights), std::string::npos) << withTenth;
    const std::string passwords = PasswordFile();

    // Past it, or under a name the table cannot hold whole: refused, nothing stored.
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"eleventh user with rights", Custom("eleventh", R"(,"sample":1)")},
        {"eleventh user with one right", Custom("eleventh", R"(,"watch":true)")},
        {"name of 64 characters", Custom(std::string(64, 'n'), "")},
        {"viewer named with 64 characters", NewAccount(std::string(64, 'v'), "Viewer1_ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reply reply = Curl("POST", "/v1/settings/account", c.body);
        EXPECT_EQ(reply.status, 400) << reply.body << intercom_.Log();
    }
    EXPECT_EQ(PasswordFile(), passwords);
    EXPECT_EQ(Accounts(), withTenth);

    // An eleventh user without rights needs no entry: it is made, and refused rights later.
    Reply plain = Curl("POST", "/v1/settings/account", Custom("eleventh", ""));
    ASSERT_EQ(plain.status, 201) << plain.body << intercom_.Log();
    const std::string withEleventh = Accounts();
    Reply refused =
        Curl("PATCH", "/v1/settings/account/rights", R"({"account":"eleventh","sample":1})");
    EXPECT_EQ(refused.status, 400) << refused.body << intercom_.Log();
    EXPECT_EQ(Accounts(), withEleventh);
    // The tenth keeps its rights after the eleventh came.
    EXPECT_NE(withEleventh.find(tenthRights), std::string::npos) << withEleventh;
    EXPECT_EQ(CountOf(intercom_.Log(), "Rights cannot be kept"), 0) << intercom_.Log();
}

// The root password file cannot be replaced: a folder stands in its place.
class AccountRoutesRootPasswordTest : public AccountRoutesTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root_.Root().Make("/storage0/passwd"));
        AccountRoutesTest::SetUp();
    }
};

TEST_F(AccountRoutesRootPasswordTest, AnAdministratorPasswordTheRootLoginCannotFollowIsA500) {
    const std::string admin = PasswordOf("admin");
    ASSERT_NE(admin, "-") << PasswordFile();
    Reply refused = Curl(
        "PATCH", "/v1/settings/account/password",
        R"({"account":"admin","current_password":")" + admin + R"(","new_password":"Admin2_ok"})");
    EXPECT_EQ(refused.status, 500) << refused.body << intercom_.Log();
    EXPECT_EQ(PasswordOf("admin"), admin);
    EXPECT_TRUE(intercom_.WaitLog(
        "[E] MqttAuthService::CommitChanges. Root password not set, nothing changed", 1, 60000));

    // Another account's password does not move the root password: the change stands.
    Reply other = Curl("PATCH", "/v1/settings/account/password",
                       R"({"account":"rtsp","current_password":"tavo","new_password":"Rtsp2_ok"})");
    EXPECT_EQ(other.status, 204) << other.body << intercom_.Log();
    EXPECT_EQ(PasswordOf("rtsp"), "Rtsp2_ok");
    EXPECT_EQ(PasswordOf("admin"), admin);
}

// The same intercom on a disk that fills up after the start.
class AccountRoutesFullDiskTest : public AccountRoutesTest {
protected:
    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        AccountRoutesTest::SetUp();
        ASSERT_EQ(
            Curl("POST", "/v1/settings/account",
                 R"({"account":"cu","password":"Custom1_ok","role":"custom_user","sample":1})")
                .status,
            201)
            << intercom_.Log();
    }

    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "2m"};
};

TEST_F(AccountRoutesFullDiskTest, ChangesTheIntercomCannotStoreAre507AndChangeNothing) {
    const std::string passwords = PasswordFile();
    const std::string accounts = Accounts();
    ASSERT_TRUE(fault_.Break());
    const Request cases[] = {
        {"POST", "/v1/settings/account", NewAccount("late", "Late1_ok")},
        {"DELETE", "/v1/settings/account", R"({"account":"cu"})"},
        {"PATCH", "/v1/settings/account/password",
         R"({"account":"api_user","current_password":"tok_secretum","new_password":"Late1_ok"})"},
        {"PATCH", "/v1/settings/account/rights", R"({"account":"cu","sample":3})"},
    };
    for (const Request& c : cases) {
        SCOPED_TRACE(c.path);
        SCOPED_TRACE(c.method);
        Reply reply = Curl(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 507) << reply.body << intercom_.Log();
        EXPECT_EQ(reply.body,
                  R"({"error":{"message":"Internal error, storage is full: the change was not )"
                  R"(stored, nothing changed","code":8}})");
        EXPECT_EQ(Accounts(), accounts);
    }
    EXPECT_EQ(PasswordFile(), passwords);
}

}  // namespace
