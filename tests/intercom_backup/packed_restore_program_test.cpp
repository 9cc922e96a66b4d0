// Packed backups restored over the broker into the running intercom program: a record the
// panel cannot load (a newer layout, cut short, damaged) is refused before anything is written,
// naming what, with no reboot and the record in use as it was; one of an older layout is
// converted and taken, its files written as the stores write them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shared/settings/CommonSettingsModel.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/MainSettingsRecord.h"
#include "storage/SettingsStorage.h"
#include "tests/intercom_backup/PackedBackupEdits.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using namespace packed_backup_test;

// Drives a running program through its broker topics and judges it by what it answers, what it
// logs and which files it leaves under the device root. The fixture starts the broker, then a
// subscriber, then the program. A test takes a packed backup with Backup, then either alters it
// and sends it with Restore, or changes the stored files and starts the program again. Log lines
// and payloads pile up, so a count or an index is taken before an action and the wait is for
// something beyond it.
constexpr char kGet[] = "device/backup/get";
constexpr char kNotify[] = "device/backup/notify";
constexpr char kRebootLine[] = "[C] Device was rebooted by system, reason 'backup':8";
constexpr char kStoreError[] = "[E] RestoreConfiguration::StoreSettings error";
constexpr char kApplied[] = "[N] The configuration was applied successfully";
constexpr char kKept[] = "[E] Restore:: General settings are not valid, the current ones are kept";
constexpr char kNetworkKept[] =
    "[E] Restore:: Network settings are not valid, the current ones are kept";
// Every record a packed restore writes.
constexpr const char* kRecords[] = {"/storage0/ZorIntercomeV1.cfg",
                                    "/storage0/TimeSettings.cfg",
                                    "/storage0/NetworkSettings.cfg",
                                    "/storage0/RouteStorage.dat",
                                    "/storage0/VLanStorage.dat",
                                    "/storage0/CallersAliasesV1.dat",
                                    "/storage0/CallersAliasesSettingsV1.dat",
                                    "/storage0/ApartmentsRangesV1.dat"};
constexpr char kParseError[] = "[E] BackupRestoreFromWeb:: Parse model error";
constexpr char kTryParse[] = "[E] JsonObject::TryParse";
constexpr char kPackedBackup[] =
    R"({"name":"QX-5050","callerAliases":false,"gateAliases":false,"decryptFileConfig":false,)"
    R"("whichIsInterface":10,"whoIsUser":"admin"})";
constexpr uint32_t kCurrent = SettingsStorage::kVersion;
// The second test takes a record down to this layout and back up again, so MainSettingsMigrations
// needs steps in both directions between it and kCurrent.
constexpr uint32_t kOlder = 0x10241204;

