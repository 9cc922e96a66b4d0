// The running intercom program with the Postrel stand-in on the account files it writes and the
// board simulator: the default accounts of a fresh root and what the broker makes of them, user
// changes and refusals over the users topics, door openings in the passing log and the system log
// served over the broker.
#include <crypt.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/intercom_settings/SettingsServiceTestSupport.h"

namespace {

using namespace settings_test;

constexpr char kAdminPassword[] = "Forvale58";
const char* const kProgramAccounts[] = {"ZorIntercomeV1", "BareSip", "Strevan", "Updater", "Media",
                                        "Pictora",        "Marlisk", "Chimora", "Quenta",  "Vultan",
                                        "Onvif",          "Webrenn", "Calltrel"};

class AccountsProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        postrel_.Start();
        program_.Start();
        // Started on the written files, then read again for the reload the fresh accounts ask.
        ASSERT_TRUE(postrel_.WaitStarted(1, 60000)) << postrel_.Output() << program_.Log();
        ASSERT_TRUE(postrel_.WaitReloaded(1, 60000)) << postrel_.Output() << program_.Log();
        // The retained list is there once the program is on the broker.
        lists_ = Lists({"users/list", "users/list/rtsp", "events/syslog"});
        ASSERT_TRUE(WaitOn(*lists_, "users/list")) << program_.Log();
    }

    std::string File(const std::string& path) const { return ReadFile(root_.Root().Path() + path); }
    int Reloads() const { return CountOf(ReadFile(root_.Commands()), "killall -HUP Postrel"); }
    int Restarts() const { return CountOf(ReadFile(root_.Commands()), "killall -9 Postrel"); }
    std::string PasswordOf(const std::string& user) const {
        const std::string text = File("/storage0/Postrel.passwd");
        const size_t at = text.find("\n" + user + ":");
        if (at == std::string::npos) {
            return "";
        }
        const size_t from = at + user.size() + 2;
        return text.substr(from, text.find('\n', from) - from);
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
        return Subscribe(topics, "admin", kAdminPassword);
    }
    bool AsAdmin(const std::string& topic, const std::string& payload) {
        return postrel_.Publish(topic, payload, "admin", kAdminPassword);
    }
    static std::vector<std::string> On(const TestSubscriber& s, const std::string& topic) {
        return s.Payloads(topic);
    }
    static bool WaitOn(const TestSubscriber& s, const std::string& topic, size_t count = 1,
                       int timeoutMs = 60000) {
        return WaitUntil([&] { return On(s, topic).size() >= count; }, timeoutMs);
    }
    // Publishes as admin and waits for the answer among the lines that follow on events/syslog.
    ::testing::AssertionResult Answers(const std::string& topic, const std::string& payload,
                                       const std::string& line) {
        const size_t before = On(*lists_, "events/syslog").size();
        if (!AsAdmin(topic, payload)) {
            return ::testing::AssertionFailure() << "not published";
        }
        const std::string answer = R"({"p":1,"m":")" + line + R"("})";
        if (WaitUntil(
                [&] {
                    const std::vector<std::string> lines = On(*lists_, "events/syslog");
                    return std::find(lines.begin() + static_cast<long>(before), lines.end(),
                                     answer) != lines.end();
                },
                60000)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no " << answer << "\n" << program_.Log();
    }

    DeviceRoot root_;
    PostrelProcess postrel_{root_};
    IntercomProgram program_{root_, [this] { return postrel_.Port(); }};
    std::unique_ptr<TestSubscriber> lists_;
};

