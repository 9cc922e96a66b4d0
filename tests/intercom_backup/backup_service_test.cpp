// The backup service against a real broker and a real FTP server (pyftpdlib): readable backups
// uploaded with the aliases appended, packed backups over the broker with the alias chunks, packed
// restores over the broker and from FTP, and the refusals.
#include "intercom/backup/BackupService.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/system/DeviceData.h"
#include "common/system/FirmwareInfo.h"
#include "common/system/SystemHelper.h"
#include "common/text/Base64.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/backup/BackupDocument.h"
#include "intercom/backup/RestoreConfiguration.h"
#include "intercom/board/RebootRequests.h"
#include "intercom/board/RebootSequence.h"
#include "intercom/network/NetworkSettingsService.h"
#include "intercom/network/TimeSettingsService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "rapidjson/document.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/CallerAlias.h"
#include "storage/CallersAliasesList.h"
#include "storage/RouteList.h"
#include "storage/SettingsStorage.h"
#include "tests/common/FtpTestServers.h"
#include "tests/intercom_settings/SettingsServiceTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MqttWait.h"
#include "tests/support/TestBroker.h"

namespace {

using ftp_test::PyFtpServer;
using settings_test::WaitUntil;
namespace fs = std::filesystem;

const char* const kNotify = "device/backup/notify";
const char* const kGet = "device/backup/get";
const char* const kChunkGet = "device/backup/callaliase/get";

// Builds a backup request. The tests use interface 10 for an answer over the broker and 9 for an
// upload to the FTP server of the settings. The default name is the one the service accepts; the
// refusal test passes others.
std::string Request(int interface, bool aliases, bool readable, const char* name = "QX-5050") {
    return std::string("{\"name\":\"") + name +
           "\",\"callerAliases\":" + (aliases ? "true" : "false") +
           ",\"gateAliases\":true,\"decryptFileConfig\":" + (readable ? "true" : "false") +
           ",\"whichIsInterface\":" + std::to_string(interface) + ",\"whoIsUser\":\"admin\"}";
}

class BackupServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The broker comes first because its port has to be known before anything connects;
        // BrokerPortEnv passes that port on.
        ASSERT_TRUE(broker_.Start());
        port_ = std::make_unique<BrokerPortEnv>(broker_.Port());
        // The reboot steps are cut down to some tens of milliseconds, so a restore that ends in a
        // reboot reaches its log line quickly.
        RebootTimings fast;
        fast.stepMs = 10;
        fast.stopServicesMs = 50;
        fast.closeNetworksMs = 50;
        fast.hardResetAckMs = 50;
        fast.clearAckMs = 50;
        fast.cleanRetryMs = 10;
        fast.cleanLimitMs = 50;
        SetRebootTimings(fast);
        general_ = std::make_unique<GeneralSettingsService>(connection_, 60000, 60000);
        network_ = std::make_unique<NetworkSettingsService>(connection_);
        time_ = std::make_unique<TimeSettingsService>(connection_);
        // The accounts are prepared before the collaborators are filled in below, since auth_ is
        // handed over as a plain pointer and stays null in the fixture without accounts.
        if (WithAccounts()) {
            setenv("PANEL_SHM_PREFIX", shm_.c_str(), 1);
            uint8_t data[kDeviceDataSize] = {};
            data[69] = 0x5a;
            // The serial number, with characters a file name must not carry.
            memcpy(data + 49, "SN/12 a", 7);
            SystemHelper::WriteDeviceData(data);
            auth_ = std::make_unique<MqttAuthService>(general_.get(), nullptr);
            auth_->Init();
        }
        // These are plain pointers into the fixture, so the objects behind them must outlive the
        // service; TearDown keeps to that order.
        BackupCollaborators with;
        with.general = general_.get();
        with.network = network_.get();
        with.time = time_.get();
        with.connection = &connection_;
        with.auth = auth_.get();
        service_ = std::make_unique<BackupService>(with, AliasDelayMs());
        // Subscribed before the panel's connection starts, so that no answer is missed. The
        // wildcard covers the notifications, the documents and the alias topics below them.
        subscriber_ = std::make_unique<TestSubscriber>(broker_.Port(),
                                                       std::vector<std::string>{"device/backup/#"});
        ASSERT_TRUE(subscriber_->Start());
        connection_.Start("ZorIntercomeV1");
        ASSERT_TRUE(test_support::WaitSubscribed(connection_));
        // Once a refused request is answered, the service's subscriptions are in place.
        ASSERT_TRUE(WaitUntil(
            [&] {
                // A request published before the subscription exists is lost, so it is sent anew
                // in each round until one is answered. "{}" is refused and thus starts no backup.
                broker_.Publish("device/backup/request", "{}");
                return WaitUntil([&] { return !Payloads(kNotify).empty(); }, 500);
            },
            60000));
        // The condition never holds, so this is a plain pause of 300 ms. It lets the answers to
        // surplus requests arrive before they are counted.
        WaitUntil([] { return false; }, 300);
        // The number of answers caused by the set-up; Await skips them, so the tests can count
        // their own from 1.
        base_ = Payloads(kNotify).size();
        // Removes the messages of the refused set-up requests, which a test could otherwise take
        // for its own.
        log_.Clear();
    }
    void TearDown() override {
        // A restore may have left a reboot sequence running, so it is halted before the objects of
        // the fixture go.
        HaltRebootSequences();
        // The backup service goes first because it was given pointers to all the others; auth_
        // goes after it for the same reason.
        service_.reset();
        time_.reset();
        network_.reset();
        general_.reset();
        if (auth_ != nullptr) {
            auth_.reset();
            SystemHelper::WriteDeviceData(nullptr);
            unsetenv("PANEL_SHM_PREFIX");
        }
    }
    // SetUp calls these two virtual methods, not the constructor, so the overrides of a derived
    // fixture take effect.
    virtual uint32_t AliasDelayMs() { return BackupService::kAliasesRebootDelayMs; }
    virtual bool WithAccounts() { return false; }

    std::vector<std::string> Payloads(const std::string& topic) {
        return subscriber_->Payloads(topic);
    }
    // Waits for the n-th message on the topic (after those of the set-up).
    std::string Await(const std::string& topic, size_t n = 1) {
        // Only the notification topic received messages during the set-up, so only its count is
        // shifted. With base_ = 2, Await(kNotify, 1) waits for the third message.
        if (topic == kNotify) {
            n += base_;
        }
        WaitUntil([&] { return Payloads(topic).size() >= n; }, 60000);
        std::vector<std::string> found = Payloads(topic);
        // After a minute without the message the result is empty, which fails the comparison or
        // the check for emptiness in the caller. n counts from 1; 0 would index before the first
        // message.
        return found.size() >= n ? found[n - 1] : std::string();
    }
    void UseFtpServer(int port, const char* user, const char* password, const char* dir) {
        // The record is shared with the service's own threads, hence the lock. The values are
        // changed in memory only and not stored, and snprintf cuts anything too long for its
        // field.
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        FtpBackupBlock& ftp = general_->Record().ftp_backup;
        snprintf(ftp.address, sizeof ftp.address, "127.0.0.1:%d", port);
        snprintf(ftp.user, sizeof ftp.user, "%s", user);
        snprintf(ftp.password, sizeof ftp.password, "%s", password);
        snprintf(ftp.dir, sizeof ftp.dir, "%s", dir);
    }
    void StoreAliases(int count) {
        CallersAliasesList list;
        for (int i = 0; i < count; ++i) {
            // Alias i gets the numbers 10 + i and 100 + i as text, so the third of three carries
            // "12" and "102".
            list.items.push_back(new CallerAlias(std::to_string(10 + i).c_str(),
                                                 std::to_string(100 + i).c_str(), 1, "", "", 1, 0));
        }
        ASSERT_TRUE(list.Store());
    }
    std::string Logs() {
        std::string all;
        for (const std::string& line : log_.Lines()) {
            all += line + "\n";
        }
        return all;
    }
    std::string File(const char* devicePath) { return ftp_test::ReadFile(DevicePath(devicePath)); }

    // Declared first, so it is destroyed last, after the objects that work with files beneath it.
    settings_test::DeviceRoot root_;
    LogCapture log_;
    TestBroker broker_;
    std::unique_ptr<BrokerPortEnv> port_;
    MqttConnection connection_;
    std::unique_ptr<GeneralSettingsService> general_;
    std::unique_ptr<NetworkSettingsService> network_;
    std::unique_ptr<TimeSettingsService> time_;
    std::string shm_ = "bkp" + std::to_string(getpid()) + "_";
    std::unique_ptr<MqttAuthService> auth_;
    std::unique_ptr<BackupService> service_;
    std::unique_ptr<TestSubscriber> subscriber_;
    size_t base_ = 0;
};

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    // The directory order is not defined, so callers first make sure there is exactly one file
    // before they use names[0].
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST_F(BackupServiceTest, ReadableBackupToFtpEndsWithTheAppendedAliases) {
    // Both rounds share one panel but get a server of their own, so each finds exactly one file in
    // the folder. The round without aliases removes the file the first round stored.
    for (int aliases : {3, 0}) {
        PyFtpServer server("bk", "pw1");
        ASSERT_TRUE(server.Running());
        // The configured folder is created on the server before the upload.
        ASSERT_EQ(mkdir(server.Path("backups").c_str(), 0755), 0);
        UseFtpServer(server.Port(), "bk", "pw1", "backups");
        RouteList routes;
        auto* route = new RouteItem();
        route->gateway->SetValue("10.0.0.1");
        route->subnet->SetValue("10.1.0.0");
        route->netmask->SetValue("255.255.0.0");
        routes.items.push_back(route);
        ASSERT_TRUE(routes.Store());
        // The stored bytes are kept for comparison after the backup, which must read the routes
        // and leave their file untouched.
        const std::string routeFile = File("/storage0/RouteStorage.dat");
        if (aliases > 0) {
            StoreAliases(aliases);
        } else {
            fs::remove(DevicePath("/storage0/CallersAliasesV1.dat"));
        }
        log_.Clear();
        // Await adds base_ itself, so it is taken off here; otherwise the set-up's answers would
        // be counted twice.
        const size_t before = Payloads(kNotify).size() - base_;
        ASSERT_TRUE(broker_.Publish("device/backup/request", Request(9, true, true)));
        EXPECT_EQ(Await(kNotify, before + 1), "Success backup request");

        std::vector<std::string> names = FilesIn(server.Path("backups"));
        ASSERT_EQ(names.size(), 1u);
        const std::string& name = names[0];
        // rfind with position 0 can match only at the start, so this tests the prefix: the
        // firmware version follows "settings_".
        EXPECT_EQ(name.rfind(std::string("settings_") + GetFirmwareVersionText() + "_", 0), 0u);
        EXPECT_EQ(name.substr(name.size() - 12), "_decrypt.dat");
        const std::string text = ftp_test::ReadFile(server.Path("backups/" + name));
        rapidjson::Document doc;
        // Parsing the whole text shows that the part appended after the upload closes the document
        // properly. On failure the last 200 characters are printed, since that is where the
        // aliases are.
        ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text.substr(text.size() - 200);
        // The versions are decimal in the document: 270860820 is 0x10250214, 807666710 is
        // 0x30240416, 539231524 is 0x20240524 and 539234344 is 0x20241028.
        EXPECT_EQ(doc["settingsVersion"].GetUint(), 270860820u);
        EXPECT_EQ(doc["networkSettingsVersion"].GetUint(), 807666710u);
        EXPECT_EQ(doc["timeSettingsVersion"].GetUint(), 5u);
        EXPECT_EQ(doc["callerAliasSettingsVersion"].GetUint(), 539231524u);
        EXPECT_EQ(doc["callerAliasVersion"].GetUint(), 539234344u);
        EXPECT_EQ(doc["settings"].MemberCount(), 30u);
        // The live route list is read, never rewritten in another layout.
        ASSERT_EQ(doc["routeStorage"].Size(), 1u);
        EXPECT_EQ(std::string(doc["routeStorage"][0]["gateway"].GetString()), "10.0.0.1");
        // In the document the routes have layout 6's form.
        ASSERT_TRUE(doc["routeStorage"][0].HasMember("test2"));
        EXPECT_EQ(doc["routeStorage"][0]["test2"].GetUint(), 123u);
        EXPECT_EQ(File("/storage0/RouteStorage.dat"), routeFile);
        EXPECT_TRUE(doc["users"].IsArray());
        EXPECT_TRUE(doc["settings"].HasMember("ukd_device"));
        EXPECT_EQ(doc["totalRecordsAliases"].GetUint(), static_cast<unsigned>(aliases));
        EXPECT_EQ(doc["callersAliases"].Size(), static_cast<unsigned>(aliases));
        if (aliases == 0) {
            // 44 is the length of the expected ending. With no aliases the list is still written,
            // as an empty array together with a count of 0.
            EXPECT_EQ(text.substr(text.size() - 44),
                      "\"totalRecordsAliases\":0,\"callersAliases\":[]}");
        } else {
            // Index 2 is the third alias, to which StoreAliases gave 100 + 2.
            EXPECT_EQ(std::string(doc["callersAliases"][2]["v"].GetString()), "102");
        }
        const std::string sent =
            "[I] Configuration backup request sent, From: Api backup: 127.0.0.1:" +
            std::to_string(server.Port()) + "/backups, Filename: " + name;
        EXPECT_TRUE(log_.WaitFor(sent)) << sent;
        EXPECT_TRUE(log_.WaitFor("[N] The configuration was successfully saved"));
    }
}