class PackedRestoreProgramTest : public ::testing::Test {
protected:
    // The order matters: the subscriber needs the broker's port, and it has to listen before the
    // program starts, because StartProgram counts the answers it hears. A fatal failure in here,
    // also one inside StartProgram, keeps GoogleTest from running the test body.
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        heard_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                  std::vector<std::string>{kGet, kNotify});
        ASSERT_TRUE(heard_->Start());
        StartProgram();
    }

    void StartProgram() {
        program_.Start();
        // Once a refused request is answered, the backup service has subscribed.
        const size_t before = heard_->Payloads(kNotify).size();
        // The request is sent again and again because a broker drops a message nobody has
        // subscribed to yet. Each try waits a short while for one more answer than before the
        // start; the outer limit bounds all tries together.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // An empty object is enough, since a refusal is an answer too. Late refusals of
                // repeated requests do no harm to Backup, which counts on the other topic.
                broker_.Publish("device/backup/request", "{}");
                return WaitUntil([&] { return heard_->Payloads(kNotify).size() > before; }, 1000);
            },
            60000))
            << program_.Log();
    }

    // The program's next packed backup; empty when none came.
    std::string Backup() {
        // The count taken before the request is also the index of the first payload to come after
        // it: with two backups heard so far, the new one is payload 2.
        const size_t before = heard_->Payloads(kGet).size();
        if (!broker_.Publish("device/backup/request", kPackedBackup) ||
            !WaitUntil([&] { return heard_->Payloads(kGet).size() > before; }, 60000)) {
            // A request that could not be sent and an answer that never came look the same to the
            // caller, which checks for an empty text and prints the log.
            return "";
        }
        return heard_->Payloads(kGet)[before];
    }

    // A document is larger than a command-line argument may be: mosquitto_pub reads it from a
    // file.
    ::testing::AssertionResult Restore(const std::string& document, const std::string& fileName) {
        // The name goes into a path and, without escaping, into the JSON text, so it must hold no
        // slash, quote or backslash. The case names keep to letters and hyphens.
        const std::string file = root_.Root().Path() + "/" + fileName + ".json";
        // The document is inserted as it is, as the value of "data", so a damaged document can be
        // sent too. The stream is a temporary: it is closed at the end of this statement, before
        // mosquitto_pub opens the file.
        std::ofstream(file) << R"({"name":"QX-5050","data":)" << document
                            << R"(,"isIgnoreNetworkSettings":false,"whichIsInterface":10,)"
                            << R"("whoIsUser":"admin","fileName":")" << fileName << "\"}";
        ProgramUnderTest publish;
        publish.StartCommand(
            file + ".log", {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                            std::to_string(broker_.Port()), "-t", "device/backup/set", "-f", file});
        if (!WaitUntil([&] { return !publish.Running(); }, 60000)) {
            return ::testing::AssertionFailure() << "mosquitto_pub did not finish";
        }
        // Success means only that mosquitto_pub has ended. Whether the program took or refused the
        // document has to be read from its log, which the callers wait for.
        return ::testing::AssertionSuccess();
    }

    std::string Path(const std::string& devicePath) const {
        // Device paths start with a slash, so joining is enough: "/storage0/TimeSettings.cfg"
        // lands below the root directory of this test.
        return root_.Root().Path() + devicePath;
    }
    std::string Stored(const std::string& devicePath) const { return ReadFile(Path(devicePath)); }
    void Write(const std::string& devicePath, const std::string& bytes) const {
        // Truncation matters when a shorter record replaces a longer one: without it, a record cut
        // to 4000 bytes would keep the old tail. The file is closed when the statement ends.
        std::ofstream(Path(devicePath), std::ios::binary | std::ios::trunc) << bytes;
    }
    bool Exists(const std::string& devicePath) const {
        struct stat st {};
        return stat(Path(devicePath).c_str(), &st) == 0;
    }
    unsigned Mode(const std::string& devicePath) const {
        struct stat st {};
        // Only the permission bits are kept, without the file type. A missing file gives 0, so a
        // comparison with 0600 fails for it as well.
        return stat(Path(devicePath).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }

    DeviceRoot root_;
    TestBroker broker_;
    // Members are built in the order they are declared and destroyed in reverse. The root and the
    // broker therefore exist before the program that is handed them, and outlive it.
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> heard_;
};

