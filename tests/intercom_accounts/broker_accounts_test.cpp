// The broker account store and service on a scratch root: default accounts on a fresh root, both
// files and their modes, reading the files back (odd lines, roles, rights), the name and password
// rules and each user operation with its log line, commit and broker reload.
#include <crypt.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceData.h"
#include "common/system/SystemHelper.h"
#include "intercom/accounts/BrokerAccountTable.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "platform/saffrel/Saffrel.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using namespace settings_test;

// Drives the account service against real files under a scratch root and judges it by what it
// leaves there: the text of both account files, the log lines, the recorded shell commands and the
// rights table in the settings record. The fixture owns that root, the settings service and the
// account service built on it. Tests either start from the default accounts or write the two files
// by hand, then change something through the service and read the result back from disk. Log lines
// and recorded commands pile up during a test, so the order of clearing, acting and counting
// matters. The last test needs only the model and list classes and uses no fixture.
constexpr const char* kPasswd = "/storage0/Postrel.passwd";
constexpr const char* kAcls = "/storage0/Postrel.acls";

// Members are destroyed in reverse order of declaration, so auth_ goes before settings_, whose raw
// pointer it was given, and root_ outlives both services. A new member that uses another one must
// be declared after it.
class BrokerAccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before either service is constructed, so that whatever they look up
        // under the prefix already sees this process's own value.
        setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
        settings_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        auth_ = std::make_unique<MqttAuthService>(settings_.get(), nullptr);
    }
    void TearDown() override {
        // Device data goes through a static call and the prefix lives in the environment. Neither
        // ends with the fixture object, so both are reset here by hand. The services still exist
        // at this point, as members are destroyed only after TearDown.
        SystemHelper::WriteDeviceData(nullptr);
        unsetenv("PANEL_SHM_PREFIX");
    }

    // Maps a path as the device knows it to its place under the scratch root. A test that touches
    // a file directly must go through this, or it would reach for the real /storage0.
    std::string Path(const char* devicePath) const { return root_.Root().Make(devicePath); }
    std::string File(const char* devicePath) const { return ReadFile(Path(devicePath)); }
    void Write(const char* devicePath, const std::string& text) const {
        std::ofstream(Path(devicePath)) << text;
    }
    // Counts the reload commands in the root's command record since the fixture was made. The
    // number only grows, so tests that start with InitFresh take a baseline first and compare
    // against baseline plus one or two.
    int Reloads() const { return CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"); }
    void ReportDeviceData() const {
        uint8_t data[kDeviceDataSize] = {};
        data[69] = 0x5a;
        SystemHelper::WriteDeviceData(data);
    }
    // A fresh root after Init: admin, rtsp and api_user; any password of allowed characters.
    void InitFresh() {
        // The password rules are relaxed before Init. Clearing the log comes last, so that the
        // start-up lines cannot satisfy or spoil a later check.
        SetSecurity(false, 0);
        ReportDeviceData();
        auth_->Init();
        log_.Clear();
    }
    // Reads the account files afresh and returns the names in list order. A failed read gives an
    // empty vector, because the loop condition tests the pointer first.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        auto users = auth_->ReadUsers();
        for (size_t i = 0; users && i < users->Count(); ++i) {
            names.push_back(users->At(i)->name->value);
        }
        return names;
    }
    // The model's constructor takes no rights, so they are set afterwards. The result is often
    // dereferenced inside a call, which is fine because the temporary lives until that full
    // statement ends.
    static std::unique_ptr<BrokerUserModel> User(const char* name, const char* password, int role,
                                                 uint32_t rights = 0) {
        auto user = std::make_unique<BrokerUserModel>(name, password, role);
        user->rights->value = rights;
        return user;
    }
    void SetSecurity(bool complexity, int minLength) {
        // The record is shared with the service, so it is changed only under its lock. This alters
        // the record in memory and stores nothing.
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        settings_->Record().security.pwdComplexity = complexity ? 1 : 0;
        settings_->Record().security.pwdMinLength = minLength;
    }

    std::string shm_ = "acc" + std::to_string(getpid()) + "_";
    DeviceRoot root_;
    LogCapture log_;
    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> settings_;
    std::unique_ptr<MqttAuthService> auth_;
};

