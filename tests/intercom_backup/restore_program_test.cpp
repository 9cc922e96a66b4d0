// Readable backups of the running intercom program restored over the broker: a changed document
// comes back whole after the reboot, documents of older layouts are migrated and taken, and those
// of layouts without a model (or of none) are refused with nothing stored changed.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"
#include "storage/NetworkSettingsRecord.h"
#include "storage/NetworkSettingsStorage.h"
#include "storage/TimeSettingsRecord.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/shared_versions/CurrentLayout.h"
#include "tests/shared_versions/OlderLayouts.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/TestBroker.h"

namespace {

using namespace settings_test;
using older_layouts::Hex;
using older_layouts::Text;
using rapidjson::Pointer;

constexpr char kGet[] = "device/backup/get";
constexpr char kNotify[] = "device/backup/notify";
constexpr char kRebootLine[] = "[C] Device was rebooted by system, reason 'backup':8";
constexpr char kSettingsChanged[] = "[I] Restore:: General settings changed";
constexpr char kRefused[] = "[E] BackupRestoreFromWeb:: Parse model error";
constexpr char kStoreError[] = "[E] RestoreConfiguration::StoreSettings error";
constexpr char kReadableBackup[] =
    R"({"name":"QX-5050","callerAliases":false,"gateAliases":true,"decryptFileConfig":true,)"
    R"("whichIsInterface":10,"whoIsUser":"admin"})";
constexpr uint32_t kCurrentLayout = SettingsModelV10250214::kLayout;

std::string RestoreRequest(const std::string& document, const std::string& fileName) {
    return R"({"name":"QX-5050","data":)" + document +
           R"(,"isIgnoreNetworkSettings":false,"whichIsInterface":10,"whoIsUser":"admin",)"
           R"("fileName":")" +
           fileName + "\"}";
}

rapidjson::Document Parse(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

// JSON pointers of the values in which two documents differ, those only one holds included.
std::vector<std::string> Differing(const rapidjson::Value& a, const rapidjson::Value& b) {
    std::vector<std::string> leaves;
    older_layouts::Leaves(a, "", leaves);
    older_layouts::Leaves(b, "", leaves);
    std::set<std::string> seen;
    std::vector<std::string> differing;
    for (const std::string& leaf : leaves) {
        if (!seen.insert(leaf).second) {
            continue;
        }
        const rapidjson::Value* x = Pointer(leaf.c_str()).Get(a);
        const rapidjson::Value* y = Pointer(leaf.c_str()).Get(b);
        if (x == nullptr || y == nullptr || *x != *y) {
            differing.push_back(leaf + " " + (x ? Text(*x) : "-") + " / " + (y ? Text(*y) : "-"));
        }
    }
    return differing;
}

// The settings of a panel of an older layout holding what the current settings hold: taken down
// to that layout by the migration steps and read by that layout's model. Empty when a step fails.
std::string OlderSettings(const rapidjson::Value& current, uint32_t version) {
    const older_layouts::Layout& layout = older_layouts::LayoutByVersion(version);
    auto model = current_layout::Created();
    if (layout.version != version || !model->FromJsonString(Text(current).c_str(), -1)) {
        return "";
    }
    std::vector<uint8_t> record(SettingsModelV10250214::kRecordSize, 0);
    older_layouts::Record lower(layout.size, 0);
    if (!model->CloneTo(record.data()) ||
        MigrateInMemory(kCurrentLayout, static_cast<uint32_t>(record.size()), record.data(),
                        version, lower.data(), static_cast<uint32_t>(lower.size()),
                        MainSettingsMigrations) != kMigrationConverted) {
        return "";
    }
    return JsonText(*older_layouts::Built(layout, lower));
}

class RestoreProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(broker_.Start());
        backups_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                    std::vector<std::string>{kGet, kNotify});
        ASSERT_TRUE(backups_->Start());
        StartProgram();
    }

    void StartProgram() {
        program_.Start();
        // Once a refused request is answered, the backup service has subscribed.
        const size_t before = On(kNotify).size();
        ASSERT_TRUE(WaitUntil(
            [&] {
                broker_.Publish("device/backup/request", "{}");
                return WaitUntil([&] { return On(kNotify).size() > before; }, 1000);
            },
            60000))
            << program_.Log();
    }

    std::vector<std::string> On(const std::string& topic) const {
        return backups_->Payloads(topic);
    }

    // The program's next readable backup, parsed; null when none came.
    rapidjson::Document Backup() {
        const size_t before = On(kGet).size();
        rapidjson::Document doc;
        if (broker_.Publish("device/backup/request", kReadableBackup) &&
            WaitUntil([&] { return On(kGet).size() > before; }, 60000)) {
            doc.Parse(On(kGet)[before].c_str());
        }
        return doc;
    }

    // A document is larger than a command-line argument may be: mosquitto_pub reads it from a
    // file.
    ::testing::AssertionResult Restore(const rapidjson::Value& document,
                                       const std::string& fileName) {
        const std::string file = root_.Root().Path() + "/" + fileName + ".json";
        std::ofstream(file) << RestoreRequest(Text(document), fileName);
        ProgramUnderTest publish;
        publish.StartCommand(
            file + ".log", {"/usr/bin/mosquitto_pub", "-h", "127.0.0.1", "-p",
                            std::to_string(broker_.Port()), "-t", "device/backup/set", "-f", file});
        if (!WaitUntil([&] { return !publish.Running(); }, 60000)) {
            return ::testing::AssertionFailure() << "mosquitto_pub did not finish";
        }
        return ::testing::AssertionSuccess();
    }

    std::string Stored(const char* devicePath) const {
        return ReadFile(root_.Root().Path() + devicePath);
    }

    DeviceRoot root_;
    TestBroker broker_;
    IntercomProgram program_{root_, broker_};
    std::unique_ptr<TestSubscriber> backups_;
};