// A packed upload asked with the aliases is one whole document whatever the alias file: none
// (the member is null), one small enough to stay inside, or one appended after the upload; each
// restores.
TEST_F(BackupServiceTest, PackedBackupToFtpIsWholeWithOrWithoutAnAliasFile) {
    struct Case {
        const char* name;
        int aliases;  // -1: no alias file
        bool nullAliases;
    };
    const Case cases[] = {
        {"no alias file", -1, true}, {"empty alias record", 0, false}, {"three aliases", 3, false}};
    // Counts the answers over all cases: each case brings one for the backup and one for the
    // restore, so the third case waits for the fifth and the sixth.
    size_t answers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PyFtpServer server("bk", "pw1");
        ASSERT_TRUE(server.Running());
        ASSERT_EQ(mkdir(server.Path("backups").c_str(), 0755), 0);
        UseFtpServer(server.Port(), "bk", "pw1", "backups");
        // Clears what the case before left; with -1 nothing is stored afterwards and the file
        // stays absent.
        fs::remove(DevicePath("/storage0/CallersAliasesV1.dat"));
        if (c.aliases >= 0) {
            StoreAliases(c.aliases);
        }
        ASSERT_TRUE(broker_.Publish("device/backup/request", Request(9, true, false)));
        EXPECT_EQ(Await(kNotify, ++answers), "Success backup request") << Logs();

        std::vector<std::string> names = FilesIn(server.Path("backups"));
        ASSERT_EQ(names.size(), 1u);
        const std::string text = ftp_test::ReadFile(server.Path("backups/" + names[0]));
        rapidjson::Document doc;
        ASSERT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text.substr(text.size() - 200);
        // Must hold before the member is read, because rapidjson asserts when operator[] does not
        // find the name.
        ASSERT_TRUE(doc.HasMember("callersAliases"));
        // An alias file without records is not the same as no file: the first gives a value, the
        // second null.
        EXPECT_EQ(doc["callersAliases"].IsNull(), c.nullAliases);
        EXPECT_TRUE(doc.HasMember("sign"));

        // Here "data" does not hold a document but tells where to fetch one: file, server, account
        // and folder. The file name is the one the backup has just produced on the server.
        const std::string restore =
            "{\"name\":\"QX-5050\",\"data\":{\"fileName\":\"" + names[0] +
            "\",\"address\":\"127.0.0.1:" + std::to_string(server.Port()) +
            "\",\"user\":\"bk\",\"password\":\"pw1\",\"dir\":\"backups\"},"
            "\"isIgnoreNetworkSettings\":true,\"whichIsInterface\":9,\"whoIsUser\":\"admin\","
            "\"fileName\":\"x\"}";
        ASSERT_TRUE(broker_.Publish("device/backup/set", restore));
        EXPECT_EQ(Await(kNotify, ++answers), "Success backup restore") << Logs();
    }
}