TEST_F(AccountsProgramTest, FreshRootGetsTheDefaultAccountsAndTheBrokerEnforcesThem) {
    const std::string log = program_.Log();
    for (const char* line : {"[W] Recreate default account", "[W] Recreate default rtsp account",
                             "[W] Recreate default api account"}) {
        EXPECT_EQ(CountOf(log, line), 1) << line;
    }
    EXPECT_EQ(Reloads(), 1);
    EXPECT_EQ(Restarts(), 0);

    // The program accounts in table order, then the default users.
    const std::string passwd = File("/storage0/Postrel.passwd");
    std::vector<std::string> lines;
    for (size_t from = 0; from < passwd.size();) {
        const size_t end = passwd.find('\n', from);
        ASSERT_NE(end, std::string::npos) << passwd;
        lines.push_back(passwd.substr(from, end - from));
        from = end + 1;
    }
    ASSERT_EQ(lines.size(), 16u) << passwd;
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(lines[i].rfind(std::string(kProgramAccounts[i]) + "_lcl:", 0), 0u) << lines[i];
        EXPECT_GT(lines[i].size(), strlen(kProgramAccounts[i]) + 5) << lines[i];
    }
    EXPECT_EQ(lines[13], "admin:Forvale58");
    EXPECT_EQ(lines[14], "rtsp:tavo");
    EXPECT_EQ(lines[15], "api_user:tok_secretum");

    const std::string acls = File("/storage0/Postrel.acls");
    size_t last = 0;
    for (const char* account : kProgramAccounts) {
        const size_t at = acls.find("user " + std::string(account) + "_lcl\n");
        ASSERT_NE(at, std::string::npos) << account;
        EXPECT_GE(at, last) << account;
        last = at;
    }
    EXPECT_EQ(acls.rfind("user ZorIntercomeV1_lcl\n", 0), 0u);
    // The administrator reads everything but the lists with passwords, and writes no answer.
    const size_t admin = acls.find(
        "user admin\n#role_admin\ntopic deny users/list\ntopic deny users/list/rtsp\n"
        "topic read #\ntopic write ");
    EXPECT_GT(admin, last);
    EXPECT_EQ(acls.find("topic write #\n"), std::string::npos);
    EXPECT_GT(acls.find("user rtsp\n#role_rtsp\n"), admin);
    EXPECT_GT(acls.find("user api_user\n#role_api\n"), admin);
    for (const char* file : {"/storage0/Postrel.passwd", "/storage0/Postrel.acls"}) {
        struct stat st {};
        ASSERT_EQ(stat((root_.Root().Path() + file).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // The root password follows the administrator.
    const std::string root = File("/storage0/passwd");
    ASSERT_EQ(root.rfind("root:", 0), 0u) << root;
    const std::string hash = root.substr(5, root.find(':', 5) - 5);
    EXPECT_STREQ(crypt(kAdminPassword, hash.c_str()), hash.c_str());

    // The broker takes the program accounts by their lines and the default users; the program is
    // on it (it published the list); a wrong password is refused.
    Subscribe({"users/list"}, "Quenta_lcl", PasswordOf("Quenta_lcl"));
    Subscribe({"settings/rtsp/main/get"}, "rtsp", "tavo");
    Subscribe({"events/syslog"}, "api_user", "tok_secretum");
    TestSubscriber wrong(postrel_.Port(), {"users/list"}, "admin", "forvale58");
    EXPECT_FALSE(wrong.Start(2000));
    TestSubscriber stranger(postrel_.Port(), {"users/list"}, "ZorIntercomeV1_lcl", "guess");
    EXPECT_FALSE(stranger.Start(2000));

    EXPECT_EQ(On(*lists_, "users/list")[0],
              R"([{"name":"admin","password":"****","role":255,"rights":0},)"
              R"({"name":"rtsp","password":"****","role":30,"rights":0},)"
              R"({"name":"api_user","password":"****","role":40,"rights":0}])");
    ASSERT_TRUE(AsAdmin("users/list/retrieve/rtsp", ""));
    ASSERT_TRUE(WaitOn(*lists_, "users/list/rtsp"));
    EXPECT_EQ(On(*lists_, "users/list/rtsp").back(),
              R"([{"name":"admin","password":"Forvale58","role":255,"rights":0},)"
              R"({"name":"rtsp","password":"tavo","role":30,"rights":0},)"
              R"({"name":"api_user","password":"tok_secretum","role":40,"rights":0}])");
}

TEST_F(AccountsProgramTest, UserChangesRefusalsAndTheViewersLimits) {
    const std::string kLongPassword =
        R"({"name":"long","password":"Aa1)" + std::string(62, 'x') + R"(","role":0})";
    const std::string kLongName =
        R"({"name":")" + std::string(65, 'n') + R"(","password":"Pass1","role":0})";
    const std::string kLongRename = R"({"old_name":"rtsp","user":{"name":")" +
                                    std::string(65, 'r') +
                                    R"(","password":"","role":30,"rights":0}})";
    const std::string passwd = File("/storage0/Postrel.passwd");
    const std::string acls = File("/storage0/Postrel.acls");
    struct Refusal {
        const char* topic;
        const char* payload;
        const char* line;
    };
    const Refusal refusals[] = {
        {"users/add", R"({"name":"bad name","password":"Pass1","role":0})",
         "[E] AddUser. Username is invalid"},
        {"users/add", R"({"name":"x_LCL","password":"Pass1","role":0})",
         "[E] AddUser. Username is invalid"},
        {"users/add", R"({"name":"Admin","password":"Pass1","role":0})",
         "[E] AddUser. Username is invalid"},
        {"users/set/password", R"({"name":"admin","old_pass":"nope","new_pass":"Abc1"})",
         "[E] SetUserPassword error"},
        {"users/set/password", R"({"name":"admin","old_pass":"Forvale58","new_pass":"a b"})",
         "[E] SetUserPassword error 0"},
        {"users/delete", R"({"old_name":"ADMIN"})",
         "[E] DeleteUser. The last admin cannot be deleted"},
        {"users/update",
         R"({"old_name":"admin","user":{"name":"admin","password":"","role":100,"rights":0}})",
         "[E] UpdateUser. Last admin cannot be downgraded "},
        {"users/list/rights", R"([{"name":"admin","password":"","role":255,"rights":0}])",
         "[E] No updated users rights"},
        // One character more than the account files take: refused, never stored cut.
        {"users/add", kLongPassword.c_str(), "[E] AddUser. Password is invalid"},
        {"users/add", kLongName.c_str(), "[E] AddUser. Username is invalid"},
        {"users/update", kLongRename.c_str(), "[E] UpdateUser. Username is invalid"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_TRUE(Answers(r.topic, r.payload, r.line)) << r.payload;
    }
    EXPECT_EQ(Reloads(), 1);
    EXPECT_EQ(File("/storage0/Postrel.passwd"), passwd);
    EXPECT_EQ(File("/storage0/Postrel.acls"), acls);

    // A viewer: both files rewritten, the broker reloaded, both lists follow the change; the
    // subscriber on the lists kept its connection.
    ASSERT_TRUE(AsAdmin("users/add", R"({"name":"guest","password":"Guest1","role":0})"));
    ASSERT_TRUE(postrel_.WaitReloaded(2, 60000)) << postrel_.Output();
    EXPECT_EQ(Reloads(), 2);
    EXPECT_EQ(Restarts(), 0);
    EXPECT_EQ(lists_->Connections(), 1);
    EXPECT_EQ(File("/storage0/Postrel.passwd"), passwd + "guest:Guest1\n");
    EXPECT_NE(File("/storage0/Postrel.acls").find("user guest\n#role_viewer\n"), std::string::npos);
    auto lists = Lists({"users/list", "users/list/rtsp"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> masked = On(*lists, "users/list");
            return !masked.empty() &&
                   masked.back().find(
                       R"({"name":"guest","password":"****","role":0,"rights":0})") !=
                       std::string::npos;
        },
        60000))
        << program_.Log();
    auto viewer = Subscribe({"users/list", "users/list/rtsp"}, "guest", "Guest1");
    ASSERT_TRUE(WaitOn(*viewer, "users/list"));
    EXPECT_EQ(On(*viewer, "users/list")[0].find("Guest1"), std::string::npos);

    // Its settings change never reaches the program: the administrator's after it does.
    auto incoming = Admin({"settings/incoming/get"});
    ASSERT_TRUE(WaitOn(*incoming, "settings/incoming/get"));
    auto change = [&](const char* number) {
        return std::regex_replace(On(*incoming, "settings/incoming/get")[0],
                                  std::regex(R"("ownNumber":"[^"]*")"),
                                  std::string(R"("ownNumber":")") + number + "\"");
    };
    EXPECT_TRUE(
        postrel_.Publish("settings/incoming/set",
                         R"({"username":"guest","interface":1,"settings":)" + change("202") + "}",
                         "guest", "Guest1"));
    ASSERT_TRUE(AsAdmin("settings/incoming/set",
                        R"({"username":"boss","interface":1,"settings":)" + change("303") + "}"));
    ASSERT_TRUE(program_.WaitLog("Username:boss")) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "Username:guest"), 0) << program_.Log();
    // The plain list reaches the REST program's account, never the viewer.
    ASSERT_TRUE(AsAdmin("users/list/retrieve/rtsp", ""));
    ASSERT_TRUE(WaitOn(*lists, "users/list/rtsp"));
    EXPECT_NE(On(*lists, "users/list/rtsp")
                  .back()
                  .find(R"({"name":"guest","password":"Guest1","role":0,"rights":0})"),
              std::string::npos);
    EXPECT_TRUE(On(*viewer, "users/list/rtsp").empty());
}