TEST_F(RestoreProgramTest, ChangedSettingsComeBackWholeAfterTheReboot) {
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    ASSERT_EQ(doc["settingsVersion"].GetUint(), kCurrentLayout);
    rapidjson::Document original;
    original.CopyFrom(doc["settings"], original.GetAllocator());

    rapidjson::Value& settings = doc["settings"];
    auto& allocator = doc.GetAllocator();
    Pointer("/settings/common/conciergeNumber").Set(doc, "7301");
    Pointer("/settings/common/internalDtmfEnabled")
        .Set(doc, !Pointer("/common/internalDtmfEnabled").Get(original)->GetBool());
    Pointer("/settings/face_detection/minDimension").Set(doc, 96);
    Pointer("/settings/face_detection/maxDimension").Set(doc, 512);
    // 1 January to 31 December 2025, 08:30 to 19:00.
    Pointer("/settings/free_passage_mode/selectDate").Set(doc, true);
    Pointer("/settings/free_passage_mode/startDate").Set(doc, 1735689600u);
    Pointer("/settings/free_passage_mode/endDate").Set(doc, 1767139200u);
    Pointer("/settings/free_passage_mode/selectTime").Set(doc, true);
    Pointer("/settings/free_passage_mode/startTime").Set(doc, 30600u);
    Pointer("/settings/free_passage_mode/endTime").Set(doc, 68400u);
    Pointer("/settings/app_audio/sipMic").Set(doc, 9);
    Pointer("/settings/app_audio/ukdVolume").Set(doc, 7);
    Pointer("/settings/app_audio/ukdEchoCompensation").Set(doc, 40);
    Pointer("/settings/ble_settings/distance/enable").Set(doc, true);
    Pointer("/settings/ble_settings/distance/triggered_rssi").Set(doc, -70);
    // The first two channels trade their streams; the list is sent from the third to the first,
    // and each channel is taken by its id.
    rapidjson::Value& channels = *Pointer("/video/channels").Get(settings);
    ASSERT_EQ(channels.Size(), 3u);
    for (const char* key : {"size", "fps", "bitrate", "profile"}) {
        std::swap(channels[0][key], channels[1][key]);
    }
    rapidjson::Document expected;
    expected.CopyFrom(settings, expected.GetAllocator());
    rapidjson::Value reversed(rapidjson::kArrayType);
    for (int i = 2; i >= 0; --i) {
        reversed.PushBack(rapidjson::Value(channels[i], allocator), allocator);
    }
    channels = reversed;
    // Every change is one.
    for (const char* pointer :
         {"/common/conciergeNumber", "/common/internalDtmfEnabled", "/face_detection/minDimension",
          "/face_detection/maxDimension", "/free_passage_mode/startDate",
          "/free_passage_mode/endDate", "/free_passage_mode/startTime",
          "/free_passage_mode/endTime", "/app_audio/sipMic", "/app_audio/ukdVolume",
          "/app_audio/ukdEchoCompensation", "/ble_settings/distance/triggered_rssi",
          "/video/channels/0/size", "/video/channels/1/size"}) {
        EXPECT_NE(*Pointer(pointer).Get(original), *Pointer(pointer).Get(expected)) << pointer;
    }

    const int parseErrors = CountOf(program_.Log(), "[E] JsonObject::TryParse");
    ASSERT_TRUE(Restore(doc, "changed.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    // A whole document is no packed one and no transfer request: nothing to report on the way.
    EXPECT_EQ(CountOf(program_.Log(), "[E] JsonObject::TryParse"), parseErrors) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kSettingsChanged), 1) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(),
                      "[N] The configuration was applied successfully, Filename: "
                      "changed.dat"),
              1);

    // The panel comes back from the stored records.
    program_.Stop();
    StartProgram();
    rapidjson::Document next = Backup();
    ASSERT_TRUE(next.IsObject()) << program_.Log();
    EXPECT_EQ(Differing(expected, next["settings"]), std::vector<std::string>{});
}