TEST_F(BrokerAccountsTest, FreshRootGetsTheDefaultAccountsBothFilesAndAReload) {
    ReportDeviceData();
    auth_->Init();
    EXPECT_TRUE(log_.WaitFor("[W] Recreate default account"));
    EXPECT_TRUE(log_.WaitFor("[W] Recreate default rtsp account"));
    EXPECT_TRUE(log_.WaitFor("[W] Recreate default api account"));

    std::string expected;
    std::string acl;
    // The expected text is rebuilt from the same table and credential function the service relies
    // on. The comparison below therefore demands one line per table row, in table order, ahead of
    // the three default users.
    for (const BrokerAccountRow& row : BrokerAccountTable) {
        char user[64];
        char password[64];
        ASSERT_NE(BuildMqttLocalAccountCredentials(row.account, "_lcl", user, password), 0);
        expected += std::string(user) + ":" + password + "\n";
        acl += "user " + std::string(user) + "\n";
    }
    expected += "admin:Forvale58\nrtsp:tavo\napi_user:tok_secretum\n";
    EXPECT_EQ(File(kPasswd), expected);
    // Searching backwards from position 0 can only match at the start, so this is a starts-with
    // test. It fixes the first row by a literal name, which the text built from the table could
    // not do.
    EXPECT_EQ(expected.rfind("ZorIntercomeV1_lcl:", 0), 0u);
    const std::string acls = File(kAcls);
    // The administrator's block must deny the user lists and then allow reading everything, and it
    // must go on with a write line. The next check makes sure that no write line covers all
    // topics.
    EXPECT_NE(
        acls.find("user admin\n#role_admin\ntopic deny users/list\ntopic deny users/list/rtsp\n"
                  "topic read #\ntopic write "),
        std::string::npos);
    EXPECT_EQ(acls.find("topic write #\n"), std::string::npos);
    EXPECT_NE(acls.find("user rtsp\n#role_rtsp\ntopic read settings/rtsp/+/#\n\n"),
              std::string::npos);
    EXPECT_NE(acls.find("user api_user\n#role_api \n"), std::string::npos);
    EXPECT_NE(acls.find("user Marlisk_lcl\n"), std::string::npos);
    // The built-in accounts' blocks must stand before those of the users.
    EXPECT_LT(acls.find("user Calltrel_lcl\n"), acls.find("user admin\n"));
    for (const char* file : {kPasswd, kAcls}) {
        struct stat st {};
        ASSERT_EQ(stat(Path(file).c_str(), &st), 0);
        // The mask leaves only the permission bits, dropping the file type. Both files hold or
        // describe credentials, so only the owner may read or write them.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    EXPECT_EQ(Reloads(), 1);

    // The root password follows the administrator.
    const std::string line = File("/storage0/passwd");
    ASSERT_EQ(line.rfind("root:", 0), 0u) << line;
    // Takes the field between the first two colons. In "root:HASH:x" the second colon is at 9, so
    // 9 - 5 = 4 characters are taken from position 5.
    const std::string hash = line.substr(5, line.find(':', 5) - 5);
    // crypt takes its method and salt from the start of an existing hash, so hashing the right
    // password with the stored hash as the setting gives that same hash again.
    EXPECT_STREQ(crypt("Forvale58", hash.c_str()), hash.c_str());

    // The rights table has the three names.
    MainSettingsRecord stored;
    ASSERT_TRUE(ReadStoredRecord(stored));
    // The table's slots follow the order of the users with the built-in accounts left out: admin
    // in slot 0, rtsp in 1 and api_user in 2.
    EXPECT_STREQ(stored.users[0].name, "admin");
    EXPECT_STREQ(stored.users[2].name, "api_user");

    // A second start finds everything in place: nothing recreated, no reload.
    log_.Clear();
    auth_->Init();
    EXPECT_FALSE(log_.Contains("[W] Recreate default account"));
    EXPECT_EQ(File(kPasswd), expected);
    // Still the one reload from the first start. A rewrite on every start would show up here as 2.
    EXPECT_EQ(Reloads(), 1);
}

TEST_F(BrokerAccountsTest, AFailedStartUpWriteRemovesTheRotatedLogs) {
    ReportDeviceData();
    // A directory stands where the password file belongs, which makes the write fail whatever
    // rights the test process runs with.
    std::filesystem::create_directories(Path(kPasswd));  // no file can take its place
    // The rotated logs are created with gaps in the numbering, so a removal that stopped at the
    // first missing number would leave 3 and 6 behind.
    for (int i : {0, 3, 6}) {
        Write(("/storage0/log/messages." + std::to_string(i)).c_str(), "old\n");
    }
    Write("/storage0/log/messages", "current\n");
    auth_->Init();
    EXPECT_TRUE(log_.WaitFor("[E] ---- Some errors with Postrel acks and passwd files!!! ----"));
    EXPECT_TRUE(log_.WaitFor("[E] ---- Reduce size of syslog!!! ----"));
    EXPECT_TRUE(log_.WaitFor("[E] ---- Delete logs!!! ----"));
    for (int i = 0; i <= 6; ++i) {
        EXPECT_FALSE(
            std::filesystem::exists(Path(("/storage0/log/messages." + std::to_string(i)).c_str())));
    }
    // Only the numbered logs may go; the one being written stays. With the files incomplete, the
    // broker must not be told to reload either.
    EXPECT_TRUE(std::filesystem::exists(Path("/storage0/log/messages")));
    EXPECT_EQ(Reloads(), 0);
}

TEST_F(BrokerAccountsTest, ReadingKeepsUsersWithARoleAndTheirRights) {
    // Each line tries one reading rule. Blanks around a name are dropped and a password ends at
    // the next blank, so alice gets "pw1". A blank inside a name loses the user, an empty password
    // does not, and of Dave and dave the first line wins.
    Write(kPasswd,
          "Quenta_lcl:secret\n"
          "  alice :  pw1 second-word\n"
          "bob extra:pw2\n"
          "carol:\n"
          "Dave:pw4\n"
          "dave:pw5\n"
          "erin:pw6\n"
          "no colon here\n"
          "ghost:pw7\n" +
              std::string(65, 'x') +
              ":long-name\n"
              "frank:" +
              std::string(65, 'p') + "\n");
    // The role line ahead of any user line belongs to nobody. Blocks are matched to names
    // regardless of letter case, and "usererin" shows that the blank after "user" may be missing.
    // A user without a role line, like Quenta_lcl, or without a block, like ghost, is left out of
    // the list.
    Write(kAcls,
          "#role_admin\n\n"
          "user Quenta_lcl\ntopic readwrite #\n\n"
          "user alice\n#role_operator\ntopic read a\n\n"
          "user bob\n#role_admin\n\n"
          "user carol\n  #role_viewer\n\n"
          "user dave\n#role_api \ntopic read x\n\n"
          "usererin\n#role_custom\n\n"
          "user nobody\n#role_admin\n\n");
    {
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        MainSettingsRecord& record = settings_->Record();
        // Clearing the whole table first leaves the unused slots with empty names, so only the
        // entries set below can give rights.
        memset(record.users, 0, sizeof record.users);
        strcpy(record.users[0].name, "alice");
        record.users[0].rights = 7;
        strcpy(record.users[1].name, "Dave");  // letter case counts here
        record.users[1].rights = 9;
        strcpy(record.users[2].name, "alice");  // a later entry wins
        record.users[2].rights = 8;
    }
    auto users = auth_->ReadUsers();
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(users->Count(), 4u);
    struct Expected {
        const char* name;
        const char* password;
        int role;
        uint32_t rights;
    };
    // The list keeps the order of the password file. The role numbers come from the markers:
    // operator 100, viewer 0, api 40 and custom 500. Dave's 9 comes from the entry with the same
    // letter case, and carol and erin have no entry, hence 0.
    const Expected expected[] = {{"alice", "pw1", 100, 8},
                                 {"carol", "", 0, 0},
                                 {"Dave", "pw4", 40, 9},
                                 {"erin", "pw6", 500, 0}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(users->At(i)->name->value, expected[i].name);
        EXPECT_STREQ(users->At(i)->password->value, expected[i].password);
        EXPECT_EQ(users->At(i)->role->value, expected[i].role);
        EXPECT_EQ(users->At(i)->rights->value, expected[i].rights);
    }

    std::filesystem::remove(Path(kAcls));
    // Without the access file no role can be known, and the read gives null rather than an empty
    // list. Callers have to tell the two apart.
    EXPECT_EQ(auth_->ReadUsers(), nullptr);
}

// An entry of the rights table whose user now stands past the table (files from elsewhere) gives
// it no rights: a list read back never holds rights a commit would refuse to keep.
TEST_F(BrokerAccountsTest, AnEntryForAUserPastTheTableGivesNoRightsAndBlocksNoChange) {
    std::string passwords;
    std::string acls;
    for (int i = 1; i <= 11; ++i) {
        const std::string name = "user" + std::to_string(i);
        passwords += name + ":Pw" + std::to_string(i) + "\n";
        // Only user1 is an administrator; the others get the custom role, for which rights matter.
        acls += "user " + name + (i == 1 ? "\n#role_admin\n\n" : "\n#role_custom\n\n");
    }
    Write(kPasswd, passwords);
    Write(kAcls, acls);
    {
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        MainSettingsRecord& record = settings_->Record();
        memset(record.users, 0, sizeof record.users);
        // The entry sits in slot 0, well inside the table. What costs user11 its rights is its
        // place as eleventh in the user list, not the slot of its entry.
        strcpy(record.users[0].name, "user11");
        record.users[0].rights = 5;
        strcpy(record.users[1].name, "user2");
        record.users[1].rights = 6;
    }
    auto users = auth_->ReadUsers();
    ASSERT_NE(users, nullptr);
    ASSERT_EQ(users->Count(), 11u);
    EXPECT_EQ(users->FindByName("user2")->rights->value, 6u);
    EXPECT_EQ(users->FindByName("user11")->rights->value, 0u);

    // With false as second argument the files are still written, as the check on the password file
    // shows. The commit must go through although user11's entry was dropped on reading.
    EXPECT_TRUE(auth_->DeleteUser("user3", false));
    EXPECT_FALSE(log_.Contains("Rights cannot be kept"));
    EXPECT_EQ(File(kPasswd).find("user3:"), std::string::npos);
    EXPECT_EQ(auth_->ReadUsers()->FindByName("user2")->rights->value, 6u);
}

TEST_F(BrokerAccountsTest, NameAndPasswordRules) {
    // Letters, digits, '-' and '_' are accepted. The ending "_lcl" is reserved for built-in
    // accounts in any letter case, but only at the very end, so "x_lclx" passes.
    const std::pair<const char*, bool> names[] = {
        {"admin", true},        {"A-b_9", true},  {"", false},       {"two words", false},
        {"caf\xc3\xa9", false}, {"x_lcl", false}, {"X_LcL", false},  {"x_lcl_lcl", false},
        {"x_lclx", true},       {"_lcl", false},  {"colon:", false},
    };
    for (const auto& [name, valid] : names) {
        EXPECT_EQ(MqttAuthService::ValidateUserName(name), valid) << name;
    }
    // The rights table holds 63 characters of a name: a longer one is refused, never cut.
    EXPECT_TRUE(MqttAuthService::ValidateUserName(std::string(63, 'n').c_str()));
    EXPECT_FALSE(MqttAuthService::ValidateUserName(std::string(64, 'n').c_str()));
    EXPECT_FALSE(MqttAuthService::ValidateUserName(std::string(65, 'n').c_str()));

    struct Case {
        bool complexity;
        int minLength;
        std::string password;
        bool valid;
    };
    // 64 characters is the upper limit, and an empty password fails even with a minimum of 0. With
    // complexity on, "Abc123" has three kinds of character and passes, while "abc123" and "ABC$!%"
    // have two and fail. "#Abc123" fails despite its mix, because '#' marks a locked password.
    const Case cases[] = {
        {false, 0, "a", true},
        {false, 0, "", false},
        {false, 0, "with blank", false},
        {false, 0, "semi;colon", false},
        {false, 0, std::string(64, 'a'), true},
        {false, 0, std::string(65, 'a'), false},
        {false, 4, "abc", false},
        {false, 4, "abcd", true},
        {true, 0, "Abc123", true},
        {true, 0, "abc123", false},
        {true, 0, "abc12$", true},
        {true, 0, "ABC$!%", false},
        {true, 0, "#Abc123", false},
    };
    for (const Case& c : cases) {
        SetSecurity(c.complexity, c.minLength);
        EXPECT_EQ(auth_->ValidatePassword(c.password.c_str()), c.valid)
            << c.password << " complexity " << c.complexity << " min " << c.minLength;
    }
    EXPECT_FALSE(auth_->ValidatePassword(nullptr));
}

TEST_F(BrokerAccountsTest, AddingUsersRefusesBadOrTakenNamesAndBadPasswords) {
    InitFresh();
    const int reloads = Reloads();
    const std::string before = File(kPasswd);
    const char* const refused[][3] = {
        {"bad name", "pw", "[E] AddUser. Username is invalid"},
        {"ADMIN", "pw", "[E] AddUser. Username is invalid"},
        {"Quenta_LCL", "pw", "[E] AddUser. Username is invalid"},
        {"viewer1", "p w", "[E] AddUser. Password is invalid"},
    };
    for (const auto& c : refused) {
        // Three of the cases expect the same log line, so without clearing, an earlier case could
        // satisfy a later one.
        log_.Clear();
        auth_->AddUser(*User(c[0], c[1], 0));
        EXPECT_TRUE(log_.WaitFor(c[2])) << c[0];
    }
    // A refused user must leave the file byte for byte as it was, with no reload.
    EXPECT_EQ(File(kPasswd), before);
    EXPECT_EQ(Reloads(), reloads);

    auth_->AddUser(*User("viewer1", "Pw1", 0, 5));
    EXPECT_TRUE(log_.WaitFor("[I] MqttAuthService::CommitChanges"));
    // The leading line break ties the match to the start of a line, so a longer name ending in
    // "viewer1" cannot match.
    EXPECT_NE(File(kPasswd).find("\nviewer1:Pw1\n"), std::string::npos);
    EXPECT_NE(File(kAcls).find("user viewer1\n#role_viewer\n"), std::string::npos);
    EXPECT_EQ(Reloads(), reloads + 1);
    auto users = auth_->ReadUsers();
    // Names are looked up regardless of letter case, which is also why "ADMIN" counted as taken
    // above.
    ASSERT_NE(users->FindByName("VIEWER1"), nullptr);
    EXPECT_EQ(users->FindByName("viewer1")->rights->value, 5u);

    // A role without a template gets a password line but no block, and is gone once read back.
    auth_->AddUser(*User("nobody", "pw", 77));
    EXPECT_NE(File(kPasswd).find("\nnobody:pw\n"), std::string::npos);
    EXPECT_EQ(File(kAcls).find("user nobody"), std::string::npos);
    EXPECT_EQ(Names(), (std::vector<std::string>{"admin", "rtsp", "api_user", "viewer1"}));
}

TEST_F(BrokerAccountsTest, AUserThatWouldNotFitTheFilesIsRefusedBeforeWriting) {
    InitFresh();
    int added = 0;
    for (int i = 0; i < 100 && !log_.Contains("[E] AddUser. Account files are full"); ++i) {
        // Long names and passwords fill the files quickly. "operator" with one or two digits and
        // 40 more letters is 49 or 50 characters, still under the name limit of 63, so the refusal
        // can only come from the size.
        std::string name = "operator" + std::to_string(i) + std::string(40, 'o');
        auth_->AddUser(*User(name.c_str(), std::string(64, 'p').c_str(), 100));
        // The log is looked at again after the call, so the user that was turned away is not
        // counted.
        added += log_.Contains("[E] AddUser. Account files are full") ? 0 : 1;
    }
    ASSERT_TRUE(log_.WaitFor("[E] AddUser. Account files are full"));
    EXPECT_FALSE(log_.Contains("[E] AddUser. Username is invalid"));
    EXPECT_GT(added, 5);
    // Every user that was accepted reads back.
    EXPECT_EQ(Names().size(), static_cast<size_t>(3 + added));
    EXPECT_LE(File(kAcls).size(), 65535u);
}

// The rights table lives in the main record: a change whose record cannot be stored puts both
// account files back as they were, keeps the table in memory as it was and reloads nothing.
TEST_F(BrokerAccountsTest, AChangeWhoseRightsTableCannotBeStoredChangesNothing) {
    InitFresh();
    const std::string passwd = File(kPasswd);
    const std::string acls = File(kAcls);
    const int reloads = Reloads();
    // A directory in place of the main record makes storing it fail while both account files can
    // still be written. That forces the way back after a half-done change.
    std::filesystem::remove(Path("/storage0/ZorIntercomeV1.cfg"));
    std::filesystem::create_directories(Path("/storage0/ZorIntercomeV1.cfg"));

    EXPECT_FALSE(auth_->AddUser(*User("late", "Late1", 500, 7)));
    EXPECT_TRUE(log_.WaitFor(
        "[E] MqttAuthService::CommitChanges. Rights table not stored, nothing changed"));
    EXPECT_FALSE(auth_->DeleteUser("rtsp", true));
    EXPECT_EQ(File(kPasswd), passwd);
    EXPECT_EQ(File(kAcls), acls);
    EXPECT_EQ(Reloads(), reloads);
    EXPECT_EQ(Names(), (std::vector<std::string>{"admin", "rtsp", "api_user"}));
    std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
    // Both calls failed, so slot 1 still names rtsp, which the deletion would have freed, and slot
    // 3 is still empty, where "late" would have gone.
    EXPECT_STREQ(settings_->Record().users[1].name, "rtsp");
    EXPECT_STREQ(settings_->Record().users[3].name, "");
}

TEST_F(BrokerAccountsTest, PasswordChangesNeedTheOldPasswordAndAValidNewOne) {
    InitFresh();
    SetSecurity(true, 0);
    // Both the old and the new password are wrong here, and neither may lead to the success line.
    auth_->SetUserPassword("admin", "wrong", "bad one");
    EXPECT_TRUE(log_.WaitFor("[E] SetUserPassword error 0"));
    EXPECT_FALSE(log_.Contains("[I] SetUserPassword. admin"));
    log_.Clear();
    // Only the first letter's case differs from the stored "Forvale58": names ignore letter case,
    // passwords do not.
    auth_->SetUserPassword("admin", "forvale58", "New-Pass1");
    EXPECT_TRUE(log_.WaitFor("[E] SetUserPassword error"));
    EXPECT_NE(File(kPasswd).find("\nadmin:Forvale58\n"), std::string::npos);
    const int reloads = Reloads();
    // The account is found by "ADMIN", but its line in the file keeps the stored spelling "admin".
    auth_->SetUserPassword("ADMIN", "Forvale58", "New-Pass1");
    EXPECT_NE(File(kPasswd).find("\nadmin:New-Pass1\n"), std::string::npos);
    EXPECT_EQ(Reloads(), reloads + 1);
    EXPECT_EQ(auth_->GetAdminPassword(), "New-Pass1");
}

TEST_F(BrokerAccountsTest, RenamesAndDeletionsKeepTheLastAdministrator) {
    InitFresh();
    auth_->AddUser(*User("op", "pw", 100));
    // op has role 100, so admin is the only administrator. The rename to "boss" comes with role 0
    // and is refused as a whole, which is why the list below still has "admin".
    auth_->UpdateUser("admin", *User("boss", "ignored", 0));
    EXPECT_TRUE(log_.WaitFor("[E] UpdateUser. Last admin cannot be downgraded "));
    auth_->DeleteUser("Admin", true);
    EXPECT_TRUE(log_.WaitFor("[E] DeleteUser. The last admin cannot be deleted"));
    // Renaming to another user's name is refused even in other letter case.
    auth_->UpdateUser("op", *User("RTSP", "x", 100));
    EXPECT_TRUE(log_.WaitFor("[E] UpdateUser. Username is invalid"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"admin", "rtsp", "api_user", "op"}));

    // Own name in other letter case; role and rights change, the password stays.
    log_.Clear();
    // The check for taken names must leave out the user being renamed, or "op" could never become
    // "OP". Role 255 also makes it the second administrator, which the next step needs.
    auth_->UpdateUser("op", *User("OP", "ignored", 255, 3));
    EXPECT_TRUE(log_.WaitFor("[I] UpdateUser. op->OP"));
    auto users = auth_->ReadUsers();
    BrokerUserModel* op = users->FindByName("op");
    ASSERT_NE(op, nullptr);
    EXPECT_STREQ(op->name->value, "OP");
    EXPECT_STREQ(op->password->value, "pw");
    EXPECT_EQ(op->role->value, 255);
    EXPECT_EQ(op->rights->value, 3u);

    // Two administrators: either may go.
    auth_->UpdateUser("admin", *User("admin", "", 100));
    auth_->DeleteUser("admin", true);
    EXPECT_EQ(Names(), (std::vector<std::string>{"rtsp", "api_user", "OP"}));
    // With no account called admin left, the password comes from the remaining administrator, OP.
    EXPECT_EQ(auth_->GetAdminPassword(), "pw");

    // Unknown names still commit and reload.
    const int reloads = Reloads();
    auth_->DeleteUser("ghost", true);
    auth_->UpdateUser("ghost", *User("ghost2", "", 0));
    EXPECT_EQ(Reloads(), reloads + 2);
    // With false the broker is not told to reload, so the count stays where the two calls above
    // left it.
    auth_->DeleteUser("ghost", false);
    EXPECT_EQ(Reloads(), reloads + 2);
}