// Account files that hold no more accounts refuse a new one by saying so, not as a bad name; a
// copy of the root password file that an interrupted write left behind is gone after a start.
TEST_F(AccountsProgramTest, FullAccountFilesAreNamedAndLeftoverRootCopiesRemoved) {
    program_.Stop();
    const std::string leftover = root_.Root().Path() + "/storage0/.passwd.Ab3dE9";
    std::ofstream(leftover) << File("/storage0/passwd");
    // More viewers than the files take, each with the rtsp account's rules.
    std::string passwd = File("/storage0/Postrel.passwd");
    std::string acls = File("/storage0/Postrel.acls");
    const size_t at = acls.find("user rtsp\n");
    ASSERT_NE(at, std::string::npos) << acls;
    const size_t rules = at + std::string("user rtsp\n").size();
    const std::string block = acls.substr(rules, acls.find("\n\n", rules) + 2 - rules);
    while (acls.size() < 70000) {
        const std::string name = "filler" + std::to_string(acls.size()) + std::string(40, 'f');
        passwd += name + ":Filler1\n";
        acls += "user " + name + "\n" + block;
    }
    std::ofstream(root_.Root().Path() + "/storage0/Postrel.passwd", std::ios::trunc) << passwd;
    std::ofstream(root_.Root().Path() + "/storage0/Postrel.acls", std::ios::trunc) << acls;

    program_.Start();
    ASSERT_TRUE(program_.WaitLog("[I] OnConnect")) << program_.Log();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_TRUE(std::filesystem::exists(root_.Root().Path() + "/storage0/passwd"));
    lists_ = Admin({"events/syslog"});
    // The connect line comes before the subscriptions: ask again until the program hears it (a
    // refused add changes nothing, so asking twice is harmless).
    EXPECT_TRUE(WaitUntil(
        [&] {
            AsAdmin("users/add", R"({"name":"late","password":"Late1","role":0})");
            return program_.WaitLog("[E] AddUser. Account files are full", 1, 2000);
        },
        60000))
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "[E] AddUser. Username is invalid"), 0);
    EXPECT_EQ(File("/storage0/Postrel.passwd").find("\nlate:"), std::string::npos);
}