TEST_F(PackedRestoreProgramTest, ARecordThePanelCannotLoadIsRefusedWithNothingChanged) {
    const std::string backup = Backup();
    ASSERT_FALSE(backup.empty()) << program_.Log();
    const std::string file = MainFile(backup);
    const std::string body = Body(file);
    // The expected lines below spell this size out as 19120, so a change of the record size has to
    // be carried into them.
    ASSERT_EQ(body.size(), SettingsStorage::kRecordSize);
    // One body byte changed after the header was written.
    std::string damaged = StoredFile(kCurrent, body);
    // The file starts with a 16-byte header, so index 116 is byte 100 of the body. XOR with a
    // value other than zero changes the byte whatever it held, and the checksum in the header
    // stays that of the old body.
    damaged[116] = static_cast<char>(damaged[116] ^ 0x5a);
    std::string wrongSign = backup;
    const size_t signAt = wrongSign.find("\"sign\":");
    ASSERT_NE(signAt, std::string::npos);
    // The search text "sign": is 7 characters long, so the digit lands directly in front of the
    // value and the rest of the document stays as it was.
    wrongSign.insert(signAt + 7, "1");

    // The other records: cut short, or of a layout this program does not know.
    const std::string network = FileOf(backup, "networkSettings");
    // 116 is the 16-byte header and 100 bytes of body. Requiring more makes the 100-byte record of
    // the "network-short" case a real cut.
    ASSERT_GT(network.size(), 116u);
    const std::string networkBody = Body(network);
    std::string routes = FileOf(backup, "routeStorage");
    if (routes.empty()) {
        // A backup may come without a route record. An empty list in layout 7, the one the
        // expected line calls known, then stands in, so the route cases always have a file to
        // alter. The VLAN list below is treated the same way with layout 6.
        routes = StoredFile(7, "[]");
    }
    std::string vlans = FileOf(backup, "vlanStorage");
    if (vlans.empty()) {
        vlans = StoredFile(6, "[]");
    }
    // The cut takes bytes off the end of the finished file and leaves the header alone, so the two
    // lengths in the message differ by what was cut: 8 here, 1 for the routes and 4 for the time
    // record.
    const std::string cutNetwork = "record of " + std::to_string(networkBody.size() - 8) +
                                   " bytes, its header says " + std::to_string(networkBody.size());
    const std::string cutRoutes = "record of " + std::to_string(Body(routes).size() - 1) +
                                  " bytes, its header says " + std::to_string(Body(routes).size());
    // Here the header is written for the 100 bytes and agrees with them. What gives the record
    // away is the size its layout has, so the line names the layout instead of the header.
    const std::string shortNetwork =
        "record of 100 bytes, layout 30240416 has " + std::to_string(networkBody.size());
    const std::string time = FileOf(backup, "timeSettings");
    // 16 bytes of header and the 4 bytes cut later: with more than 20, some of the body is still
    // left after the cut.
    ASSERT_GT(time.size(), 20u);
    const std::string cutTime = "record of " + std::to_string(Body(time).size() - 4) +
                                " bytes, its header says " + std::to_string(Body(time).size());
    // Item records: one body byte changed after the header was written, a layout this program
    // does not know, and an item cut short (one byte of the current layout).
    auto damagedItems = [](uint32_t version) {
        std::string items = StoredFile(version, "\x01\x02\x03\x04");
        // Index 17 is the second byte of the body, behind the 16-byte header: 0x02 becomes 0x58
        // while the checksum was made for 0x02.
        items[17] = static_cast<char>(items[17] ^ 0x5a);
        return items;
    };
    const char* const aliasesKept =
        "[E] Restore:: Caller alias settings are not valid, the current ones are kept";
    const char* const rangesKept =
        "[E] Restore:: Apartment range settings are not valid, the current ones are kept";

    // The name serves as the trace and as the name of the file sent. The line is a std::string
    // because some of the expected texts are put together from sizes read out of the backup.
    struct Case {
        const char* name;
        std::string document;
        std::string line;  // why it was refused
        const char* kept;  // the line that follows it; null when the document was not read
    };
    // Each document is the same good backup with one part altered, so the line can only come from
    // that part. Cutting the main file to 4000 bytes leaves 4000 - 16 = 3984 bytes of record, the
    // number in the first two length messages.
    const Case cases[] = {
        // A panel with newer firmware wrote it.
        {"newer", WithMainFile(backup, 0x10990101, StoredFile(0x10990101, body)),
         "[E] Restore:: General settings. Section:settings, field:settingsVersion, layout "
         "10990101 is not known",
         kKept},
        {"cut", WithMainFile(backup, kCurrent, file.substr(0, 4000)),
         "[E] Restore:: General settings. Section:settings, field:settings, record of 3984 bytes, "
         "its header says 19120",
         kKept},
        // Cut, with a header that says so.
        {"short", WithMainFile(backup, kCurrent, StoredFile(kCurrent, body.substr(0, 3984))),
         "[E] Restore:: General settings. Section:settings, field:settings, record of 3984 bytes, "
         "layout 10250214 has 19120",
         kKept},
        {"damaged", WithMainFile(backup, kCurrent, damaged),
         "[E] Restore:: General settings. Section:settings, field:settings, record checksum does "
         "not match",
         kKept},
        {"sign", wrongSign, kParseError, nullptr},
        {"network-newer", WithFile(backup, "networkSettings", StoredFile(0x30990101, networkBody)),
         "[E] Restore:: Network settings. Section:networkSettings, field:networkSettings, layout "
         "30990101 is not known to 30240416",
         kNetworkKept},
        {"network-cut", WithFile(backup, "networkSettings", network.substr(0, network.size() - 8)),
         "[E] Restore:: Network settings. Section:networkSettings, field:networkSettings, " +
             cutNetwork,
         kNetworkKept},
        {"network-short",
         WithFile(backup, "networkSettings", StoredFile(0x30240416, networkBody.substr(0, 100))),
         "[E] Restore:: Network settings. Section:networkSettings, field:networkSettings, " +
             shortNetwork,
         kNetworkKept},
        {"routes-newer", WithFile(backup, "routeStorage", StoredFile(8, Body(routes))),
         "[E] Restore:: Route settings. Section:routeStorage, field:routeStorage, layout 00000008 "
         "is not known to 00000007",
         "[E] Restore:: Route settings are not valid, the current ones are kept"},
        {"routes-cut", WithFile(backup, "routeStorage", routes.substr(0, routes.size() - 1)),
         "[E] Restore:: Route settings. Section:routeStorage, field:routeStorage, " + cutRoutes,
         "[E] Restore:: Route settings are not valid, the current ones are kept"},
        {"vlans-newer", WithFile(backup, "vlanStorage", StoredFile(7, Body(vlans))),
         "[E] Restore:: VLAN settings. Section:vlanStorage, field:vlanStorage, layout 00000007 "
         "is not known to 00000006",
         "[E] Restore:: VLAN settings are not valid, the current ones are kept"},
        {"time-newer", WithFile(backup, "timeSettings", StoredFile(0x99, Body(time))),
         "[E] Restore:: Time settings. Section:timeSettings, field:timeSettings, layout 00000099 "
         "is not known",
         "[E] Restore:: Time settings are not valid, the current ones are kept"},
        {"time-cut", WithFile(backup, "timeSettings", time.substr(0, time.size() - 4)),
         "[E] Restore:: Time settings. Section:timeSettings, field:timeSettings, " + cutTime,
         "[E] Restore:: Time settings are not valid, the current ones are kept"},
        {"aliases-damaged", WithFile(backup, "callersAliases", damagedItems(0x20241028)),
         "[E] Restore:: Caller alias settings. Section:callersAliases, field:callersAliases, "
         "record checksum does not match",
         aliasesKept},
        {"aliases-newer", WithFile(backup, "callersAliases", StoredFile(0x20991231, "\x01")),
         "[E] Restore:: Caller alias settings. Section:callersAliases, field:callersAliases, "
         "layout 20991231 is not known",
         aliasesKept},
        {"aliases-cut", WithFile(backup, "callersAliases", StoredFile(0x20241028, "\x01")),
         "[E] Restore:: Caller alias settings. Section:callersAliases, field:callersAliases, "
         "item at byte 0 of 1 does not fit, layout 20241028",
         aliasesKept},
        {"ranges-damaged", WithFile(backup, "apartmentsRanges", damagedItems(0xA0221028)),
         "[E] Restore:: Apartment range settings. Section:apartmentsRanges, "
         "field:apartmentsRanges, record checksum does not match",
         rangesKept},
        {"ranges-newer", WithFile(backup, "apartmentsRanges", StoredFile(0xA0991231, "\x01")),
         "[E] Restore:: Apartment range settings. Section:apartmentsRanges, "
         "field:apartmentsRanges, layout A0991231 is not known",
         rangesKept},
        {"ranges-cut", WithFile(backup, "apartmentsRanges", StoredFile(0xA0221028, "\x01")),
         "[E] Restore:: Apartment range settings. Section:apartmentsRanges, "
         "field:apartmentsRanges, item at byte 0 of 1 does not fit, layout A0221028",
         rangesKept},
    };
    const std::string stored = Stored("/storage0/ZorIntercomeV1.cfg");
    // The starting point has to hold first: the backup carries the same body as the file on disk.
    // Otherwise comparing later backups with the stored file would prove nothing.
    ASSERT_EQ(Body(stored), body);
    std::vector<std::string> records;
    // All the records are remembered, not just the one a case alters, because a refusal of one
    // part must leave the others unwritten too.
    for (const char* path : kRecords) {
        records.push_back(Stored(path));
    }
    // The start may already have logged migrations of its own, so the check at the end is against
    // this count and not against zero.
    const int migrations = CountOf(program_.Log(), "Successfully migrated 'ZorIntercomeV1.cfg'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.document.empty());
        // Several cases share a closing line; the four refused main records all end with kKept.
        // Counting before the restore keeps a case from being satisfied by the line of an earlier
        // one.
        const int refusals = CountOf(program_.Log(), c.line);
        const int kept = c.kept != nullptr ? CountOf(program_.Log(), c.kept) : 0;
        ASSERT_TRUE(Restore(c.document, c.name));
        ASSERT_TRUE(program_.WaitLog(c.line, refusals + 1)) << program_.Log();
        if (c.kept != nullptr) {
            ASSERT_TRUE(program_.WaitLog(c.kept, kept + 1)) << program_.Log();
            ASSERT_TRUE(program_.WaitLog(kStoreError, CountOf(program_.Log(), kStoreError)));
        }
        // The next backup is answered after the restore ended: the record in use is the one the
        // panel had, and nothing was put aside for defaults.
        const std::string next = Backup();
        ASSERT_FALSE(next.empty()) << program_.Log();
        EXPECT_EQ(MainFile(next), stored);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(Stored(kRecords[i]), records[i]) << kRecords[i];
        }
        EXPECT_FALSE(Exists("/storage0/ZorIntercomeV1.cfg.bad"));
        EXPECT_FALSE(Exists("/storage0/ZorIntercomeV1.cfg.restoring"));
    }
    // Checked once after the loop, since these lines must not appear for any of the cases. The
    // last backup has been answered by then, so the last restore is covered as well.
    EXPECT_EQ(CountOf(program_.Log(), kApplied), 0) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kRebootLine), 0) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "Successfully migrated 'ZorIntercomeV1.cfg'"), migrations)
        << program_.Log();
    EXPECT_TRUE(program_.Running());
}