TEST_F(BackupServiceTest, AnUnreachableServerIsNoSuccess) {
    // Nothing listens on a port that is merely free, so the upload cannot connect. The answer must
    // then name the failure, and the success line must stay out of the log.
    UseFtpServer(PickFreePort(), "bk", "pw1", "");
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(9, false, false)));
    EXPECT_EQ(Await(kNotify), "The configuration was not sent to the FTP server") << Logs();
    EXPECT_FALSE(log_.Contains("[N] The configuration was successfully saved"));
}

TEST_F(BackupServiceTest, RefusedRequestsAnswerBackupRequestError) {
    // The refusals in order: another name, the right name in the wrong letter case, an interface
    // that is not known, and no interface at all.
    const std::string requests[] = {
        Request(10, false, false, "QX-5051"),
        Request(10, false, false, "qx-5050"),
        Request(3, false, false),
        "{\"name\":\"QX-5050\",\"callerAliases\":true,\"gateAliases\":true,"
        "\"decryptFileConfig\":true,\"whoIsUser\":\"admin\"}",
        // A valid request from the interface without a destination.
        Request(6, false, false),
    };
    size_t n = 0;
    for (const std::string& request : requests) {
        ASSERT_TRUE(broker_.Publish("device/backup/request", request));
        // Each answer is awaited before the next request goes out, so the n-th answer belongs to
        // the n-th request.
        EXPECT_EQ(Await(kNotify, ++n), "Backup request error") << request;
    }
    EXPECT_TRUE(log_.WaitFor("[E] BackupRequest error"));
    EXPECT_TRUE(log_.WaitFor("[E] BackupConfiguration:: Backup request. Undefined initiator"));
    // A refusal is answered on the notification topic alone; no document is published.
    EXPECT_TRUE(Payloads(kGet).empty());
}