TEST_F(AccountsProgramTest, OnlyTheIntercomPublishesTheAccountLists) {
    ASSERT_TRUE(
        AsAdmin("users/add", R"({"name":"cu","password":"Custom1","role":500,"rights":0})"));
    ASSERT_TRUE(postrel_.WaitReloaded(2, 60000)) << postrel_.Output();
    auto lists = Lists({"users/list", "users/list/rtsp"});
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::vector<std::string> masked = On(*lists, "users/list");
            return !masked.empty() && masked.back().find(R"("name":"cu")") != std::string::npos;
        },
        60000))
        << program_.Log();
    auto api = Subscribe({"users/list"}, "api_user", "tok_secretum");

    // Whatever its role, no other account gets a list through: the broker drops it.
    const std::string forged = R"([{"name":"cu","password":"****","role":40,"rights":0}])";
    const std::pair<std::string, std::string> others[] = {
        {"cu", "Custom1"},
        {"admin", kAdminPassword},
        {"api_user", "tok_secretum"},
        {"Quenta_lcl", PasswordOf("Quenta_lcl")},
        {"Onvif_lcl", PasswordOf("Onvif_lcl")},
        {"Marlisk_lcl", PasswordOf("Marlisk_lcl")},
    };
    for (const auto& [user, password] : others) {
        for (const char* topic : {"users/list", "users/list/rtsp"}) {
            EXPECT_TRUE(postrel_.Publish(topic, forged, user, password)) << user << " " << topic;
        }
    }
    // The owner's answers come after all of them, and are the only lists.
    const size_t masked = On(*lists, "users/list").size();
    const size_t plain = On(*lists, "users/list/rtsp").size();
    ASSERT_TRUE(AsAdmin("users/list/retrieve", ""));
    ASSERT_TRUE(AsAdmin("users/list/retrieve/rtsp", ""));
    ASSERT_TRUE(WaitOn(*lists, "users/list", masked + 1));
    ASSERT_TRUE(WaitOn(*lists, "users/list/rtsp", plain + 1));
    for (const TestSubscriber* s : {lists.get(), api.get()}) {
        for (const TestMessage& m : s->Messages()) {
            EXPECT_NE(m.payload, forged) << m.topic;
        }
    }
    // The api role still reads the masked list.
    ASSERT_TRUE(WaitOn(*api, "users/list"));
    EXPECT_NE(On(*api, "users/list").back().find(R"("name":"cu")"), std::string::npos);
}

