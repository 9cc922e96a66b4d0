// Quenta beside the real intercom program, restoring the panel's own backups from an FTP server:
// a storage without room for every record the restore writes refuses it before the first write,
// naming the record, with the records and the settings in use as they were; a document the
// intercom cannot read is refused at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/common/FtpTestServers.h"
#include "tests/storage/StorageFaults.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using ftp_test::PyFtpServer;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRestoreWaitMs = 20000;

struct Room {
    const char* name;
    bool readable;
    // Bytes left free once the storage is full: none, or a few blocks (room for the time and
    // network records, not for the main one).
    uintmax_t free;
    const char* record;  // the record the answer names
};

void PrintTo(const Room& room, std::ostream* os) {
    *os << room.name;
}

class RestoreRoomIntercomTest : public IntercomQuentaTest,
                                public ::testing::WithParamInterface<Room> {
protected:
    RestoreRoomIntercomTest()
        : IntercomQuentaTest("rri", 60),
          fault_(StorageFaultKind::kDiskFull, root_.Root().Path(), "2m") {}

    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        setenv("PANEL_BACKUP_WAITS", ("25000," + std::to_string(kRestoreWaitMs)).c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
        ASSERT_TRUE(server_.Running());
        address_ = "127.0.0.1:" + std::to_string(server_.Port());
        const Reply set = Curl("PATCH", "/v1/settings/ftp/backup",
                               intercom_quenta_test::BackupServerBody(address_));
        ASSERT_EQ(204, set.status) << set.body;
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_BACKUP_WAITS");
    }

    // A backup of the settings in use; the name of its file on the server.
    std::string Backup(bool readable) {
        std::set<std::string> before;
        for (const auto& entry : std::filesystem::directory_iterator(server_.Folder())) {
            before.insert(entry.path().filename().string());
        }
        const Reply made = Curl("POST", "/v1/settings/backup",
                                std::string(R"({"backup_aliases":false,"backup_decrypt":)") +
                                    (readable ? "true" : "false") + "}");
        EXPECT_EQ(204, made.status) << made.body << intercom_.Log();
        for (const auto& entry : std::filesystem::directory_iterator(server_.Folder())) {
            if (before.count(entry.path().filename().string()) == 0) {
                return entry.path().filename().string();
            }
        }
        return "";
    }
    Reply Restore(const std::string& name) {
        return Curl("POST", "/v1/settings/restore",
                    R"({"filename":")" + name + R"(","address":")" + address_ +
                        R"(","user":"bk","password":"pw1","dir":""})");
    }
    void SetDialOut(int seconds) {
        const Reply patched =
            Curl("PATCH", "/v1/settings/call",
                 R"({"dial_out_time":)" + std::to_string(seconds) + R"(,"max_call_time":1700})");
        ASSERT_EQ(204, patched.status) << patched.body;
    }
    bool ShowsDialOut(int seconds) {
        return Has(Curl("GET", "/v1/configuration", "").body,
                   R"("dial_out_time":)" + std::to_string(seconds) + ",");
    }
    std::string Stored(const std::string& name) {
        return ReadFile(root_.Root().Path() + "/storage0/" + name);
    }

    StorageFault fault_;
    PyFtpServer server_{"bk", "pw1"};
    std::string address_;
};

TEST_P(RestoreRoomIntercomTest, ARestoreWithoutRoomForEveryRecordWritesNothing) {
    const Room& room = GetParam();
    ASSERT_NO_FATAL_FAILURE(SetDialOut(41));
    const std::string made = Backup(room.readable);
    ASSERT_FALSE(made.empty());
    // Out of the way of the next backup, which may get the same name within the same second.
    const std::string saved = "saved-" + made;
    std::filesystem::rename(server_.Path(made), server_.Path(saved));
    ASSERT_NO_FATAL_FAILURE(SetDialOut(42));
    // A second backup writes what waits for the delayed stores (its file may have the first's
    // name, made within the same second).
    Backup(room.readable);
    const char* const records[] = {"ZorIntercomeV1.cfg", "TimeSettings.cfg", "NetworkSettings.cfg"};
    std::string before[3];
    for (int i = 0; i < 3; ++i) {
        before[i] = Stored(records[i]);
    }

    ASSERT_TRUE(fault_.Break());
    if (room.free > 0) {
        const std::string filler = root_.Root().Path() + "/storage0/filler";
        std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - room.free);
    }
    const auto asked = Clock::now();
    const Reply refused = Restore(saved);
    EXPECT_EQ(507, refused.status) << refused.body << intercom_.Log();
    EXPECT_TRUE(Has(refused.body, std::string("no room for the ") + room.record + " record"))
        << refused.body;
    EXPECT_LT(Clock::now() - asked, 10s);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(before[i], Stored(records[i])) << records[i];
    }
    EXPECT_TRUE(ShowsDialOut(42));

    // With room again the same restore is made.
    fault_.Mend();
    const Reply restored = Restore(saved);
    EXPECT_EQ(200, restored.status) << restored.body << intercom_.Log();
    EXPECT_TRUE(WaitUntil([&] { return ShowsDialOut(41); }, 60000));
}

INSTANTIATE_TEST_SUITE_P(Rooms, RestoreRoomIntercomTest,
                         ::testing::Values(Room{"PackedNone", false, 0, "Time"},
                                           Room{"PackedSmallOnly", false, 12288, "General"},
                                           Room{"ReadableNone", true, 0, "General"},
                                           Room{"ReadableSmallOnly", true, 12288, "General"}),
                         [](const ::testing::TestParamInfo<Room>& param) {
                             return std::string(param.param.name);
                         });

// A file that is no backup is refused as soon as it is read, not after the client's wait.
class UnusableRestoreIntercomTest : public IntercomQuentaTest {
protected:
    UnusableRestoreIntercomTest() : IntercomQuentaTest("uri", 60) {}
    void SetUp() override {
        setenv("PANEL_BACKUP_WAITS", ("25000," + std::to_string(kRestoreWaitMs)).c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd"));
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_BACKUP_WAITS");
    }
};

TEST_F(UnusableRestoreIntercomTest, ADocumentThatDoesNotParseIsRefusedAtOnce) {
    PyFtpServer server("bk", "pw1");
    ASSERT_TRUE(server.Running());
    const struct {
        const char* name;
        const char* text;
    } files[] = {
        {"broken.json", "{\"name\":"},
        {"other.json", R"({"something":"else"})"},
        {"text.json", "not a document at all"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ftp_test::WriteFile(server.Path(file.name), file.text);
        const auto asked = Clock::now();
        const Reply refused =
            Curl("POST", "/v1/settings/restore",
                 R"({"filename":")" + std::string(file.name) + R"(","address":"127.0.0.1:)" +
                     std::to_string(server.Port()) + R"(","user":"bk","password":"pw1"})");
        EXPECT_EQ(400, refused.status) << refused.body << intercom_.Log();
        EXPECT_EQ(R"({"error":{"message":"Wrong settings format, Parse model error","code":24}})",
                  refused.body);
        EXPECT_LT(Clock::now() - asked, 10s);
    }
}

}  // namespace
