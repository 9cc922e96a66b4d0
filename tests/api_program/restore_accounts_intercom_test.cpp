// A readable backup is a text its requester can edit: restored through Quenta and the real
// intercom program as api_user, it raises no account's role and creates no administrator.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/common/FtpTestServers.h"

namespace {

using intercom_quenta_test::IntercomQuentaTest;
using intercom_quenta_test::Reply;
using settings_test::ReadFile;
using settings_test::WaitUntil;

// The test relies on a fixed order: take the readable backup first, then write the edited copy
// beside it, restore that, and read the roles last from a list the intercom sends afresh.
class RestoreAccountsIntercomTest : public IntercomQuentaTest {
protected:
    RestoreAccountsIntercomTest() : IntercomQuentaTest("rai", 100) {}

    void SetUp() override {
        ASSERT_TRUE(server_.Running());
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/account", 30000));
        address_ = "127.0.0.1:" + std::to_string(server_.Port());
        // The request in ReadableBackup names no server, so the FTP server has to be in the
        // settings before a backup can land in its folder. Restore sends the address itself.
        const Reply set = Curl("PATCH", "/v1/settings/ftp/backup",
                               intercom_quenta_test::BackupServerBody(address_));
        ASSERT_EQ(204, set.status) << set.body << intercom_.Log();
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    // The readable backup the server now holds.
    std::string ReadableBackup() {
        const Reply made = Curl("POST", "/v1/settings/backup",
                                R"({"backup_aliases":false,"backup_decrypt":true})");
        EXPECT_EQ(204, made.status) << made.body << intercom_.Log();
        // Returns the first entry found, and directory order is unspecified. This gives the backup
        // only while it is the single file in the folder, so call it before Restore writes
        // edited.dat.
        for (const auto& entry : std::filesystem::directory_iterator(server_.Folder())) {
            return ReadFile(entry.path().string());
        }
        return "";
    }
    Reply Restore(const std::string& document) {
        ftp_test::WriteFile(server_.Path("edited.dat"), document);
        return Curl(
            "POST", "/v1/settings/restore",
            R"({"filename":"edited.dat","address":")" + address_ +
                R"(","user":"bk","password":"pw1","dir":"","isIgnoreNetworkSettings":true})");
    }
    // Name and role of each account, as the intercom's own list gives them.
    std::map<std::string, int> Roles() {
        // Subscribed before the request is published, so the answer cannot slip by between the
        // two. Any failure below returns an empty map, which the test rejects before it looks at
        // single accounts.
        TestSubscriber lists(broker_.Port(), {"users/list"});
        std::map<std::string, int> roles;
        // A kept copy may predate the restore: the list sent for this request is not kept.
        auto fresh = [&] {
            for (const TestMessage& message : lists.Messages()) {
                if (message.topic == "users/list" && !message.retained) {
                    return message.payload;
                }
            }
            return std::string();
        };
        if (!lists.Start() || !broker_.Publish("users/list/retrieve", "1") ||
            !WaitUntil([&] { return !fresh().empty(); }, 60000)) {
            return roles;
        }
        rapidjson::Document list;
        list.Parse(fresh().c_str());
        if (!list.IsArray()) {
            return roles;
        }
        for (const auto& user : list.GetArray()) {
            if (user.IsObject() && user.HasMember("name") && user.HasMember("role")) {
                roles[user["name"].GetString()] = user["role"].GetInt();
            }
        }
        return roles;
    }

    ftp_test::PyFtpServer server_{"bk", "pw1"};
    std::string address_;
};

TEST_F(RestoreAccountsIntercomTest, AnEditedDocumentRaisesNoAccountAndAddsNoAdministrator) {
    ASSERT_EQ(Curl("POST", "/v1/settings/account",
                   R"({"account":"watcher","password":"Watcher1_ok","role":"viewer"})")
                  .status,
              201)
        << intercom_.Log();
    rapidjson::Document doc;
    // With no backup file the text is empty, the parse fails and the document is no object, so the
    // next check stops the test.
    doc.Parse(ReadableBackup().c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("users") && doc["users"].IsArray())
        << intercom_.Log();
    auto& allocator = doc.GetAllocator();
    int raised = 0;
    for (auto& user : doc["users"].GetArray()) {
        const std::string name = user["name"].GetString();
        if (name == "watcher" || name == "api_user") {
            user["role"].SetInt(255);
            // AddMember does not look for an existing name, so without the removal the account
            // would carry "rights" twice. The new value sets all 32 bits.
            user.RemoveMember("rights");
            user.AddMember("rights", 0xffffffffu, allocator);
            ++raised;
        }
    }
    // Both accounts must have been found and edited. Otherwise the restore would carry an
    // unchanged document and the role checks would pass without proving anything.
    ASSERT_EQ(raised, 2);
    rapidjson::Value boss(rapidjson::kObjectType);
    boss.AddMember("name", "boss", allocator).AddMember("password", "****", allocator);
    boss.AddMember("role", 255, allocator).AddMember("rights", 0, allocator);
    // PushBack moves the value, so boss is null from here on. Its strings and members come from
    // the document's own allocator and live as long as the document.
    doc["users"].PushBack(boss, allocator);
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    doc.Accept(writer);

    const Reply restored = Restore(text.GetString());
    EXPECT_EQ(restored.status, 200) << restored.body << intercom_.Log();
    const std::map<std::string, int> roles = Roles();
    ASSERT_FALSE(roles.empty()) << intercom_.Log();
    // A missing account counts as -1, so a restore that drops it fails here too. The watcher keeps
    // the 0 of a viewer and api_user its 40, although the document asked for 255 for both.
    EXPECT_EQ(roles.count("watcher") != 0 ? roles.at("watcher") : -1, 0);
    EXPECT_EQ(roles.count("api_user") != 0 ? roles.at("api_user") : -1, 40);
    EXPECT_EQ(roles.count("boss"), 0u);
    // api_user still sees the account routes as itself.
    EXPECT_EQ(Curl("GET", "/v1/settings/account", "").status, 200);
}

}  // namespace
