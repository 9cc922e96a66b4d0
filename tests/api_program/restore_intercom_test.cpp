// A restore from the backup FTP server through Quenta and the real intercom program: answered 200,
// with the camera's hard reset, only when the intercom stored the whole document, its accounts
// included; on a full disk it is a 500, no hard reset is sent and the accounts stay as they were;
// a document the intercom refuses is a 400 naming why.
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/SettingsStorage.h"
#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/common/FtpTestServers.h"
#include "tests/intercom_backup/PackedBackupEdits.h"
#include "tests/storage/StorageFaults.h"

namespace {

using intercom_quenta_test::IntercomQuentaTest;
using intercom_quenta_test::Reply;
using settings_test::CountOf;
using settings_test::ReadFile;
using settings_test::WaitUntil;

class RestoreIntercomTest : public IntercomQuentaTest {
protected:
    // A restore may take a while on a loaded machine.
    RestoreIntercomTest() : IntercomQuentaTest("rit", 100) {}

    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ASSERT_TRUE(server_.Running());
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        heard_ = std::make_unique<TestSubscriber>(
            broker_.Port(), std::vector<std::string>{"device/backup/get", "device/backup/notify",
                                                     "device/hardreset"});
        ASSERT_TRUE(heard_->Start());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/account", 30000));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    // The panel's packed (or readable) backup, as the server would hold it.
    std::string Backup(bool readable = false) {
        const size_t before = heard_->Payloads("device/backup/get").size();
        EXPECT_TRUE(broker_.Publish(
            "device/backup/request",
            std::string(R"({"name":"QX-5050","callerAliases":false,"gateAliases":false,)") +
                R"("decryptFileConfig":)" + (readable ? "true" : "false") +
                R"(,"whichIsInterface":10,"whoIsUser":"admin"})"));
        EXPECT_TRUE(
            WaitUntil([&] { return heard_->Payloads("device/backup/get").size() > before; }, 60000))
            << intercom_.Log();
        const std::vector<std::string> backups = heard_->Payloads("device/backup/get");
        return backups.size() > before ? backups[before] : "";
    }
    Reply Restore() {
        return Curl(
            "POST", "/v1/settings/restore",
            R"({"filename":"panel.dat","address":"127.0.0.1:)" + std::to_string(server_.Port()) +
                R"(","user":"bk","password":"pw1","dir":"","isIgnoreNetworkSettings":true})");
    }
    std::string PasswordFile() const {
        return ReadFile(root_.Root().Path() + "/storage0/Postrel.passwd");
    }

    ftp_test::PyFtpServer server_{"bk", "pw1"};
    std::unique_ptr<TestSubscriber> heard_;
    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "2m"};
};

TEST_F(RestoreIntercomTest, OnlyAWholeRestoreIsAnswered200WithTheHardReset) {
    // The backup holds an account the panel then loses.
    ASSERT_EQ(Curl("POST", "/v1/settings/account",
                   R"({"account":"keeper","password":"Keeper1_ok","role":"operator"})")
                  .status,
              201)
        << intercom_.Log();
    const std::string document = Backup();
    ASSERT_FALSE(document.empty());
    ftp_test::WriteFile(server_.Path("panel.dat"), document);
    ASSERT_EQ(Curl("DELETE", "/v1/settings/account", R"({"account":"keeper"})").status, 204)
        << intercom_.Log();
    const std::string passwords = PasswordFile();
    ASSERT_EQ(passwords.find("\nkeeper:"), std::string::npos);

    ASSERT_TRUE(fault_.Break());
    // No room for the records: refused before anything is written.
    Reply failed = Restore();
    EXPECT_EQ(failed.status, 507) << failed.body << intercom_.Log();
    // The test's subscriber may hear the notice after Quenta did.
    EXPECT_TRUE(WaitUntil(
        [&] {
            return heard_->Latest("device/backup/notify").rfind("Backup restore no room: ", 0) == 0;
        },
        60000))
        << heard_->Latest("device/backup/notify");
    EXPECT_EQ(PasswordFile(), passwords);
    EXPECT_TRUE(heard_->Payloads("device/hardreset").empty());

    fault_.Mend();
    Reply restored = Restore();
    EXPECT_EQ(restored.status, 200) << restored.body << intercom_.Log();
    EXPECT_TRUE(WaitUntil(
        [&] { return heard_->Latest("device/backup/notify") == "Success backup restore"; }, 60000))
        << heard_->Latest("device/backup/notify");
    EXPECT_TRUE(WaitUntil([&] { return !heard_->Payloads("device/hardreset").empty(); }, 60000));
    EXPECT_NE(PasswordFile().find("\nkeeper:#"), std::string::npos) << PasswordFile();
}

// A backup holding a record the panel cannot load, or a section it refuses, is refused before
// anything is written: a 400 naming the reason the intercom gave (and logged), no hard reset, the
// record in use as it was.
TEST_F(RestoreIntercomTest, ADocumentTheIntercomRefusesIsA400NamingWhyWithNothingChanged) {
    using namespace packed_backup_test;
    const std::string document = Backup();
    ASSERT_FALSE(document.empty());
    const std::string file = MainFile(document);
    rapidjson::Document readable;
    readable.Parse(Backup(true).c_str());
    ASSERT_TRUE(readable.IsObject());
    rapidjson::Value* threshold =
        rapidjson::Pointer("/settings/face_detection/threshold").Get(readable);
    ASSERT_NE(threshold, nullptr);
    threshold->SetInt(101);
    struct Case {
        const char* name;
        std::string document;
        const char* reason;
    };
    const Case cases[] = {
        {"newer", WithMainFile(document, 0x10990101, StoredFile(0x10990101, Body(file))),
         "General settings. Section:settings, field:settingsVersion, layout 10990101 is not "
         "known to 10250214"},
        {"cut", WithMainFile(document, SettingsStorage::kVersion, file.substr(0, 4000)),
         "General settings. Section:settings, field:settings, record of 3984 bytes, its header "
         "says 19120"},
        {"ranges-newer", WithFile(document, "apartmentsRanges", StoredFile(0xA0991231, "\x01")),
         "Apartment range settings. Section:apartmentsRanges, field:apartmentsRanges, layout "
         "A0991231 is not known to A0221028"},
        {"readable-section", Text(readable),
         "General settings. Section:face_detection, field:threshold, 101 is outside 0..95"},
    };
    const std::string record = "/storage0/ZorIntercomeV1.cfg";
    const std::string stored = ReadFile(root_.Root().Path() + record);
    ASSERT_EQ(stored, file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.document.empty());
        ftp_test::WriteFile(server_.Path("panel.dat"), c.document);
        const Reply refused = Restore();
        EXPECT_EQ(refused.status, 400) << refused.body << intercom_.Log();
        EXPECT_EQ(refused.body, R"({"error":{"message":"Wrong settings format, )" +
                                    std::string(c.reason) + R"(","code":24}})");
        EXPECT_TRUE(intercom_.WaitLog(std::string("[E] Restore:: ") + c.reason, 1, 60000))
            << intercom_.Log();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return heard_->Latest("device/backup/notify") ==
                       std::string("Backup restore refused: ") + c.reason;
            },
            60000))
            << heard_->Latest("device/backup/notify");
        EXPECT_EQ(ReadFile(root_.Root().Path() + record), stored);
    }
    EXPECT_EQ(CountOf(intercom_.Log(), "[N] The configuration was applied successfully"), 0);
    EXPECT_TRUE(heard_->Payloads("device/hardreset").empty());
}

}  // namespace