TEST_F(BrokerAccountsTest, RestoredUsersKeepTheirPasswordOrAreCreatedLocked) {
    InitFresh();
    // The name exists already, so the document's role 0 and password "x" must not reach the
    // administrator; the values read back below prove it.
    auth_->RestoreUser(*User("Admin", "x", 0), false);
    EXPECT_TRUE(log_.WaitFor("[E] RestoreUser. Username exist"));
    auth_->RestoreUser(*User("a b", "x", 255), false);
    EXPECT_TRUE(log_.WaitFor("[E] RestoreUser. Username is invalid"));
    const int reloads = Reloads();
    auth_->RestoreUser(*User("admin2", "x", 255), false);
    auth_->RestoreUser(*User("api2", "x", 40), false);
    auth_->RestoreUser(*User("viewer", "x", 0), true);
    // The first two calls pass false and ask for no reload, the last passes true. A batch of
    // restores thus costs one reload, yet all three users are in the files.
    EXPECT_EQ(Reloads(), reloads + 1);
    auto users = auth_->ReadUsers();
    EXPECT_STREQ(users->FindByName("admin")->password->value, "Forvale58");
    EXPECT_EQ(users->FindByName("admin")->role->value, 255);
    std::set<std::string> passwords;
    for (const char* name : {"admin2", "api2", "viewer"}) {
        SCOPED_TRACE(name);
        const std::string locked = users->FindByName(name)->password->value;
        // '#' and 43 further characters. The search below starts at index 1 to skip the mark, and
        // accepts only letters, digits, '-' and '_', so the password fits its line in the file.
        ASSERT_EQ(locked.size(), 44u);
        EXPECT_EQ(locked[0], '#');
        EXPECT_EQ(locked.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", 1),
                  std::string::npos);
        // The password rule refuses the leading '#', so nobody can choose a password that would
        // pass for a locked one.
        EXPECT_FALSE(auth_->ValidatePassword(locked.c_str()));
        passwords.insert(locked);
    }
    // A set drops duplicates, so a size of 3 means that each account got its own locked password.
    EXPECT_EQ(passwords.size(), 3u);

    // An account the panel has keeps its password, role and rights: a document raises nobody.
    auth_->RestoreUser(*User("API_USER", "x", 255), false);
    users = auth_->ReadUsers();
    EXPECT_STREQ(users->FindByName("api_user")->name->value, "api_user");
    EXPECT_STREQ(users->FindByName("api_user")->password->value, "tok_secretum");
    EXPECT_EQ(users->FindByName("api_user")->role->value, 40);

    // The first password of a locked account is set without an old one.
    auth_->SetUserPassword("viewer", "", "Viewer1");
    EXPECT_STREQ(auth_->ReadUsers()->FindByName("viewer")->password->value, "Viewer1");
    log_.Clear();
    // The account now has a plain password, so the empty old one no longer matches and "Viewer2"
    // is refused.
    auth_->SetUserPassword("viewer", "", "Viewer2");
    EXPECT_TRUE(log_.WaitFor("[E] SetUserPassword error"));

    // The restore gives the administrators their password without the rule.
    auth_->UpdateUserPassword(*User("ADMIN2", "any thing", 0), false);
    // No rule stopped the blank, but a password ends at the first one when read, so "any thing"
    // comes back as "any".
    EXPECT_STREQ(auth_->ReadUsers()->FindByName("admin2")->password->value, "any");
    auth_->UpdateUserPassword(*User("ghost", "x", 0), false);
    EXPECT_TRUE(log_.WaitFor("[E] UpdateUserPassword. Username is invalid"));
}

