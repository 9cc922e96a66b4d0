// Quenta beside the real intercom program: a backup asked for over REST goes to the FTP server of
// the backup settings, and counts as made only when the server said it has the whole file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/common/FtpTestServers.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using ftp_test::PyFtpServer;
using ftp_test::ScriptedFtpServer;
using Session = ScriptedFtpServer::Session;

constexpr char kSaved[] = "[N] The configuration was successfully saved";
constexpr char kNotSent[] =
    "[E] BackupConfiguration:: Backup request. The configuration was not sent to the FTP server";

// A server that logs the backup account in, takes the file on the data connection and then says
// what the script's ending says.
std::function<void(Session&)> TakesTheDataThen(const std::function<void(Session&)>& ending) {
    return [ending](Session& s) {
        s.GreetAndLogin();
        s.ReadLine();
        if (!s.StartTransfer()) {
            return;
        }
        s.ReadDataToEnd();
        ending(s);
    };
}

class BackupFtpIntercomTest : public IntercomQuentaTest {
protected:
    BackupFtpIntercomTest() : IntercomQuentaTest("bfi", 60) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
    }

    // The backup server of the intercom's settings, once the intercom holds it.
    void UseServer(int port) {
        const std::string address = "127.0.0.1:" + std::to_string(port);
        const Reply set = Curl("PATCH", "/v1/settings/ftp/backup",
                               intercom_quenta_test::BackupServerBody(address));
        ASSERT_EQ(204, set.status) << set.body;
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Curl("GET", "/v1/configuration", "").body.find(address) != std::string::npos;
            },
            60000))
            << intercom_.Log();
    }
};

TEST_F(BackupFtpIntercomTest, ABackupIsMadeOnlyWhenTheServerHasTheWholeFile) {
    {
        SCOPED_TRACE("the server keeps the file");
        PyFtpServer server("bk", "pw1");
        ASSERT_TRUE(server.Running());
        ASSERT_NO_FATAL_FAILURE(UseServer(server.Port()));
        const Reply backup = Curl("POST", "/v1/settings/backup", R"({"backup_aliases":false})");
        EXPECT_EQ(204, backup.status) << backup.body << intercom_.Log();
        EXPECT_EQ(1, CountOf(intercom_.Log(), kSaved)) << intercom_.Log();
        size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(server.Folder())) {
            files += entry.file_size() > 0 ? 1 : 0;
        }
        EXPECT_EQ(1u, files);
    }
    const struct {
        const char* name;
        std::function<void(Session&)> ending;
    } failures[] = {
        {"451 after the data", [](Session& s) { s.Send("451 Local error in processing.\r\n"); }},
        {"426 after the data", [](Session& s) { s.Send("426 Connection closed.\r\n"); }},
        {"no final reply", [](Session& s) { s.Reset(); }},
    };
    int refused = 0;
    for (const auto& c : failures) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(TakesTheDataThen(c.ending));
        ASSERT_NO_FATAL_FAILURE(UseServer(server.Port()));
        const Reply backup = Curl("POST", "/v1/settings/backup", R"({"backup_aliases":false})");
        EXPECT_EQ(500, backup.status) << backup.body;
        server.Finish();
        EXPECT_EQ(1, server.DataConnections());
        EXPECT_TRUE(intercom_.WaitLog(kNotSent, ++refused)) << intercom_.Log();
        EXPECT_EQ(1, CountOf(intercom_.Log(), kSaved)) << intercom_.Log();
    }
}

// The README's two lines: the backup server set, then a backup asked for at once. The backup holds
// the server just set, so a restore of it keeps the server and the next backup still goes there.
TEST_F(BackupFtpIntercomTest, ABackupRightAfterAChangeHoldsIt) {
    PyFtpServer server("bk", "pw1");
    ASSERT_TRUE(server.Running());
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    const std::string section = intercom_quenta_test::BackupServerBody(address);
    ASSERT_EQ(204, Curl("PATCH", "/v1/settings/ftp/backup", section).status) << intercom_.Log();
    const Reply first = Curl("POST", "/v1/settings/backup", R"({"backup_aliases":false})");
    ASSERT_EQ(204, first.status) << first.body << intercom_.Log();
    std::string name;
    for (const auto& entry : std::filesystem::directory_iterator(server.Folder())) {
        name = entry.path().filename().string();
    }
    ASSERT_FALSE(name.empty());

    const Reply restored =
        Curl("POST", "/v1/settings/restore",
             R"({"filename":")" + name + R"(","address":")" + address +
                 R"(","user":"bk","password":"pw1","dir":"","isIgnoreNetworkSettings":true})");
    ASSERT_EQ(200, restored.status) << restored.body << intercom_.Log();
    const Reply second = Curl("POST", "/v1/settings/backup", R"({"backup_aliases":false})");
    EXPECT_EQ(204, second.status) << second.body << intercom_.Log();
    EXPECT_EQ(2, CountOf(intercom_.Log(), kSaved)) << intercom_.Log();
}

// The stored login goes only to the stored server: a restore that names another server logs in
// there with what the request brings, and "****" never stands for the stored password there.
TEST_F(BackupFtpIntercomTest, TheStoredLoginGoesOnlyToTheStoredServer) {
    PyFtpServer stored("bk", "pw1");
    ASSERT_TRUE(stored.Running());
    ASSERT_NO_FATAL_FAILURE(UseServer(stored.Port()));
    const struct {
        const char* name;
        const char* login;  // members after the address
        const char* user;   // the USER line the other server should read
    } cases[] = {
        {"no login", "", "USER anonymous"},
        {"a user of its own", R"(,"user":"guest")", "USER guest"},
        {"the mask for a password", R"(,"user":"bk","password":"****")", "USER bk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer other([](Session& s) {
            s.Send("220 ready\r\n");
            s.ReadLine();
            s.Send("331 password\r\n");
            s.ReadLine();
            s.Send("530 no\r\n");
        });
        const Reply restore = Curl("POST", "/v1/settings/restore",
                                   R"({"filename":"panel.dat","address":"127.0.0.1:)" +
                                       std::to_string(other.Port()) + "\"" + c.login + "}");
        EXPECT_NE(200, restore.status) << restore.body;
        other.Finish();
        std::string lines;
        for (const std::string& line : other.Lines()) {
            lines += line + "\n";
        }
        EXPECT_FALSE(Has(lines, "pw1")) << lines;
        EXPECT_TRUE(Has(lines, c.user)) << lines;
    }
}

}  // namespace