TEST_F(RestoreProgramTest, OlderLayoutsAreTakenAndLayoutsWithoutAModelChangeNothing) {
    struct Case {
        uint32_t version;
        bool taken;
        const char* line;  // logged as well, or null
    };
    const Case cases[] = {
        // The newest layout before the current one, and the oldest one with a model.
        {0x10241204, true, nullptr},
        {0x10231123, true, nullptr},
        // The second section is "sip_audio" there.
        {0x10240514, true, nullptr},
        // Older layouts have no model.
        {0x10231018, false, nullptr},
        {0x4167, false, nullptr},
        // No layout at all: read as the current one, then refused.
        {0, false, "[W] Typification. Not supported settings! Set current version"},
    };
    const char* const marked[] = {"/common/sosNumber", "/incoming_call/ownNumber", "/osd/name",
                                  "/web_rtc/stunAddress"};
    // A text of its own per case and section, letters and digits only (an own number allows no
    // other): "10241204c", "10241204i", ...
    auto mark = [](const std::string& name, const char* pointer) {
        return name.substr(2) + pointer[1];
    };

    rapidjson::Document last = Backup();
    ASSERT_TRUE(last.IsObject()) << program_.Log();
    int taken = 0;
    int refused = 0;
    for (const Case& c : cases) {
        const std::string name = Hex(c.version);
        SCOPED_TRACE(name);
        rapidjson::Document doc;
        doc.CopyFrom(last, doc.GetAllocator());
        doc["settingsVersion"].SetUint(c.version);
        if (older_layouts::LayoutByVersion(c.version).version == c.version) {
            const std::string older = OlderSettings(last["settings"], c.version);
            ASSERT_FALSE(older.empty());
            doc["settings"].CopyFrom(Parse(older), doc.GetAllocator());
        }
        for (const char* pointer : marked) {
            Pointer(pointer).Set(doc["settings"], mark(name, pointer).c_str(), doc.GetAllocator());
        }
        const std::string main = Stored("/storage0/ZorIntercomeV1.cfg");
        const std::string network = Stored("/storage0/NetworkSettings.cfg");
        const std::string time = Stored("/storage0/TimeSettings.cfg");
        const int lines = c.line ? CountOf(program_.Log(), c.line) : 0;

        ASSERT_TRUE(Restore(doc, name + ".dat"));
        if (c.taken) {
            ASSERT_TRUE(program_.WaitLog(
                "[N] The configuration was applied successfully, Filename: " + name + ".dat"))
                << program_.Log();
            EXPECT_EQ(CountOf(program_.Log(), kSettingsChanged), ++taken);
        } else {
            ASSERT_TRUE(program_.WaitLog(kRefused, ++refused)) << program_.Log();
            EXPECT_EQ(CountOf(program_.Log(), kSettingsChanged), taken);
            EXPECT_EQ(Stored("/storage0/ZorIntercomeV1.cfg"), main);
            EXPECT_EQ(Stored("/storage0/NetworkSettings.cfg"), network);
            EXPECT_EQ(Stored("/storage0/TimeSettings.cfg"), time);
        }
        if (c.line != nullptr) {
            EXPECT_EQ(CountOf(program_.Log(), c.line), lines + 1);
        }

        rapidjson::Document next = Backup();
        ASSERT_TRUE(next.IsObject()) << program_.Log();
        EXPECT_EQ(next["settingsVersion"].GetUint(), kCurrentLayout);
        for (const char* pointer : marked) {
            const rapidjson::Value* value = Pointer(pointer).Get(next["settings"]);
            ASSERT_NE(value, nullptr) << pointer;
            if (c.taken) {
                EXPECT_EQ(std::string(value->GetString()), mark(name, pointer)) << pointer;
            } else {
                EXPECT_EQ(*value, *Pointer(pointer).Get(last["settings"])) << pointer;
            }
        }
        if (!c.taken) {
            EXPECT_EQ(Differing(last["settings"], next["settings"]), std::vector<std::string>{});
        }
        last.Swap(next);
    }
    // The first restore taken asked for the reboot, once; the panel kept serving meanwhile.
    EXPECT_EQ(CountOf(program_.Log(), kRebootLine), 1);
    EXPECT_TRUE(program_.Running());
}