// Who may set whose password: a plain password needs the right old one, whoever asks; a locked one
// (a restored account's) no text opens, and only an administrator's own request (or one the broker
// took from an account that may write the topic) sets it with an empty old one; an empty one
// matches nothing.
TEST_F(BrokerAccountsTest, SetUserPasswordTableOverRoleStoredOldAndRequester) {
    const std::string locked = "#LockedRestoredPasswordOfFortyThreeCharacters";
    const struct {
        const char* role;
        std::string stored;
    } targets[] = {
        {"#role_admin", "Plain1_pw"},  {"#role_admin", locked},  {"#role_admin", ""},
        {"#role_api ", "Plain1_pw"},   {"#role_api ", locked},   {"#role_api ", ""},
        {"#role_viewer", "Plain1_pw"}, {"#role_viewer", locked}, {"#role_viewer", ""},
    };
    enum Old { kRight, kWrong, kEmpty };
    // Nine targets, three old passwords and four requesters give 108 combinations. For an empty
    // stored password the right and the empty old text are the same, and both must fail.
    for (const auto& target : targets) {
        for (Old old : {kRight, kWrong, kEmpty}) {
            for (const char* requester : {"boss", "api_user", "", "ghost"}) {
                const std::string oldText = old == kRight   ? target.stored
                                            : old == kWrong ? "Wrong1_pw"
                                                            : "";
                SCOPED_TRACE(std::string(target.role) + " stored '" + target.stored + "' old '" +
                             oldText + "' asked by '" + requester + "'");
                // Both files are written anew for every combination, since a successful change
                // would otherwise leave "New1_pass" as the stored password for the next one.
                Write(kPasswd,
                      "boss:Boss1_pw\napi_user:tok_secretum\ntarget:" + target.stored + "\n");
                Write(kAcls,
                      "user boss\n#role_admin\n\nuser api_user\n#role_api \n\nuser target\n" +
                          std::string(target.role) + "\n\n");
                log_.Clear();
                auth_->SetUserPassword("target", oldText.c_str(), "New1_pass", requester);

                bool expected = false;
                if (target.stored == locked) {
                    // An empty requester counts like an administrator, standing for a request the
                    // broker took. "api_user" has the wrong role and "ghost" no account, so
                    // neither can open a locked password.
                    const bool byAdmin = std::string(requester) == "boss" || requester[0] == '\0';
                    // Even the exact locked text as old password is refused: someone who reads the
                    // file cannot use what is in it.
                    expected = old == kEmpty && byAdmin;
                } else if (!target.stored.empty()) {
                    expected = old == kRight;
                }
                const std::string now = auth_->ReadUsers()->FindByName("target")->password->value;
                EXPECT_EQ(now, expected ? "New1_pass" : target.stored);
                EXPECT_EQ(log_.Contains("[E] SetUserPassword error"), !expected);
            }
        }
    }
}