// A record of an older layout is converted and taken; the files the restore wrote are the
// owner's only, a document that is whole logs no parse errors on the way, and later changes are
// told against the restored values.
TEST_F(PackedRestoreProgramTest, AnOlderLayoutIsTakenAndItsFilesAreWrittenPrivate) {
    const std::string backup = Backup();
    ASSERT_FALSE(backup.empty()) << program_.Log();
    std::string body = Body(MainFile(backup));
    // The memcpy calls below copy a whole MainSettingsRecord in and out of the body, so the sizes
    // must match exactly.
    ASSERT_EQ(body.size(), sizeof(MainSettingsRecord));
    // A number the older program took that a range since narrowed refuses.
    MainSettingsRecord record;
    memcpy(&record, body.data(), sizeof record);
    record.face_detection.maxDimension = 800;
    // One taken up to 100 before: its line names the section as the other lines of the record do.
    record.face_detection.threshold = 98;
    // The changed record goes back into the body before the conversion, so that the older layout
    // carries 800 and 98 as well.
    memcpy(body.data(), &record, sizeof record);
    std::string older(GetMigrationSize(kOlder, MainSettingsMigrations), '\0');
    // The step down runs in the test's own process, with the table the stores use, and yields a
    // body of the older layout without a stored sample.
    ASSERT_EQ(
        MigrateInMemory(kCurrent, static_cast<uint32_t>(body.size()), body.data(), kOlder,
                        older.data(), static_cast<uint32_t>(older.size()), MainSettingsMigrations),
        kMigrationConverted);
    std::string expected(body.size(), '\0');
    // The way back up is tried here before the program has to do it, so a failing step shows as
    // such and not as a refused restore.
    ASSERT_EQ(MigrateInMemory(kOlder, static_cast<uint32_t>(older.size()), older.data(), kCurrent,
                              expected.data(), static_cast<uint32_t>(expected.size()),
                              MainSettingsMigrations),
              kMigrationConverted);
    // The older layout is given both to the document and to the header of the file inside it.
    const std::string document = WithMainFile(backup, kOlder, StoredFile(kOlder, older));
    ASSERT_FALSE(document.empty());

    const int parseErrors = CountOf(program_.Log(), kTryParse);
    ASSERT_TRUE(Restore(document, "older"));
    ASSERT_TRUE(program_.WaitLog(kApplied)) << program_.Log();
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kTryParse), parseErrors) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kStoreError), 0) << program_.Log();
    // Adjacent literals join, so these are two lines and not four. Each value goes to the nearest
    // end of its range: 800 to 640 and 98 to 95.
    for (const char* line : {"[W] Restore:: Section:facedetection, field:maxDimension, "
                             "800 is outside 0..640, brought to 640",
                             "[W] Restore:: Section:facedetection, field:threshold, "
                             "98 is outside 0..95, brought to 95"}) {
        EXPECT_EQ(CountOf(program_.Log(), line), 1) << line << program_.Log();
    }
    // A packed record names the section "facedetection". The spelling with an underscore must not
    // turn up, or the lines for one record would name the same section in two ways.
    EXPECT_EQ(CountOf(program_.Log(), "Section:face_detection"), 0) << program_.Log();
    const std::string stored = Stored("/storage0/ZorIntercomeV1.cfg");
    // Only four header bytes are compared, so a record with an empty body is enough to get the
    // ones expected for the current layout.
    EXPECT_EQ(stored.substr(4, 4), StoredFile(kCurrent, "").substr(4, 4));
    ASSERT_EQ(Body(stored).size(), sizeof record);
    // The copy is taken from a temporary string, which lives until the end of this statement.
    // Reading the file back shows that the corrected values were stored, not just logged.
    memcpy(&record, Body(stored).data(), sizeof record);
    EXPECT_EQ(record.face_detection.maxDimension, 640);
    EXPECT_EQ(record.face_detection.threshold, 95);
    // The copy kept aside goes once the restore has ended, after its reboot line.
    EXPECT_TRUE(WaitUntil([&] { return !Exists("/storage0/ZorIntercomeV1.cfg.restoring"); }));
    EXPECT_FALSE(Exists("/storage0/ZorIntercomeV1.cfg.bad"));
    for (const char* path : {"/storage0/ZorIntercomeV1.cfg", "/storage0/TimeSettings.cfg",
                             "/storage0/NetworkSettings.cfg"}) {
        // Owner read and write, nothing for group and others.
        EXPECT_EQ(Mode(path), 0600u) << path;
    }

    // The next change is told against the restored values, not against nothing.
    auto* common = new CommonSettingsModel(nullptr);
    common->ringingDurationMaxSecs->value = 120;
    common->callDurationMaxSecs->value = 120;
    common->backlightPeriodSecs->value = 30;
    common->logBufSize->value = 1024;
    ASSERT_TRUE(broker_.Publish("settings/common/set", Envelope("admin", 1, common)));
    // The old value of 15 comes from the restored record; this line would differ if the program
    // had lost track of what it had restored.
    EXPECT_TRUE(
        program_.WaitLog("[I] Common, field: backlightPeriodSecs, old value:15, new value:30"))
        << program_.Log();
}