// Storage that refuses every write from the test's word on.
class RestoreStoreFaultTest : public RestoreProgramTest {
protected:
    void SetUp() override {
        if (!fault_.Usable()) {
            GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
        }
        RestoreProgramTest::SetUp();
    }

    // A whole program writes more than a few records before the disk is filled.
    storage_test::StorageFault fault_{storage_test::StorageFaultKind::kDiskFull,
                                      root_.Root().Path(), "2m"};
};

// A full disk has no room for the records of the restore: it is refused before the first is
// written, and the records and the settings in use stay as they were, also after a restart.
TEST_F(RestoreStoreFaultTest, NetworkAndTimeSettingsRestoredOnAFullDiskAreRefusedWhole) {
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    ASSERT_NE(Pointer("/timeSettings/dayStart").Get(doc), nullptr) << Text(doc);
    ASSERT_NE(Pointer("/networkSettings/mtu").Get(doc), nullptr) << Text(doc);
    const unsigned dayStart = Pointer("/timeSettings/dayStart").Get(doc)->GetUint();
    const int mtu = Pointer("/networkSettings/mtu").Get(doc)->GetInt();
    Pointer("/timeSettings/dayStart").Set(doc, dayStart == 28800 ? 28860 : 28800);
    Pointer("/networkSettings/mtu").Set(doc, mtu == 1400 ? 1401 : 1400);

    ASSERT_TRUE(fault_.Break());
    ASSERT_TRUE(Restore(doc, "full.dat"));
    ASSERT_TRUE(program_.WaitLog("[E] Restore:: No room for the General record")) << program_.Log();
    ASSERT_TRUE(program_.WaitLog(kStoreError)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "[E] TimeSettingsStorage::Store failed"), 0);
    EXPECT_EQ(CountOf(program_.Log(), "[E] NetworkSettingsStorage::Store failed"), 0);

    fault_.Mend();
    program_.Stop();
    TimeSettingsRecord time{};
    ASSERT_NE(0,
              ReadFromFileStorage(kTimeSettingsVersion, kTimeSettingsName, &time, sizeof time, 0));
    EXPECT_EQ(dayStart, time.dayStart) << program_.Log();
    NetworkSettingsRecord network{};
    ASSERT_NE(0, ReadFromFileStorage(kNetworkSettingsVersion, kNetworkSettingsName, &network,
                                     sizeof network, 0));
    EXPECT_EQ(mtu, network.mtu) << program_.Log();
}

// A restore the storage has no room for ends with the error line, never the success line, and no
// reboot: the panel would start again on what it had, as if restored. The accounts stay as they
// were: nothing was written.
TEST_F(RestoreStoreFaultTest, ARestoreWithoutRoomIsNotAnnouncedAsApplied) {
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    auto& a = doc.GetAllocator();
    rapidjson::Value routes(rapidjson::kArrayType);
    rapidjson::Value route(rapidjson::kObjectType);
    route.AddMember("gateway", "192.168.1.1", a).AddMember("subnet", "10.0.0.0", a);
    route.AddMember("netmask", "255.255.255.0", a).AddMember("metric", 100, a);
    route.AddMember("iface", "eth0", a);
    routes.PushBack(route, a);
    doc.RemoveMember("routeStorage");
    doc.AddMember("routeStorage", routes, a);
    Pointer("/timeSettings/dayStart").Set(doc, 28800);
    // The document names an account the panel lacks and leaves out api_user.
    rapidjson::Value users(rapidjson::kArrayType);
    for (const auto& [name, role] : {std::make_pair("admin", 255), std::make_pair("rtsp", 30),
                                     std::make_pair("newcomer", 0)}) {
        rapidjson::Value user(rapidjson::kObjectType);
        user.AddMember("name", rapidjson::Value(name, a), a).AddMember("password", "****", a);
        user.AddMember("role", role, a).AddMember("rights", 0, a);
        users.PushBack(user, a);
    }
    doc.RemoveMember("users");
    doc.AddMember("users", users, a);
    const std::string passwords = Stored("/storage0/Postrel.passwd");
    const std::string acls = Stored("/storage0/Postrel.acls");
    ASSERT_NE(passwords.find("\napi_user:"), std::string::npos) << passwords;

    ASSERT_TRUE(fault_.Break());
    ASSERT_TRUE(Restore(doc, "full.dat"));
    ASSERT_TRUE(program_.WaitLog(kStoreError)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "[E] Restore:: No room for the General record"), 1)
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "[I] RestoreConfiguration::InsertUsersList"), 0)
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kStoreError), 1) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "[N] The configuration was applied successfully"), 0)
        << program_.Log();
    EXPECT_EQ(Stored("/storage0/Postrel.passwd"), passwords);
    EXPECT_EQ(Stored("/storage0/Postrel.acls"), acls);
    // Give a reboot request time to show: none comes.
    EXPECT_FALSE(program_.WaitLog(kRebootLine, 1, 3000)) << program_.Log();
    EXPECT_TRUE(program_.Running());
}