TEST_F(BackupServiceTest, PackedBackupOverTheBrokerSendsLargeAliasesInChunks) {
    // An alias file whose Base64 text is 65540 characters.
    const std::string aliasBytes(49155, '\x5A');
    // 49155 bytes make 16385 groups of three and so 65540 Base64 characters, 4 more than one chunk
    // of 65536 holds. The content need not be a readable alias list, because the packed form
    // carries the file's bytes as they are.
    ftp_test::WriteFile(DevicePath("/storage0/CallersAliasesV1.dat"), aliasBytes);
    // Writes the settings file, whose bytes are compared with the decoded settings member below.
    general_->Store();
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, true, false)));
    EXPECT_EQ(Await(kNotify), "Success backup request");
    const std::string text = Await(kGet);
    ASSERT_FALSE(text.empty());
    // 22 is the length of this ending. The aliases are announced as null here and are fetched in
    // chunks afterwards.
    EXPECT_EQ(text.substr(text.size() - 22), "\"callersAliases\":null}");

    EncryptDataModel first(0);
    void* parse = first.BeginFromJsonString(text.c_str(), -1);
    ASSERT_NE(parse, nullptr);
    // The text is taken by its length and does not rely on a terminating zero.
    const std::string settings(reinterpret_cast<const char*>(first.settings->value),
                               first.settings->length);
    EXPECT_EQ(b64decode(settings), File("/storage0/ZorIntercomeV1.cfg"));
    // The sign covers the aliases that travel apart.
    std::string aliases = b64encode(aliasBytes.data(), aliasBytes.size());
    ASSERT_EQ(aliases.size(), 65540u);
    // With the member still null the sign must not hold; once the full alias text is put in, the
    // same stored sign does. Whoever receives the document therefore has to collect the chunks
    // before checking it.
    EXPECT_FALSE(first.CheckSign());
    first.callersAliases->SetValue(reinterpret_cast<unsigned char*>(&aliases[0]), 65540);
    EXPECT_TRUE(first.CheckSign());
    JsonObject::EndFromJsonString(parse);

    // Manipulation 1 asks for a chunk, and numberChunk names the last one already received. 0
    // therefore brings chunk 1 of 2, and the request with 1 further down brings chunk 2.
    ASSERT_TRUE(broker_.Publish("device/backup/callaliase/set",
                                "{\"data\":null,\"numberChunk\":0,\"totalChunk\":0,"
                                "\"backupManipulation\":1}"));
    rapidjson::Document one;
    one.Parse(Await(kChunkGet).c_str());
    ASSERT_TRUE(one.IsObject());
    EXPECT_EQ(one["numberChunk"].GetUint(), 1u);
    EXPECT_EQ(one["totalChunk"].GetUint(), 2u);
    EXPECT_EQ(std::string(one["data"].GetString()), aliases.substr(0, 65536));
    ASSERT_TRUE(broker_.Publish("device/backup/callaliase/set",
                                "{\"data\":null,\"numberChunk\":1,\"totalChunk\":2,"
                                "\"backupManipulation\":1}"));
    rapidjson::Document two;
    two.Parse(Await(kChunkGet, 2).c_str());
    ASSERT_TRUE(two.IsObject());
    EXPECT_EQ(two["numberChunk"].GetUint(), 2u);
    // The last chunk is simply the rest, here the 4 characters behind the first 65536.
    EXPECT_EQ(std::string(two["data"].GetString()), aliases.substr(65536));
}

TEST_F(BackupServiceTest, PackedRestoreOverTheBrokerBringsTheSettingsBackAndReboots) {
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        snprintf(general_->Record().common.sosNumber, 64, "%s", "112");
    }
    general_->Store();
    // The packed backup is asked for after Store(), while the record and its file both say 112.
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, false, false)));
    const std::string document = Await(kGet);
    ASSERT_FALSE(document.empty());
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        snprintf(general_->Record().common.sosNumber, 64, "%s", "999");
        // Changed after the backup as well, so the restore has to bring back more than the one
        // text field.
        general_->Record().door_open_any_key_mode.active = 1;
    }
    general_->Store();
    // The file as it is before any restore, with 999 in it; the refused document must leave
    // exactly these bytes.
    const std::string stored = File("/storage0/ZorIntercomeV1.cfg");

    // One changed character: refused, nothing written.
    std::string spoiled = document;
    // "settings":" is 12 characters long, so 40 from its start is position 28 within the Base64
    // text, well inside the value.
    const size_t at = spoiled.find("\"settings\":\"") + 40;
    // Whatever stands there is replaced by a different character that is also valid Base64, so the
    // document still parses and it is the sign that fails.
    spoiled[at] = spoiled[at] == 'A' ? 'B' : 'A';
    auto restore = [](const std::string& doc) {
        return "{\"name\":\"QX-5050\",\"data\":" + doc +
               ",\"isIgnoreNetworkSettings\":false,\"whichIsInterface\":10,"
               "\"whoIsUser\":\"admin\",\"fileName\":\"panel.dat\"}";
    };
    ASSERT_TRUE(broker_.Publish("device/backup/set", restore(spoiled)));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[E] BackupRestoreFromWeb:: Parse model error"); }, 60000));
    // Compared only after the error has been logged, when the refusal has been decided.
    EXPECT_EQ(File("/storage0/ZorIntercomeV1.cfg"), stored);

    ASSERT_TRUE(broker_.Publish("device/backup/set", restore(document)));
    // The reboot is the last step of this restore, so once its line appears the files can be read.
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[C] Device was rebooted by system, reason 'backup':8"); },
        60000));
    EXPECT_TRUE(log_.WaitFor("[C] Encrypt configuration::Downloading a backup. Wait..."));
    EXPECT_TRUE(
        log_.WaitFor("[N] The configuration was applied successfully, Filename: panel.dat"));
    // What a restarted program reads.
    SettingsStorage reread(true, MainSettingsMigrations);
    // A storage object of its own reads the file, so the values below do not come from the memory
    // of the running service.
    reread.Load();
    EXPECT_STREQ(reread.Record().common.sosNumber, "112");
    EXPECT_EQ(reread.Record().door_open_any_key_mode.active, 0);
    EXPECT_EQ(reread.Record().auto_key_collection_mode.active, 0);
    EXPECT_EQ(reread.Record().ukd_notify_mode.active, 0);
}