TEST_F(BrokerAccountsTest, AnEmptyStoredPasswordOpensNothing) {
    Write(kPasswd, "admin:pw\nempty:\n");
    Write(kAcls, "user admin\n#role_admin\n\nuser empty\n#role_admin\n\n");
    // The empty old password equals the stored one, so a bare comparison would let this through.
    auth_->SetUserPassword("empty", "", "Newpass1_");
    EXPECT_TRUE(log_.WaitFor("[E] SetUserPassword error"));
    EXPECT_STREQ(auth_->ReadUsers()->FindByName("empty")->password->value, "");
}

TEST_F(BrokerAccountsTest, RootPasswordFollowsTheFirstAdministratorWhenAdminHasNone) {
    Write(kPasswd, "boss:first\nadmin:\nchief:second\n");
    Write(kAcls,
          "user boss\n#role_admin\n\nuser admin\n#role_admin\n\nuser chief\n#role_admin\n\n");
    EXPECT_EQ(auth_->GetAdminPassword(), "first");
    // Only the password file changes; the roles written above still apply. An admin account with a
    // password goes before boss although boss stands first in the file.
    Write(kPasswd, "boss:first\nadmin:mine\n");
    EXPECT_EQ(auth_->GetAdminPassword(), "mine");
    std::filesystem::remove(Path(kPasswd));
    // Without a password file the default administrator password is given, so the caller still
    // gets a usable value.
    EXPECT_EQ(auth_->GetAdminPassword(), "Forvale58");
}

