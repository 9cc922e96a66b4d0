// Quenta beside the real intercom program while its storage cannot keep a settings change (a full
// disk, a storage mounted read-only or out of file entries, or a record whose write already
// fails): the change is refused with 507 and a body saying storage is full, the section stays as
// it was, and once the storage takes writes again the same request succeeds.
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>

#include "tests/api_program/IntercomQuentaFixture.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace intercom_quenta_test;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

const char kStorageFull[] =
    R"({"error":{"message":"Internal error, storage is full: the change was not stored, )"
    R"(nothing changed","code":8}})";

struct Change {
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    const char* shownAt;
    const char* shown;
};

void PrintTo(const Change& change, std::ostream* os) {
    *os << change.method << " " << change.path;
}

// One change of each record the intercom keeps settings in: the main record (call, SIP), the
// network record and the time record (its NTP pool, and the time zone through the document).
const Change kChanges[] = {
    {"Call", "PATCH", "/v1/settings/call", R"({"dial_out_time":47,"max_call_time":1700})",
     "/v1/configuration", R"("call":{"dial_out_time":47,"max_call_time":1700})"},
    {"Sip", "PATCH", "/v1/sip", R"({"reg_cycle_interval":120})", "/v1/sip",
     "RegCycleInterval=120\n"},
    {"MainNetwork", "PATCH", "/v1/main_network?MTU=1400", "", "/v1/main_network", "MTU=1400\n"},
    {"Ntp", "PATCH", "/v1/settings/ntp", R"({"address":"ntp.example.org"})", "/v1/configuration",
     R"("ntp_pool":"ntp.example.org")"},
    {"TimeZone", "PATCH", "/v1/configuration",
     R"({"time":{"day_start":7,"night_start":22,"timezone":"GMT+5",)"
     R"("ntp_pool":"pool.ntp.org","custom_datetime_enabled":false}})",
     "/v1/configuration", R"("timezone":"GMT+5")"},
};

class SettingsStoreFaultTest : public IntercomQuentaTest {
protected:
    explicit SettingsStoreFaultTest(StorageFaultKind kind)
        : IntercomQuentaTest("ssf", 60), fault_(kind, root_.Root().Path(), "2m") {}

    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        ASSERT_NO_FATAL_FAILURE(StartBroker());
        ASSERT_NO_FATAL_FAILURE(StartIntercom());
        ASSERT_NO_FATAL_FAILURE(StartQuenta("/v1/settings/osd", 30000));
        for (const char* path : {"/v1/configuration", "/v1/sip", "/v1/main_network"}) {
            ASSERT_TRUE(WaitUntil([&] { return Curl("GET", path, "").status == 200; }, 60000))
                << path << quenta_.Output();
        }
    }
    void TearDown() override {
        quenta_.Kill();
        IntercomQuentaTest::TearDown();
        unsetenv("PANEL_SHM_PREFIX");
    }

    bool Shows(const char* path, const std::string& text) {
        return Has(Curl("GET", path, "").body, text);
    }
    // The refusal: 507 with its body, the intercom's line, and nothing changed.
    void ExpectRefused(const Reply& reply, const char* shownAt, const std::string& shown) {
        EXPECT_EQ(507, reply.status) << reply.body << quenta_.Output() << intercom_.Log();
        EXPECT_EQ(kStorageFull, reply.body);
        EXPECT_TRUE(intercom_.WaitLog("storage full, change not stored", 1, 60000))
            << intercom_.Log();
        EXPECT_FALSE(Shows(shownAt, shown)) << Curl("GET", shownAt, "").body;
    }

    StorageFault fault_;
};

class FullDiskSettingsTest : public SettingsStoreFaultTest,
                             public ::testing::WithParamInterface<Change> {
protected:
    FullDiskSettingsTest() : SettingsStoreFaultTest(StorageFaultKind::kDiskFull) {}
};