TEST_F(AccountsProgramTest, DoorOpeningsFillThePassingLog) {
    // A full log: the new record drops the oldest.
    std::string full = "[";
    for (int i = 0; i < 1000; ++i) {
        full += std::string(i ? "," : "") + R"({"tm":"01-01-2026 00:00:00","at":1,"k":"r)" +
                std::to_string(i) + R"(","m":"","o":1,"d":false})";
    }
    std::ofstream(root_.Root().Make("/storage0/PassingLog.dat")) << full << "]";

    // Door events are the SIP program's and the intercom's own: they come in on its account.
    const auto asSip = [this](const std::string& payload) {
        return postrel_.Publish("events/access", payload, "BareSip_lcl", PasswordOf("BareSip_lcl"));
    };
    ASSERT_TRUE(asSip(R"({"state":8,"message":"hello","id":"","outs":1})"));
    ASSERT_TRUE(program_.WaitLog("[N] Open door by Web app: hello, relay: 1")) << program_.Log();
    // Stored after the real delay of 5000 ms.
    ASSERT_TRUE(WaitUntil(
        [&] { return File("/storage0/PassingLog.dat").find("hello") != std::string::npos; },
        60000));
    const std::string stored = File("/storage0/PassingLog.dat");
    EXPECT_EQ(CountOf(stored, "\"tm\""), 1000);
    EXPECT_EQ(stored.find(R"("k":"r0")"), std::string::npos);
    EXPECT_EQ(stored.find(R"({"tm":"01-01-2026 00:00:00","at":1,"k":"r1",)"), 1u) << stored;
    EXPECT_TRUE(std::regex_search(
        stored, std::regex(R"(,\{"tm":"\d\d-\d\d-\d{4} \d\d:\d\d:\d\d","at":5,"k":"","m":"hello",)"
                           R"("o":1,"d":false\}\]$)")))
        << stored.substr(stored.size() - 200);

    auto passing = Admin({"logs/passing"});
    ASSERT_TRUE(AsAdmin("logs/passing/retrieve", ""));
    ASSERT_TRUE(WaitOn(*passing, "logs/passing"));
    EXPECT_EQ(On(*passing, "logs/passing")[0], stored);

    // An opening by the API on two relays: one history line each.
    ASSERT_TRUE(asSip(R"({"state":9,"message":"api","id":"","outs":3})"));
    EXPECT_TRUE(program_.WaitLog("[H] EVENT:108:1:Open door by API")) << program_.Log();
    EXPECT_TRUE(program_.WaitLog("[H] EVENT:108:2:Open door by API")) << program_.Log();
}