TEST(BrokerUsersListTest, ModelsNormaliseRolesAndListsFilterInPlace) {
    BrokerUserModel user;
    EXPECT_FALSE(user.FromJsonString(R"({"name":"a","password":"b"})", -1));
    EXPECT_TRUE(user.FromJsonString(R"({"name":"a","password":"b","role":7})", -1));
    // An unknown role number is not a parse error: 7 becomes -1. A missing role or a null one
    // makes the whole object fail.
    EXPECT_EQ(user.role->value, -1);
    EXPECT_FALSE(user.FromJsonString(R"({"name":"a","password":"b","role":null})", -1));

    BrokerUsersList list;
    ASSERT_TRUE(list.FromJsonString(
        R"([{"name":"a","password":"1","role":255},{"name":"b","password":"2","role":0},)"
        R"({"name":"c","password":"3","role":255,"rights":4}])",
        -1));
    // Filtering works on the list itself and keeps the order: b with role 0 goes, so c moves from
    // index 2 to 1.
    list.FilterByRoles(BrokerUsersList::FilterMode::kKeep, {255});
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_STREQ(list.At(1)->name->value, "c");
    list.MaskPasswords();
    char text[256];
    list.ToJsonString(text, sizeof text);
    // The mask is four stars even for passwords of one character, so it does not give away the
    // length. Rights missing from the input are written as 0.
    EXPECT_STREQ(text, R"([{"name":"a","password":"****","role":255,"rights":0},)"
                       R"({"name":"c","password":"****","role":255,"rights":4}])");
    // An empty set of roles matches nobody: removing by it changes nothing, keeping by it empties
    // the list.
    list.FilterByRoles(BrokerUsersList::FilterMode::kRemove, {});
    EXPECT_EQ(list.Count(), 2u);
    list.FilterByRoles(BrokerUsersList::FilterMode::kKeep, {});
    EXPECT_EQ(list.Count(), 0u);
}

}  // namespace