TEST_P(FullDiskSettingsTest, AChangeWithoutRoomIsRefusedUntilThereIsRoom) {
    const Change& change = GetParam();
    ASSERT_FALSE(Shows(change.shownAt, change.shown));

    ASSERT_TRUE(fault_.Break());
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefused(Curl(change.method, change.path, change.body), change.shownAt, change.shown));

    fault_.Mend();
    const Reply done = Curl(change.method, change.path, change.body);
    EXPECT_EQ(204, done.status) << done.body << quenta_.Output() << intercom_.Log();
    EXPECT_TRUE(Shows(change.shownAt, change.shown)) << Curl("GET", change.shownAt, "").body;
}

INSTANTIATE_TEST_SUITE_P(Records, FullDiskSettingsTest, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& tested) {
                             return std::string(tested.param.name);
                         });

// A storage that cannot be written though it has free blocks: the change is refused on arrival,
// not taken and lost when the delayed store fails.
class UnwritableSettingsTest
    : public SettingsStoreFaultTest,
      public ::testing::WithParamInterface<std::tuple<StorageFaultKind, Change>> {
protected:
    UnwritableSettingsTest() : SettingsStoreFaultTest(std::get<0>(GetParam())) {}
};

TEST_P(UnwritableSettingsTest, AChangeTheStorageCannotWriteIsRefusedOnArrival) {
    const Change& change = std::get<1>(GetParam());
    ASSERT_FALSE(Shows(change.shownAt, change.shown));

    ASSERT_TRUE(fault_.Break());
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefused(Curl(change.method, change.path, change.body), change.shownAt, change.shown));

    fault_.Mend();
    const Reply done = Curl(change.method, change.path, change.body);
    EXPECT_EQ(204, done.status) << done.body << quenta_.Output() << intercom_.Log();
    EXPECT_TRUE(Shows(change.shownAt, change.shown)) << Curl("GET", change.shownAt, "").body;
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnwritableSettingsTest,
    ::testing::Combine(::testing::Values(StorageFaultKind::kReadOnly,
                                         StorageFaultKind::kNoFileEntries),
                       ::testing::ValuesIn(kChanges)),
    [](const ::testing::TestParamInfo<std::tuple<StorageFaultKind, Change>>& tested) {
        return std::string(storage_test::FaultName(std::get<0>(tested.param))) +
               std::get<1>(tested.param).name;
    });

class FullDiskOsdTest : public SettingsStoreFaultTest {
protected:
    FullDiskOsdTest() : SettingsStoreFaultTest(StorageFaultKind::kDiskFull) {}
};

// The section route whose body is the whole section, as read.
TEST_F(FullDiskOsdTest, AnOsdChangeWithoutRoomIsRefused) {
    const Reply osd = Curl("GET", "/v1/settings/osd", "");
    ASSERT_EQ(200, osd.status);
    const bool shown = Has(osd.body, R"("show_name":true)");
    const std::string flipped = WithValue(osd.body, "show_name", shown ? "false" : "true");
    const std::string after = shown ? R"("show_name":false)" : R"("show_name":true)";
    ASSERT_NE(osd.body, flipped);

    ASSERT_TRUE(fault_.Break());
    ASSERT_NO_FATAL_FAILURE(
        ExpectRefused(Curl("PATCH", "/v1/settings/osd", flipped), "/v1/settings/osd", after));
    // A change that changes nothing needs no room.
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/osd", osd.body).status);

    fault_.Mend();
    EXPECT_EQ(204, Curl("PATCH", "/v1/settings/osd", flipped).status) << quenta_.Output();
    EXPECT_TRUE(Shows("/v1/settings/osd", after));
}

// Room for the time record alone: a new time zone, whose file the system program writes beside
// it, is refused; a change of the record alone is taken.
TEST_F(FullDiskOsdTest, ANewTimeZoneNeedsRoomForItsFileToo) {
    const char kZone[] = R"({"time":{"day_start":7,"night_start":22,"timezone":"GMT+5",)"
                         R"("ntp_pool":"pool.ntp.org","custom_datetime_enabled":false}})";
    ASSERT_TRUE(fault_.Break());
    // One block given back.
    const std::string filler = fault_.RecordFolder() + "/filler";
    struct statvfs room {};
    ASSERT_EQ(0, statvfs(fault_.RecordFolder().c_str(), &room));
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - room.f_frsize);
    ASSERT_EQ(0, statvfs(fault_.RecordFolder().c_str(), &room));
    ASSERT_EQ(1u, room.f_bfree);

    ASSERT_NO_FATAL_FAILURE(ExpectRefused(Curl("PATCH", "/v1/configuration", kZone),
                                          "/v1/configuration", R"("timezone":"GMT+5")"));
    const Reply ntp = Curl("PATCH", "/v1/settings/ntp", R"({"address":"ntp.example.org"})");
    EXPECT_EQ(204, ntp.status) << ntp.body << intercom_.Log();
}