// A number that does not fit its field in the record is refused with its part's error line,
// not written as another value (65600 as 64); the restore fails with nothing written.
TEST_F(RestoreProgramTest, NumbersOutOfTheirFieldsRangeAreRefused) {
    struct Case {
        const char* pointer;  // in the document
        unsigned value;
        const char* line;
        const char* named;  // in the line before it
    };
    const char* const general =
        "[E] Restore:: General settings are not valid, the current ones are kept";
    const char* const network =
        "[E] Restore:: Network settings are not valid, the current ones are kept";
    const Case cases[] = {
        {"/settings/ports/rtspPort", 65600, general, "Section:ports, field:rtspPort, "},
        {"/settings/sip/regTimeout", 65536, general, "Section:sip, field:regTimeout, "},
        {"/settings/nfc_reader/codeLength", 256, general, "Section:nfc_reader, field:codeLength, "},
        {"/settings/ukd_device/hundred1/0", 65636, general, "Section:ukd_device, field:"},
        {"/settings/motion_detection/areaBitmask/0", 256, general,
         "Section:motion_detection, field:areaBitmask, "},
        {"/settings/face_detection/threshold", 101, general,
         "Section:face_detection, field:threshold, 101 is outside 0..95"},
        {"/networkSettings/mtu", 65600, network, "Section:lan, field:mtu, "},
    };
    // A delayed store of the start-up (the board's report) must not be taken for a restore's write:
    // wait until the main record has stayed the same for longer than the store delay.
    for (int tries = 0; tries < 6; ++tries) {
        const std::string before = Stored("/storage0/ZorIntercomeV1.cfg");
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        if (Stored("/storage0/ZorIntercomeV1.cfg") == before) {
            break;
        }
    }
    rapidjson::Document last = Backup();
    ASSERT_TRUE(last.IsObject()) << program_.Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        rapidjson::Document doc;
        doc.CopyFrom(last, doc.GetAllocator());
        ASSERT_NE(Pointer(c.pointer).Get(doc), nullptr);
        Pointer(c.pointer).Set(doc, c.value);
        const std::string main = Stored("/storage0/ZorIntercomeV1.cfg");
        const std::string net = Stored("/storage0/NetworkSettings.cfg");
        const int refused = CountOf(program_.Log(), c.line);
        const int failed = CountOf(program_.Log(), kStoreError);
        ASSERT_TRUE(Restore(doc, "range.dat"));
        // A refused part fails the restore whole: told as a failure, nothing else taken.
        ASSERT_TRUE(program_.WaitLog(kStoreError, failed + 1)) << program_.Log();
        EXPECT_EQ(CountOf(program_.Log(), "[N] The configuration was applied"), 0);
        EXPECT_EQ(CountOf(program_.Log(), c.line), refused + 1) << program_.Log();
        EXPECT_EQ(CountOf(program_.Log(), c.named), 1) << program_.Log();
        EXPECT_EQ(Stored("/storage0/ZorIntercomeV1.cfg"), main);
        EXPECT_EQ(Stored("/storage0/NetworkSettings.cfg"), net);
        rapidjson::Document next = Backup();
        ASSERT_TRUE(next.IsObject()) << program_.Log();
        EXPECT_EQ(Differing(last["settings"], next["settings"]), std::vector<std::string>{});
        EXPECT_EQ(Differing(last["networkSettings"], next["networkSettings"]),
                  std::vector<std::string>{});
    }
}