TEST_F(AccountsProgramTest, SystemLogIsServedOverTheBroker) {
    std::ofstream(root_.Root().Make("/storage0/log/messages.1")) << "old door\nold other\n";
    std::ofstream(root_.Root().Make("/storage0/log/messages")) << "new door\nnew last";
    auto answers = Admin({"logs/message"});
    auto complete = [&](size_t count) {
        return WaitUntil(
            [&] {
                const std::vector<std::string> all = On(*answers, "logs/message");
                return std::count_if(all.begin(), all.end(), [](const std::string& p) {
                           return p.find("Log transfer complete") != std::string::npos;
                       }) >= static_cast<long>(count);
            },
            60000);
    };
    ASSERT_TRUE(AsAdmin("logs/message/retrieve", "{}"));
    ASSERT_TRUE(complete(1)) << program_.Log();
    EXPECT_EQ(
        On(*answers, "logs/message"),
        (std::vector<std::string>{"old door\nold other\n", "new door\n", "Log transfer complete"}));

    const std::string header = "web-7\n" + std::string(43, ' ') + "\n";
    ASSERT_TRUE(AsAdmin("logs/message/retrieve", R"({"filter":"door","clientId":"web-7"})"));
    ASSERT_TRUE(complete(2));
    std::vector<std::string> all = On(*answers, "logs/message");
    EXPECT_EQ(std::vector<std::string>(all.begin() + 3, all.end()),
              (std::vector<std::string>{header + "old door\n", header + "new door\n",
                                        header + "Log transfer complete"}));

    // A marker met only in the last line.
    ASSERT_TRUE(AsAdmin("logs/message/retrieve", R"({"from":"new last"})"));
    ASSERT_TRUE(complete(3));
    all = On(*answers, "logs/message");
    EXPECT_EQ(std::vector<std::string>(all.begin() + 6, all.end()),
              (std::vector<std::string>{"Text not found", "Log transfer complete"}));
}

// The pids whose parent is the given one, from /proc/<pid>/stat (ppid is the fourth field).
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    for (dirent* entry = proc != nullptr ? readdir(proc) : nullptr; entry != nullptr;
         entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        const std::string stat = pid > 0 ? ReadFile("/proc/" + std::to_string(pid) + "/stat") : "";
        const size_t name_end = stat.rfind(')');
        int ppid = 0;
        char state = 0;
        if (name_end != std::string::npos &&
            sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
            children.push_back(pid);
        }
    }
    if (proc != nullptr) {
        closedir(proc);
    }
    return children;
}

// Gone, or a zombie nobody has reaped yet: either way no longer running.
bool Ended(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t name_end = stat.rfind(')');
    return name_end == std::string::npos || stat.compare(name_end + 1, 3, " Z ") == 0;
}

TEST_F(AccountsProgramTest, TheBrokerEndsWithTheLauncherWhateverEndsIt) {
    const std::vector<pid_t> brokers = ChildrenOf(postrel_.Pid());
    ASSERT_EQ(brokers.size(), 1u);
    postrel_.Kill();  // SIGKILL: the launcher cannot stop its broker itself
    EXPECT_TRUE(WaitUntil([&] { return Ended(brokers[0]); }, 60000))
        << "broker " << brokers[0] << " outlived its launcher";
}

}  // namespace