TEST_F(BackupServiceTest, RestoreFromFtpDownloadsAppliesAndDoesNotReboot) {
    PyFtpServer server("bk", "pw1");
    ASSERT_TRUE(server.Running());
    // This backup takes the first answer on the notification topic, which is why the restores
    // below wait for the second and the third.
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, false, false)));
    const std::string document = Await(kGet);
    ASSERT_FALSE(document.empty());
    // The document received over the broker is placed on the server by hand: a restore from FTP
    // takes the same text, whichever way the backup was delivered.
    ftp_test::WriteFile(server.Path("panel_encrypt.dat"), document);
    // A sound the document lacks is removed.
    ftp_test::WriteFile(DevicePath("/storage1/VDoorOpen.pcm"), "pcm");

    auto restore = [&](const char* password) {
        return std::string(
                   "{\"name\":\"QX-5050\",\"data\":{\"fileName\":\"panel_encrypt.dat\","
                   "\"address\":\"127.0.0.1:") +
               std::to_string(server.Port()) + "\",\"user\":\"bk\",\"password\":\"" + password +
               "\",\"dir\":\"\"},\"isIgnoreNetworkSettings\":true,\"whichIsInterface\":9,"
               "\"whoIsUser\":\"admin\",\"fileName\":\"x\"}";
    };
    // The wrong password goes first. It must give its own answer and must not keep the next
    // restore from working.
    ASSERT_TRUE(broker_.Publish("device/backup/set", restore("wrong")));
    EXPECT_EQ(Await(kNotify, 2), "Check login or password");
    ASSERT_TRUE(broker_.Publish("device/backup/set", restore("pw1")));
    EXPECT_EQ(Await(kNotify, 3), "Success backup restore");
    EXPECT_TRUE(log_.WaitFor("[W] RestoreConfiguration::Process. Network settings were ignored"));
    EXPECT_FALSE(fs::exists(DevicePath("/storage1/VDoorOpen.pcm")));
    // A restore asked through interface 9 is applied in place, unlike the one through interface
    // 10, which ends in a reboot.
    EXPECT_FALSE(log_.Contains("[C] Device was rebooted by system, reason 'backup':8"));
}

namespace {

class ReadableRestoreTest : public BackupServiceTest {
protected:
    // Long enough to outlast the 700 ms pauses between the alias additions, and short enough for a
    // test to see the reboot that follows.
    uint32_t AliasDelayMs() override { return 3000; }
    bool WithAccounts() override { return true; }

    std::string RestoreOf(const std::string& doc, int interface) {
        // The document goes in as a JSON object and not as a quoted string, so it needs no
        // escaping.
        return "{\"name\":\"QX-5050\",\"data\":" + doc +
               ",\"isIgnoreNetworkSettings\":false,\"whichIsInterface\":" +
               std::to_string(interface) + ",\"whoIsUser\":\"admin\",\"fileName\":\"r.dat\"}";
    }
    std::vector<std::string> UserNames() {
        std::vector<std::string> names;
        auto users = auth_->ReadUsers();
        // If the accounts cannot be read the loop does not run and the list comes back empty.
        for (size_t i = 0; users && i < users->Count(); ++i) {
            names.push_back(std::string(users->At(i)->name->value) + ":" +
                            std::to_string(users->At(i)->role->value));
        }
        // Sorted, so the expected lists can be written in alphabetical order whatever order the
        // accounts are kept in.
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string PasswordOf(const char* name) {
        auto users = auth_->ReadUsers();
        BrokerUserModel* user = users ? users->FindByName(name) : nullptr;
        // The text is copied into the returned string before the list that owns it goes away. An
        // unknown name gives an empty string, which differs from a locked password, since that
        // starts with '#'.
        return user != nullptr ? user->password->value : "";
    }
};

}  // namespace

TEST_F(ReadableRestoreTest, WithoutAliasesTheSettingsComeBackAndThePanelReboots) {
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        // Nothing is stored here, in contrast to the packed test: the readable form is made from
        // the record in memory, so 112 must reach the document without a Store().
        snprintf(general_->Record().common.sosNumber, 64, "%s", "112");
    }
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, false, true)));
    const std::string document = Await(kGet);
    ASSERT_FALSE(document.empty());
    // The alias part is closed even though no aliases were asked for: a count of 0 and an empty
    // list.
    EXPECT_NE(document.find("\"totalRecordsAliases\":0,\"callersAliases\":[]}"), std::string::npos);
    // The accounts travel without their passwords.
    rapidjson::Document parsed;
    ASSERT_FALSE(parsed.Parse(document.c_str()).HasParseError());
    ASSERT_GE(parsed["users"].Size(), 1u);
    bool admin = false;
    for (const auto& user : parsed["users"].GetArray()) {
        EXPECT_EQ(std::string(user["password"].GetString()), "****");
        // Collects over all accounts, so the administrator may stand anywhere in the list.
        admin |= std::string(user["name"].GetString()) == "admin";
    }
    EXPECT_TRUE(admin);
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        // Makes the record differ from the document, so the 112 read at the end can only come from
        // the restore.
        snprintf(general_->Record().common.sosNumber, 64, "%s", "999");
    }
    ASSERT_TRUE(broker_.Publish("device/backup/set", RestoreOf(document, 10)));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[C] Device was rebooted by system, reason 'backup':8"); },
        60000))
        << Logs();
    EXPECT_TRUE(log_.WaitFor("[C] Decrypt configuration::Downloading a backup. Wait..."));
    EXPECT_TRUE(log_.WaitFor("[I] Restore:: General settings changed"));
    SettingsStorage reread(true, MainSettingsMigrations);
    reread.Load();
    EXPECT_STREQ(reread.Record().common.sosNumber, "112");
}

TEST_F(ReadableRestoreTest, SettingsThatAreNotValidFailTheRestoreWithNothingWritten) {
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        snprintf(general_->Record().common.sosNumber, 64, "%s", "112");
    }
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, false, true)));
    std::string document = Await(kGet);
    const std::string own = "\"ownNumber\":\"";
    // The number is found by its key, and the text is inserted directly behind the opening quote,
    // in front of whatever digits follow. The JSON stays well-formed, and the hyphen makes the
    // value invalid in any case.
    const size_t at = document.find(own);
    ASSERT_NE(at, std::string::npos);
    // An own number takes digits only.
    document.insert(at + own.size(), "12-34");
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        snprintf(general_->Record().common.sosNumber, 64, "%s", "999");
    }
    ASSERT_TRUE(broker_.Publish("device/backup/set", RestoreOf(document, 10)));
    // A refused part fails the restore before anything is written: said so, no reboot.
    ASSERT_TRUE(log_.WaitFor("[E] RestoreConfiguration::StoreSettings error")) << Logs();
    EXPECT_TRUE(
        log_.Contains("[E] Restore:: General settings are not valid, the current ones are kept"))
        << Logs();
    EXPECT_FALSE(log_.Contains("[I] Restore:: General settings changed"));
    EXPECT_FALSE(log_.Contains("[N] The configuration was applied successfully"));
    EXPECT_FALSE(log_.Contains("[C] Device was rebooted by system, reason 'backup':8"));
    // The time settings in the document were valid, yet they must not be taken over alone when the
    // general settings are refused.
    EXPECT_FALSE(log_.Contains("Restore:: Time settings changed"));
    std::lock_guard<std::recursive_mutex> lock(general_->Lock());
    EXPECT_STREQ(general_->Record().common.sosNumber, "999");
}