// A restore keeps the record in use as "<name>.restoring" until the restored one has loaded; a
// start that finds it there (the restore's reboot came first, or the program stopped in the
// middle) loads the restored record when it can and removes the copy, else goes back to the copy,
// never to factory values.
TEST_F(PackedRestoreProgramTest, AStartAfterARestoreLoadsTheRecordItCanUseAndNeverTheDefaults) {
    constexpr char kRecord[] = "/storage0/ZorIntercomeV1.cfg";
    constexpr char kCopy[] = "/storage0/ZorIntercomeV1.cfg.restoring";
    const std::string backup = Backup();
    ASSERT_FALSE(backup.empty()) << program_.Log();
    const std::string stored = Stored(kRecord);
    // Backup and file must agree at the outset, because stored is what every case below has to end
    // with, on disk and in the next backup.
    ASSERT_EQ(MainFile(backup), stored);
    std::string damaged = stored;
    damaged[116] = static_cast<char>(damaged[116] ^ 0x5a);
    struct Case {
        const char* name;
        std::string restored;  // under the record's name at the start
        std::string copy;      // kept by the restore
        const char* line;
    };
    // In the first two cases only the copy is usable, in the third only the record is. The damaged
    // copy there makes sure that going back to it by mistake would be noticed.
    const Case cases[] = {
        {"damaged", damaged, stored,
         "[E] DataMigrations. stored 'ZorIntercomeV1.cfg' cannot be used, "
         "'ZorIntercomeV1.cfg.restoring' is back"},
        {"cut", stored.substr(0, 4000), stored,
         "[E] DataMigrations. stored 'ZorIntercomeV1.cfg' cannot be used, "
         "'ZorIntercomeV1.cfg.restoring' is back"},
        {"loads", stored, damaged,
         "[I] DataMigrations. 'ZorIntercomeV1.cfg' loaded, 'ZorIntercomeV1.cfg.restoring' "
         "removed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program is stopped before the files are changed, so it cannot write over them, and
        // the next start finds exactly this pair.
        program_.Stop();
        Write(kRecord, c.restored);
        Write(kCopy, c.copy);
        // A failed ASSERT inside StartProgram only leaves StartProgram. The wrapper makes it end
        // the test too, instead of going on with a program that does not answer.
        ASSERT_NO_FATAL_FAILURE(StartProgram());
        EXPECT_TRUE(program_.WaitLog(c.line)) << program_.Log();
        const std::string next = Backup();
        ASSERT_FALSE(next.empty()) << program_.Log();
        // Whichever file was used, the result is the same: the good record is in use and on disk,
        // and the copy is gone, so the next case starts clean.
        EXPECT_EQ(MainFile(next), stored);
        EXPECT_EQ(Stored(kRecord), stored);
        EXPECT_FALSE(Exists(kCopy));
        // The headers of the files written here name the current layout, so a migration from
        // layout zero would mean that the record came from neither of them.
        EXPECT_EQ(
            CountOf(program_.Log(), "Successfully migrated 'ZorIntercomeV1.cfg' from v00000000"), 0)
            << program_.Log();
    }
    // A record that cannot be used is put aside, not deleted, and a second one gets a numbered
    // name instead of replacing the first. The two names follow the order of the cases: the
    // damaged record first, then the one cut to 4000 bytes.
    EXPECT_EQ(Stored("/storage0/ZorIntercomeV1.cfg.bad"), damaged);
    EXPECT_EQ(Stored("/storage0/ZorIntercomeV1.cfg.bad.1"), stored.substr(0, 4000));
}

}  // namespace