// Data the panel wrote while the face-detection threshold took 0..100 keeps loading now that a
// change takes 0..95: a document (every other section still taken) and the stored main record of a
// start after the upgrade both come to 95, each with a line naming the section and the field.
TEST_F(RestoreProgramTest, AThresholdAnOlderProgramTookKeepsLoadingAt95) {
    const char* const restoreLine =
        "[W] Restore:: Section:face_detection, field:threshold, 98 is outside 0..95, brought to 95";
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    Pointer("/settings/face_detection/threshold").Set(doc, 98);
    Pointer("/settings/common/conciergeNumber").Set(doc, "7302");
    ASSERT_TRUE(Restore(doc, "older.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), restoreLine), 1) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kSettingsChanged), 1) << program_.Log();
    program_.Stop();

    MainSettingsRecord record;
    ASSERT_TRUE(ReadStoredRecord(record));
    EXPECT_EQ(record.face_detection.threshold, 95);
    EXPECT_STREQ(record.common.conciergeNumber, "7302");

    // The stored record of the older program: threshold 98 at offset 13952 + 1280 of the current
    // layout (the face-detection block and its threshold).
    record.face_detection.threshold = 98;
    ASSERT_NE(StoreToFileStorage(kCurrentLayout, "ZorIntercomeV1.cfg", &record, sizeof record, 0),
              0);
    StartProgram();
    EXPECT_TRUE(
        program_.WaitLog("[W] SettingsStorage:: Section:facedetection, field:threshold, "
                         "98 is outside 0..95, brought to 95"))
        << program_.Log();
    rapidjson::Document next = Backup();
    ASSERT_TRUE(next.IsObject()) << program_.Log();
    EXPECT_EQ(Pointer("/settings/face_detection/threshold").Get(next)->GetInt(), 95);
    ASSERT_TRUE(ReadStoredRecord(record));
    EXPECT_EQ(record.face_detection.threshold, 95);
}

// Numbers any value of which a change took before they had a range: a document holding values
// outside it still restores, each brought to the nearest end with a line naming section and field.
TEST_F(RestoreProgramTest, NumbersTakenBeforeTheirRangesKeepLoadingAtTheNearestEnd) {
    struct Case {
        const char* pointer;
        int value;
        const char* line;
    };
    const Case cases[] = {
        {"/settings/osd/namePosition", 99, "Section:osd, field:namePosition, 99 is outside 0..3"},
        {"/settings/osd/dateTimePosition", -5,
         "Section:osd, field:dateTimePosition, -5 is outside 0..3"},
        {"/settings/osd/priorityRow", 7, "Section:osd, field:priorityRow, 7 is outside 0..1"},
        {"/settings/common/discreteInputForOutsideButton", 3,
         "Section:common, field:discreteInputForOutsideButton, 3 is outside -1..2"},
        {"/settings/ftp_backup/recurrenceMode", 5,
         "Section:ftp_backup, field:recurrenceMode, 5 is outside 0..2"},
    };
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    for (const Case& c : cases) {
        ASSERT_NE(Pointer(c.pointer).Get(doc), nullptr) << c.pointer;
        Pointer(c.pointer).Set(doc, c.value);
    }
    ASSERT_TRUE(Restore(doc, "older.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    for (const Case& c : cases) {
        EXPECT_EQ(CountOf(program_.Log(), std::string("[W] Restore:: ") + c.line), 1)
            << program_.Log();
    }
    MainSettingsRecord record;
    ASSERT_TRUE(ReadStoredRecord(record));
    EXPECT_EQ(+record.osd.namePosition, 3);
    EXPECT_EQ(+record.osd.dateTimePosition, 0);
    EXPECT_EQ(+record.osd.priorityRow, 1);
    EXPECT_EQ(+record.common.discreteInputForOutsideButton, 2);
    EXPECT_EQ(+record.ftp_backup.recurrenceMode, 2);
}

// Numbers an older program stored outside ranges since narrowed, in any section: the record loads
// with each brought to the nearest valid value and a line naming section and field, and the
// panel's backup then restores whole.
TEST_F(RestoreProgramTest, AnOlderRecordsNumbersOutsideNarrowedRangesLoadAndRestore) {
    struct Case {
        const char* pointer;  // in the readable document
        void (*store)(MainSettingsRecord& record, int value);
        int stored;
        int loaded;
        const char* line;
    };
    const Case cases[] = {
        {"/settings/ftp_backup/dayOfMonth",
         [](MainSettingsRecord& r, int v) { r.ftp_backup.dayOfMonth = v; }, 0, 1,
         "field:dayOfMonth, 0 is outside 1..31, brought to 1"},
        {"/settings/face_detection/maxDimension",
         [](MainSettingsRecord& r, int v) { r.face_detection.maxDimension = v; }, 800, 640,
         "Section:facedetection, field:maxDimension, 800 is outside 0..640, brought to 640"},
        {"/settings/face_detection/livenessFrameNum",
         [](MainSettingsRecord& r, int v) { r.face_detection.livenessFrameNum = v; }, 6, 3,
         "Section:facedetection, field:livenessFrameNum, 6 is outside 0..3, brought to 3"},
        {"/settings/common/ringingDurationMaxSecs",
         [](MainSettingsRecord& r, int v) { r.common.ringingDurationMaxSecs = v; }, 0, 1,
         "Section:common, field:ringingDurationMaxSecs, 0 is outside 1..1800, brought to 1"},
        {"/settings/common/accelerometerSensitivity",
         [](MainSettingsRecord& r, int v) { r.common.accelerometerSensitivity = v; }, 300, 255,
         "Section:common, field:accelerometerSensitivity, 300 is outside 0..255, brought to 255"},
        // Nested: the night image and the second channel, past members of the same names.
        {"/settings/video/nightTime/gammaMode",
         [](MainSettingsRecord& r, int v) { r.video.nightTime.gammaMode = v; }, 9, 4,
         "Section:video, field:gammaMode, 9 is outside 0..4, brought to 4"},
        {"/settings/video/channels/1/profile",
         [](MainSettingsRecord& r, int v) { r.video.channels[1].profile = v; }, -2, 0,
         "Section:video, field:profile, -2 is outside 0..2, brought to 0"},
        {"/settings/iot_cloud/port", [](MainSettingsRecord& r, int v) { r.iot_cloud.port = v; },
         70000, 65535, "Section:iot, field:port, 70000 is outside 0..65535, brought to 65535"},
        {"/settings/free_passage_mode/endTime",
         [](MainSettingsRecord& r, int v) { r.free_passage_mode.endTime = v; }, 90000, 86399,
         "Section:mode/freepassage, field:endTime, 90000 is outside 0..86399, brought to 86399"},
    };
    ASSERT_TRUE(Backup().IsObject()) << program_.Log();
    program_.Stop();
    MainSettingsRecord record;
    ASSERT_TRUE(ReadStoredRecord(record));
    for (const Case& c : cases) {
        c.store(record, c.stored);
    }
    ASSERT_NE(StoreToFileStorage(kCurrentLayout, "ZorIntercomeV1.cfg", &record, sizeof record, 0),
              0);

    StartProgram();
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), std::string("[W] SettingsStorage:: Section:")),
              static_cast<int>(std::size(cases)))
        << program_.Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        EXPECT_EQ(CountOf(program_.Log(), c.line), 1) << program_.Log();
        ASSERT_NE(Pointer(c.pointer).Get(doc), nullptr);
        EXPECT_EQ(Pointer(c.pointer).Get(doc)->GetInt(), c.loaded);
    }
    ASSERT_TRUE(ReadStoredRecord(record));
    EXPECT_EQ(record.face_detection.maxDimension, 640);
    EXPECT_EQ(+record.video.nightTime.gammaMode, 4);
    EXPECT_EQ(+record.video.channels[1].profile, 0);
    // The members of the same names before them kept their values.
    EXPECT_EQ(+record.video.dayTime.gammaMode, 0);
    EXPECT_EQ(+record.video.channels[0].profile, 0);

    // Its own backup restores whole.
    ASSERT_TRUE(Restore(doc, "own.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kSettingsChanged), 1) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kStoreError), 0) << program_.Log();
}

// A readable document an older program wrote, with numbers outside ranges since narrowed, is
// taken with each brought to the nearest valid value and a line naming section and field.
TEST_F(RestoreProgramTest, ADocumentsNumbersOutsideNarrowedRangesAreBroughtIntoThem) {
    struct Case {
        const char* pointer;
        int sent;
        int taken;
        const char* line;
    };
    const Case cases[] = {
        {"/settings/ftp_backup/dayOfMonth", 0, 1,
         "[W] Restore:: Section:ftp_backup, field:dayOfMonth, 0 is outside 1..31, brought to 1"},
        {"/settings/face_detection/maxDimension", 800, 640,
         "[W] Restore:: Section:face_detection, field:maxDimension, 800 is outside 0..640, "
         "brought to 640"},
        {"/settings/face_detection/livenessFrameNum", 6, 3,
         "[W] Restore:: Section:face_detection, field:livenessFrameNum, 6 is outside 0..3, "
         "brought to 3"},
        {"/settings/common/callDurationMaxSecs", 2400, 1800,
         "[W] Restore:: Section:common, field:callDurationMaxSecs, 2400 is outside 1..1800, "
         "brought to 1800"},
        {"/settings/video/dayTime/irMode", 5, 2,
         "[W] Restore:: Section:video, field:irMode, 5 is outside 0..2, brought to 2"},
        {"/settings/iot_cloud/port", -1, 0,
         "[W] Restore:: Section:iot_cloud, field:port, -1 is outside 0..65535, brought to 0"},
    };
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    for (const Case& c : cases) {
        ASSERT_NE(Pointer(c.pointer).Get(doc), nullptr) << c.pointer;
        Pointer(c.pointer).Set(doc, c.sent);
    }
    ASSERT_TRUE(Restore(doc, "older.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), kSettingsChanged), 1) << program_.Log();
    rapidjson::Document next = Backup();
    ASSERT_TRUE(next.IsObject()) << program_.Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointer);
        EXPECT_EQ(CountOf(program_.Log(), c.line), 1) << program_.Log();
        EXPECT_EQ(Pointer(c.pointer).Get(next)->GetInt(), c.taken);
    }
}

// The same for the MTU, which an older program took from 1: a document with 400 restores at 512
// with the network section taken, and a stored network record with 400 loads at 512.
TEST_F(RestoreProgramTest, AnMtuAnOlderProgramTookKeepsLoadingAt512) {
    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    Pointer("/networkSettings/mtu").Set(doc, 400);
    ASSERT_TRUE(Restore(doc, "older.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(),
                      "[W] Restore:: Section:lan, field:mtu, 400 is outside "
                      "512..1500, brought to 512"),
              1)
        << program_.Log();
    EXPECT_EQ(CountOf(program_.Log(), "[I] Restore:: Network settings changed"), 1)
        << program_.Log();
    program_.Stop();
    {
        NetworkSettingsStorage store(false);
        store.Load();
        EXPECT_EQ(store.Record().mtu, 512);
        store.Record().mtu = 400;
        ASSERT_EQ(store.Store(), 1);
    }
    StartProgram();
    EXPECT_TRUE(
        program_.WaitLog("[W] NetworkSettingsStorage:: Section:lan, field:mtu, 400 is "
                         "outside 512..1500, brought to 512"))
        << program_.Log();
    rapidjson::Document next = Backup();
    ASSERT_TRUE(next.IsObject()) << program_.Log();
    EXPECT_EQ(Pointer("/networkSettings/mtu").Get(next)->GetInt(), 512);
    NetworkSettingsStorage stored(false);
    stored.Load();
    EXPECT_EQ(stored.Record().mtu, 512);
}

// A restore never gives an account a password anybody knows: the accounts the panel has keep
// theirs (a changed one included), and the ones it creates, an administrator included, are locked
// until a password is set.
TEST_F(RestoreProgramTest, RestoredAccountsKeepTheirPasswordsAndNewOnesAreLocked) {
    // The account's password in the broker's password file, "-" when it has no line.
    auto passwordOf = [&](const std::string& name) -> std::string {
        const std::string text = "\n" + Stored("/storage0/Postrel.passwd");
        const size_t at = text.find("\n" + name + ":");
        if (at == std::string::npos) {
            return "-";
        }
        const size_t from = at + name.size() + 2;
        return text.substr(from, text.find('\n', from) - from);
    };
    ASSERT_EQ(passwordOf("admin"), "Forvale58") << Stored("/storage0/Postrel.passwd");
    ASSERT_EQ(passwordOf("rtsp"), "tavo");
    ASSERT_EQ(passwordOf("api_user"), "tok_secretum");
    ASSERT_TRUE(broker_.Publish(
        "users/set/password",
        R"({"name":"api_user","old_pass":"tok_secretum","new_pass":"Changed1_A"})"));
    ASSERT_TRUE(WaitUntil([&] { return passwordOf("api_user") == "Changed1_A"; }, 60000))
        << program_.Log();

    rapidjson::Document doc = Backup();
    ASSERT_TRUE(doc.IsObject()) << program_.Log();
    ASSERT_TRUE(doc["users"].IsArray());
    auto& allocator = doc.GetAllocator();
    for (const auto& [name, role] :
         {std::make_pair("boss", 255), std::make_pair("viewer", 0), std::make_pair("api2", 40)}) {
        rapidjson::Value user(rapidjson::kObjectType);
        user.AddMember("name", rapidjson::Value(name, allocator), allocator);
        user.AddMember("password", "****", allocator);
        user.AddMember("role", role, allocator);
        user.AddMember("rights", 0, allocator);
        doc["users"].PushBack(user, allocator);
    }
    ASSERT_TRUE(Restore(doc, "users.dat"));
    ASSERT_TRUE(program_.WaitLog(kRebootLine)) << program_.Log();
    ASSERT_TRUE(program_.WaitLog("[I] RestoreConfiguration::InsertUsersList users:6"))
        << program_.Log();

    const std::string passwd = Stored("/storage0/Postrel.passwd");
    EXPECT_EQ(passwordOf("api_user"), "Changed1_A") << passwd;
    EXPECT_EQ(passwordOf("rtsp"), "tavo") << passwd;
    EXPECT_EQ(passwordOf("admin"), "Forvale58") << passwd;
    for (const char* name : {"boss", "viewer", "api2"}) {
        const std::string password = passwordOf(name);
        EXPECT_EQ(password.size(), 44u) << name << " " << passwd;
        EXPECT_EQ(password[0], '#') << name << " " << passwd;
    }
    // The factory passwords are where they were, and only there.
    EXPECT_EQ(CountOf(passwd, ":Forvale58\n"), 1) << passwd;
    EXPECT_EQ(CountOf(passwd, ":tavo\n"), 1) << passwd;
    EXPECT_EQ(CountOf(passwd, ":tok_secretum\n"), 0) << passwd;
}

}  // namespace