TEST_F(ReadableRestoreTest, AliasesFollowOverTheBrokerAndTheRebootWaitsForTheLast) {
    StoreAliases(2);
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, true, true)));
    const std::string document = Await(kGet);
    ASSERT_NE(document.find("\"totalRecordsAliases\":2,"), std::string::npos);
    // Makes sure the file is there beforehand, so that its absence further down shows that the
    // restore removed it.
    ASSERT_TRUE(fs::exists(DevicePath("/storage0/CallersAliasesV1.dat")));

    ASSERT_TRUE(broker_.Publish("device/backup/set", RestoreOf(document, 10)));
    // The restore asks for the aliases on this topic and names the form of the document. The old
    // alias file is gone by then, and the new aliases are expected as separate additions.
    EXPECT_EQ(Await("device/backup/callaliase/wait"), "decrypt");
    EXPECT_TRUE(
        log_.WaitFor("[C] RestoreConfiguration::Start load aliases, count: 2, please wait..."));
    EXPECT_FALSE(fs::exists(DevicePath("/storage0/CallersAliasesV1.dat")));
    // Every alias addition starts the wait over.
    for (int i = 0; i < 3; ++i) {
        // Even an empty list counts as an addition here, so the test needs no real aliases to keep
        // the wait going.
        ASSERT_TRUE(broker_.Publish("aliases/add", "[]"));
        WaitUntil([] { return false; }, 700);
        EXPECT_FALSE(log_.Contains("[C] Device was rebooted by system, reason 'backup':8"));
    }
    // With no further additions the delay of 3000 ms runs out and the reboot follows.
    EXPECT_TRUE(WaitUntil(
        [&] { return log_.Contains("[C] Device was rebooted by system, reason 'backup':8"); },
        60000));
}

TEST_F(ReadableRestoreTest, UsersOfTheDocumentReplaceEveryOtherAccountButTheAdministrators) {
    const std::string adminPassword = PasswordOf("admin");
    ASSERT_FALSE(adminPassword.empty());
    // An account of the panel with a known password and role 0; the document names it in capitals
    // and with another role.
    auth_->AddUser(BrokerUserModel("old1", "Secret1", 0));
    // The collaborators are built in place by a lambda that is called at once, with only the
    // accounts set: InsertUsersList is used here without the rest of the service.
    RestoreConfiguration restore([&] {
        BackupCollaborators with;
        with.auth = auth_.get();
        return with;
    }());
    BrokerUsersList empty;
    const std::vector<std::string> before = UserNames();
    // An empty list changes nothing. It is not taken as an order to remove the accounts.
    restore.InsertUsersList(&empty, false);
    EXPECT_EQ(UserNames(), before);

    BrokerUsersList users;
    ASSERT_TRUE(
        users.FromJsonString("[{\"name\":\"anna\",\"password\":\"****\",\"role\":100,\"rights\":0},"
                             "{\"name\":\"vic\",\"password\":\"****\",\"role\":500,\"rights\":3},"
                             "{\"name\":\"OLD1\",\"password\":\"****\",\"role\":100,\"rights\":0},"
                             "{\"name\":\"admin\",\"password\":\"****\",\"role\":0,\"rights\":0}]",
                             -1));
    restore.InsertUsersList(&users, false);
    // Names are matched without regard to letter case: "OLD1" finds old1, which keeps its role 0
    // in spite of the 100 in the document. The administrator keeps 255 although the document says
    // 0.
    EXPECT_EQ(UserNames(),
              (std::vector<std::string>{"admin:255", "anna:100", "old1:0", "vic:500"}));
    EXPECT_EQ(PasswordOf("admin"), adminPassword);
    // An account the panel had keeps its password, role and rights; new ones are locked.
    EXPECT_EQ(PasswordOf("old1"), "Secret1");
    // The document carries only "****", so there is no password to set. A new account gets one
    // that starts with '#' and is locked until it is given another.
    EXPECT_EQ(PasswordOf("anna").substr(0, 1), "#");
    EXPECT_EQ(PasswordOf("vic").substr(0, 1), "#");
    EXPECT_TRUE(log_.WaitFor("[I] RestoreConfiguration::InsertUsersList users:4"));
}

// A new administrator comes only from a restore an administrator asked for.
TEST_F(ReadableRestoreTest, OnlyAnAdministratorsRestoreCreatesAnAdministrator) {
    // The cases share one set of accounts, so the single case that creates "boss" has to stay
    // last; before it, the account must not exist. "ADMIN" shows that the requester is found
    // without regard to letter case.
    const struct {
        const char* requester;
        bool created;
    } cases[] = {{"", false}, {"api_user", false}, {"nobody", false}, {"ADMIN", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requester);
        BackupCollaborators with;
        with.auth = auth_.get();
        with.requester = c.requester;
        RestoreConfiguration restore(with);
        BrokerUsersList users;
        ASSERT_TRUE(users.FromJsonString(
            "[{\"name\":\"api_user\",\"password\":\"****\",\"role\":40,\"rights\":0},"
            "{\"name\":\"boss\",\"password\":\"****\",\"role\":255,\"rights\":0}]",
            -1));
        restore.InsertUsersList(&users, false);
        const std::vector<std::string> names = UserNames();
        // "boss:255" stands for name and role together, so an account created with a lower role
        // would not count.
        EXPECT_EQ(std::count(names.begin(), names.end(), "boss:255"), c.created ? 1 : 0);
        if (c.created) {
            EXPECT_EQ(PasswordOf("boss").substr(0, 1), "#");
        }
    }
}