// A document whose time block is taken (room for the time record) and whose syslog block is then
// refused for room (none for the main record): the body names the block taken, and says nothing
// of nothing having changed.
TEST_F(FullDiskOsdTest, AnImportRefusedForRoomNamesTheBlocksItApplied) {
    const Reply exported = Curl("GET", "/v1/configuration", "");
    ASSERT_EQ(200, exported.status);
    const std::string syslogStart = R"("syslog":{"address":")";
    const size_t syslog = exported.body.find(syslogStart);
    ASSERT_NE(std::string::npos, syslog) << exported.body;
    std::string syslogBlock =
        exported.body.substr(syslog, exported.body.find('}', syslog) + 1 - syslog);
    syslogBlock.insert(syslogStart.size(), "10.9.9.9");
    const std::string document = R"({"time":{"day_start":7,"night_start":22,"timezone":"GMT+5",)"
                                 R"("ntp_pool":"pool.ntp.org","custom_datetime_enabled":false},)" +
                                 syslogBlock + "}";

    ASSERT_TRUE(fault_.Break());
    // Room for the time record and its zone file, not for the main record.
    const std::string filler = fault_.RecordFolder() + "/filler";
    struct statvfs room {};
    ASSERT_EQ(0, statvfs(fault_.RecordFolder().c_str(), &room));
    std::filesystem::resize_file(filler, std::filesystem::file_size(filler) - 2 * room.f_frsize);

    const Reply imported = Curl("PATCH", "/v1/configuration", document);
    EXPECT_EQ(507, imported.status) << imported.body << intercom_.Log();
    EXPECT_EQ(R"({"error":{"message":"Internal error, storage is full: the block was not )"
              R"(stored; applied: time","code":8}})",
              imported.body);
    EXPECT_TRUE(Shows("/v1/configuration", R"("timezone":"GMT+5")"));
    EXPECT_FALSE(Shows("/v1/configuration", "10.9.9.9"));
}

class FailingStoreTest : public SettingsStoreFaultTest {
protected:
    FailingStoreTest() : SettingsStoreFaultTest(StorageFaultKind::kFolderTaken) {}
};

// Room enough, and the record's write fails all the same: once it has failed, the next change is
// refused rather than held in memory only, and taken again as soon as a write succeeds.
TEST_F(FailingStoreTest, AChangeToARecordWhoseStoreFailsIsRefused) {
    ASSERT_EQ(
        204,
        Curl("PATCH", "/v1/settings/call", R"({"dial_out_time":41,"max_call_time":1700})").status);
    ASSERT_TRUE(fault_.Break());
    ASSERT_TRUE(intercom_.WaitLog("[E] SettingsStorage::Store failed", 1, 60000))
        << intercom_.Log();

    ASSERT_NO_FATAL_FAILURE(ExpectRefused(
        Curl("PATCH", "/v1/settings/call", R"({"dial_out_time":42,"max_call_time":1700})"),
        "/v1/configuration", R"("dial_out_time":42)"));
    EXPECT_TRUE(Shows("/v1/configuration", R"("dial_out_time":41)"));

    fault_.Mend();
    const Reply done =
        Curl("PATCH", "/v1/settings/call", R"({"dial_out_time":42,"max_call_time":1700})");
    EXPECT_EQ(204, done.status) << done.body << intercom_.Log();
    EXPECT_TRUE(Shows("/v1/configuration", R"("dial_out_time":42)"));
}

}  // namespace