TEST_F(ReadableRestoreTest, FromFtpWithAliasesInsideStoresThemWithoutAReboot) {
    PyFtpServer server("bk", "pw1");
    ASSERT_TRUE(server.Running());
    // ":port" names this host and that port.
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        FtpBackupBlock& ftp = general_->Record().ftp_backup;
        snprintf(ftp.address, sizeof ftp.address, ":%d", server.Port());
        snprintf(ftp.user, sizeof ftp.user, "bk");
        snprintf(ftp.password, sizeof ftp.password, "pw1");
    }
    StoreAliases(3);
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(9, true, true)));
    ASSERT_EQ(Await(kNotify), "Success backup request") << Logs();
    // No folder is set in this test, so the upload lands in the server's top folder.
    std::vector<std::string> names = FilesIn(server.Folder());
    ASSERT_EQ(names.size(), 1u);
    // The serial "SN/12 a" from the set-up loses its slash and its space and appears as "SN12a".
    EXPECT_EQ(names[0].rfind(std::string("settings_") + GetFirmwareVersionText() + "_SN12a_", 0),
              0u)
        << names[0];

    // With the file gone, the three aliases loaded at the end can come only from the uploaded
    // document.
    fs::remove(DevicePath("/storage0/CallersAliasesV1.dat"));
    // Ignored network settings: the stored route list stays as it is.
    ftp_test::WriteFile(DevicePath("/storage0/RouteStorage.dat"), "routes");
    const std::string request =
        "{\"name\":\"QX-5050\",\"data\":{\"fileName\":\"" + names[0] +
        "\",\"address\":\":" + std::to_string(server.Port()) +
        "\",\"user\":\"bk\",\"password\":\"pw1\",\"dir\":\"\"},\"isIgnoreNetworkSettings\":true,"
        "\"whichIsInterface\":9,\"whoIsUser\":\"admin\",\"fileName\":\"x\"}";
    ASSERT_TRUE(broker_.Publish("device/backup/set", request));
    EXPECT_EQ(Await(kNotify, 2), "Success backup restore") << Logs();
    EXPECT_TRUE(log_.WaitFor("[I] Restore:: CallersAliases changed"));
    // A new list reads the file, so this checks what was stored and not what is held in memory.
    CallersAliasesList aliases;
    aliases.Load();
    EXPECT_EQ(aliases.items.size(), 3u);
    // The text is no valid route list and serves as a marker: the routes belong to the network
    // settings, which this restore was told to ignore.
    EXPECT_EQ(File("/storage0/RouteStorage.dat"), "routes");
    // A plain pause, so that a reboot started together with the answer would have time to show in
    // the log.
    WaitUntil([] { return false; }, 500);
    EXPECT_FALSE(log_.Contains("[C] Device was rebooted by system, reason 'backup':8"));
}

TEST(RestoreStoreDataTest, WritesWholeFilesOrKeepsTheOldOne) {
    settings_test::DeviceRoot root;
    LogCapture log;
    // The length 11 is given outright because the data ends with a zero byte. Line ends and zeros
    // must come through the restore unchanged.
    std::string text = b64encode("new\r\nbytes\0", 11);
    JsonObject holder;
    JsonDataField* member = holder.InsertValue("m", reinterpret_cast<unsigned char*>(&text[0]),
                                               static_cast<int>(text.size()), true);
    ftp_test::WriteFile(root.Root().Make("/storage0/A.dat"), "old");
    ftp_test::WriteFile(root.Root().Make("/storage1/A.dat"), "copy");
    // The second path names another copy of the same file. Once the new content is written to the
    // first path that copy is removed, so no outdated version remains.
    EXPECT_TRUE(RestoreConfiguration::StoreData("/storage0/A.dat", "/storage1/A.dat", member));
    EXPECT_EQ(ftp_test::ReadFile(DevicePath("/storage0/A.dat")), std::string("new\r\nbytes\0", 11));
    EXPECT_FALSE(fs::exists(DevicePath("/storage1/A.dat")));

    // A file that cannot be written whole leaves the old one and counts as not written.
    ftp_test::WriteFile(root.Root().Make("/storage0/B.dat"), "old");
    // The new content goes to a file with ".tmp" added to its name before it replaces the old one.
    // A directory of that name blocks this step, so the write fails while the old file is still
    // untouched.
    fs::create_directories(DevicePath("/storage0/B.dat.tmp"));
    EXPECT_FALSE(RestoreConfiguration::StoreData("/storage0/B.dat", nullptr, member));
    EXPECT_EQ(ftp_test::ReadFile(DevicePath("/storage0/B.dat")), "old");

    // A member without data is not an empty file: the call returns false and the file written by
    // the first call stays.
    JsonDataField* none = holder.InsertValue("n", static_cast<unsigned char*>(nullptr), 0, true);
    EXPECT_FALSE(RestoreConfiguration::StoreData("/storage0/A.dat", nullptr, none));
    EXPECT_TRUE(fs::exists(DevicePath("/storage0/A.dat")));
}

TEST_F(ReadableRestoreTest, PackedDocumentOfAnOlderLayoutRestoresItsLegacyUsers) {
    // Built member by member as a panel of layout 0x10241121 wrote it: users without rights.
    EncryptDataModel doc(0x10241121);
    doc.deviceVersion->SetValue("1.01.0");
    doc.settingsVersion->value = 0x10241121;
    doc.networkSettingsVersion->value = 0x30240416;
    doc.timeSettingsVersion->value = 5;
    // Creates the settings file that is packed next. Its content is the panel's current record;
    // the age of the document lies in its declared layout and its users.
    general_->Store();
    std::string settings = b64encode(File("/storage0/ZorIntercomeV1.cfg").data(),
                                     File("/storage0/ZorIntercomeV1.cfg").size());
    doc.settings->SetValue(reinterpret_cast<unsigned char*>(&settings[0]),
                           static_cast<int>(settings.size()));
    ASSERT_TRUE(
        doc.Users()->FromJsonString("[{\"name\":\"olga\",\"password\":\"****\",\"role\":100},"
                                    "{\"name\":\"petr\",\"password\":\"****\",\"role\":500}]",
                                    -1));
    // Comes after the users are read in, since their text is part of the sign.
    doc.CalculateSign();
    const std::string request = "{\"name\":\"QX-5050\",\"data\":" + JsonText(doc) +
                                ",\"isIgnoreNetworkSettings\":true,\"whichIsInterface\":9,"
                                "\"whoIsUser\":\"admin\",\"fileName\":\"old.dat\"}";
    ASSERT_TRUE(broker_.Publish("device/backup/set", request));
    // The count is that of the list in the document, so it is 2 although only one of the two
    // becomes an account.
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[I] RestoreConfiguration::InsertUsersList users:2"); }, 60000))
        << Logs();
    EXPECT_TRUE(log_.WaitFor("[W] RestoreConfiguration::Process. Version does not match!"));
    // The unknown role of the older layout is no account.
    EXPECT_EQ(UserNames(), (std::vector<std::string>{"admin:255", "olga:100"}));
}

TEST_F(BackupServiceTest, ImportedAliasChunksCompleteAPackedRestore) {
    StoreAliases(40);
    const std::string aliasFile = File("/storage0/CallersAliasesV1.dat");
    ASSERT_GE(aliasFile.size(), 17u);
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, true, false)));
    const std::string document = Await(kGet);
    // The restore below depends on this: the aliases were asked for, but over the broker they are
    // announced as null and have to be supplied in chunks.
    ASSERT_NE(document.find("\"callersAliases\":null}"), std::string::npos);
    const std::string restore = "{\"name\":\"QX-5050\",\"data\":" + document +
                                ",\"isIgnoreNetworkSettings\":true,\"whichIsInterface\":9,"
                                "\"whoIsUser\":\"admin\",\"fileName\":\"p.dat\"}";

    // Without the aliases the sign does not hold.
    fs::remove(DevicePath("/storage0/CallersAliasesV1.dat"));
    ASSERT_TRUE(broker_.Publish("device/backup/set", restore));
    ASSERT_TRUE(WaitUntil(
        [&] { return log_.Contains("[E] BackupRestoreFromWeb:: Parse model error"); }, 60000));
    EXPECT_FALSE(fs::exists(DevicePath("/storage0/CallersAliasesV1.dat")));

    // Imported in two pieces (a stray one first, dropped), each acknowledged.
    const std::string aliases = b64encode(aliasFile.data(), aliasFile.size());
    // The cut need not fall on a group of four characters, so the two pieces have to be joined
    // before they are decoded.
    const size_t half = aliases.size() / 2;
    // Manipulation 2 hands a chunk to the panel, while 1 in the export test asks for one.
    auto chunk = [](const std::string& data, int number, int total) {
        return "{\"data\":\"" + data + "\",\"numberChunk\":" + std::to_string(number) +
               ",\"totalChunk\":" + std::to_string(total) + ",\"backupManipulation\":2}";
    };
    // Number 3 of 2 cannot belong to any import. It gets no acknowledgement, so the first message
    // on the topic is the one for chunk 1.
    ASSERT_TRUE(broker_.Publish("device/backup/callaliase/set", chunk("QUJD", 3, 2)));
    ASSERT_TRUE(
        broker_.Publish("device/backup/callaliase/set", chunk(aliases.substr(0, half), 1, 2)));
    rapidjson::Document ack;
    ack.Parse(Await(kChunkGet).c_str());
    ASSERT_TRUE(ack.IsObject());
    // An acknowledgement names the next chunk expected and carries no data: after chunk 1 it says
    // 2.
    EXPECT_EQ(ack["numberChunk"].GetUint(), 2u);
    EXPECT_TRUE(ack["data"].IsNull());
    ASSERT_TRUE(broker_.Publish("device/backup/callaliase/set", chunk(aliases.substr(half), 2, 2)));
    // Waits until the second piece has been taken, so the restore finds the aliases complete.
    Await(kChunkGet, 2);

    // The same document was refused before, so the old messages are cleared before it is sent
    // again.
    log_.Clear();
    ASSERT_TRUE(broker_.Publish("device/backup/set", restore));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return log_.Contains("[N] The configuration was applied successfully, Filename: p.dat");
        },
        60000))
        << Logs();
    // Equal byte for byte: the joined chunks made the sign hold and were then stored as the alias
    // file.
    EXPECT_EQ(File("/storage0/CallersAliasesV1.dat"), aliasFile);
    // Interface 9: applied without a reboot.
    EXPECT_FALSE(log_.Contains("[C] Device was rebooted by system, reason 'backup':8"));
}

namespace {

// A store that fails half-way through a packed restore: what was written before it is put back,
// the record in use stays as it was, and the restore is not announced as applied.
TEST_F(BackupServiceTest, APackedRestoreWhoseStoreFailsHalfwayPutsBackWhatItWrote) {
    // Both records are written first, so that their files exist and there is an earlier state to
    // put back.
    network_->Store();
    time_->Store();
    ASSERT_TRUE(broker_.Publish("device/backup/request", Request(10, false, false)));
    const std::string document = Await(kGet);
    ASSERT_FALSE(document.empty());
    {
        std::lock_guard<std::recursive_mutex> lock(time_->Lock());
        // The time record now differs from the document, so the restore really has something to
        // overwrite before it fails.
        time_->Record().dayStart += 60;
    }
    ASSERT_TRUE(time_->Store());
    {
        std::lock_guard<std::recursive_mutex> lock(general_->Lock());
        snprintf(general_->Record().common.sosNumber, 64, "%s", "998");
    }
    general_->Store();
    const std::string time = File("/storage0/TimeSettings.cfg");
    const std::string main = File("/storage0/ZorIntercomeV1.cfg");
    // Without this check a missing file would read as empty both times, and the comparison at the
    // end would prove nothing.
    ASSERT_FALSE(time.empty());
    // The network record, written after the time record, cannot be written.
    fs::create_directories(DevicePath("/storage0/NetworkSettings.cfg.tmp"));

    ASSERT_TRUE(broker_.Publish("device/backup/set",
                                "{\"name\":\"QX-5050\",\"data\":" + document +
                                    ",\"isIgnoreNetworkSettings\":false,\"whichIsInterface\":10,"
                                    "\"whoIsUser\":\"admin\",\"fileName\":\"panel.dat\"}"));
    // This line is logged after the files have been put back, so the comparisons below see the
    // final state.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return log_.Contains(
                "[E] Restore:: The records written are put back, the settings are as they were");
        },
        60000))
        << Logs();
    EXPECT_TRUE(log_.WaitFor("[E] RestoreConfiguration::StoreSettings error"));
    // The time file had already been replaced when the network record failed; equal bytes show
    // that it was put back.
    EXPECT_EQ(File("/storage0/TimeSettings.cfg"), time);
    EXPECT_EQ(File("/storage0/ZorIntercomeV1.cfg"), main);
    EXPECT_FALSE(log_.Contains("[N] The configuration was applied successfully"));
    EXPECT_FALSE(log_.Contains("Device was rebooted by system"));
    std::lock_guard<std::recursive_mutex> lock(general_->Lock());
    // The record in memory must keep 998 too; otherwise the running panel and its file would
    // disagree until the next start.
    EXPECT_STREQ(general_->Record().common.sosNumber, "998");
}

}  // namespace
