// Network settings record: the defaults of an empty storage, older layouts stored as files and
// converted on load, the steps' untouched bytes, the downgrade, the removal of the record and the
// layout models of the two newest layouts.
#include "storage/NetworkSettingsStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/JsonText.h"
#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "storage/NetworkSettingsLayoutModels.h"
#include "storage/NetworkSettingsMigrations.h"
#include "storage/TimeSettingsHandOver.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScratchRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

void PutText(Bytes& record, size_t offset, const std::string& text) {
    memcpy(record.data() + offset, text.data(), text.size());
}

void PutLe(Bytes& record, size_t offset, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
        record[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

std::string TextAt(const uint8_t* record, size_t offset, size_t width) {
    const char* text = reinterpret_cast<const char*>(record + offset);
    return std::string(text, strnlen(text, width));
}

// The LAN fields of layouts 5 to 0xB (the MTU width aside), written after the layout table:
// dhcpEnabled 0, ip 8, broadcast 40, netmask 72, gateway 104, primaryDNS 140, secondaryDNS 172.
void PutLan(Bytes& record) {
    record[0] = 0;
    PutText(record, 8, "10.0.0.5");
    PutText(record, 40, "10.0.0.255");
    PutText(record, 72, "255.255.255.0");
    PutText(record, 104, "10.0.0.1");
    PutText(record, 140, "8.8.8.8");
    PutText(record, 172, "8.8.4.4");
}

// Layout 5 (268 bytes): the LAN fields, MTU 1400 as a uint32 at 136, an empty time-server block
// at 204; the reserved bytes 1 to 7 hold 0xEE, which the next layout does not carry.
Bytes Layout5() {
    Bytes record(268, 0);
    PutLan(record);
    memset(record.data() + 1, 0xEE, 7);
    PutLe(record, 136, 1400, 4);
    return record;
}

// Layout 0xB (464 bytes): the LAN fields, MTU 1400 as a uint16 at 136, the time server
// "pool.ntp.org" at 204 and the VPN block at 268: vpnEnabled 1 (268), user "vpnuser" (269),
// password "secret" (333), serverAddress "vpn.example.com" (397), mppeEnabled 1 (461).
Bytes Layout0B() {
    Bytes record(464, 0);
    PutLan(record);
    PutLe(record, 136, 1400, 2);
    PutText(record, 204, "pool.ntp.org");
    record[268] = 1;
    PutText(record, 269, "vpnuser");
    PutText(record, 333, "secret");
    PutText(record, 397, "vpn.example.com");
    record[461] = 1;
    return record;
}

// Layout 0x30221123 (400 bytes): layout 0xC's fields (VPN block at 204, server "vpn.example.com"
// at 333) with lcpEchoInterval at 398 and lcpEchoFailure at 399.
Bytes Layout30221123(uint8_t interval, uint8_t failure) {
    Bytes record(400, 0);
    PutLan(record);
    PutLe(record, 136, 1400, 2);
    record[204] = 1;
    PutText(record, 333, "vpn.example.com");
    record[398] = interval;
    record[399] = failure;
    return record;
}

class NetworkSettingsStorageTest : public ::testing::Test {
protected:
    void SetUp() override { SetSystemLogEnabled(false); }

    std::string RecordPath() const { return root_.Path() + "/storage0/NetworkSettings.cfg"; }

    void WriteStored(uint32_t version, const Bytes& body) {
        std::filesystem::create_directories(root_.Path() + "/storage0");
        Bytes file = record_fixture::RecordFile(version, body);
        std::ofstream(RecordPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }

    // The stored body, with the version it was stored under.
    Bytes ReadStored(uint32_t* version) {
        FileStorageInfo info{};
        GetFileStorageInfo("NetworkSettings.cfg", &info, 0);
        *version = info.present != 0 ? info.version : 0;
        Bytes body(info.size);
        if (info.present == 0 || ReadFromFileStorage(info.version, "NetworkSettings.cfg",
                                                     body.data(), info.size, 0) == 0) {
            return {};
        }
        return body;
    }

    ScratchRoot root_;
    LogCapture log_;
};

TEST_F(NetworkSettingsStorageTest, EmptyStorageGivesTheDefaultsStoredAtOnce) {
    NetworkSettingsStorage storage(false);
    EXPECT_EQ(kMigrationConverted, storage.Load());
    EXPECT_TRUE(log_.WaitFor(
        "[C] Successfully migrated 'NetworkSettings.cfg' from v00000000 to v30240416"));
    EXPECT_TRUE(log_.WaitFor("[I] NetworkSettingsStorage::Store"));

    const NetworkSettingsRecord& r = storage.Record();
    EXPECT_EQ(1, r.dhcpEnabled);
    EXPECT_STREQ("192.168.1.10", r.ip);
    EXPECT_STREQ("192.168.1.255", r.broadcast);
    EXPECT_STREQ("255.255.255.0", r.netmask);
    EXPECT_STREQ("192.168.1.1", r.gateway);
    EXPECT_STREQ("192.168.1.1", r.primaryDNS);
    EXPECT_STREQ("192.168.1.1", r.secondaryDNS);
    EXPECT_EQ(1500, r.mtu);
    EXPECT_EQ(0, r.vpnEnabled);
    EXPECT_EQ(0, r.firewallEnabled);
    EXPECT_STREQ("[]", r.ipList);

    uint32_t version = 0;
    Bytes stored = ReadStored(&version);
    EXPECT_EQ(0x30240416u, version);
    ASSERT_EQ(1004u, stored.size());
    EXPECT_EQ(0, memcmp(stored.data(), &r, stored.size()));
    // The record carries the VPN password: only its owner reads it.
    struct stat st {};
    ASSERT_EQ(0, stat(RecordPath().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Loaded again: the same layout, nothing stored.
    log_.Clear();
    NetworkSettingsStorage again(false);
    EXPECT_EQ(kMigrationSameVersion, again.Load());
    EXPECT_FALSE(log_.Contains("[I] NetworkSettingsStorage::Store"));
    EXPECT_EQ(0, memcmp(&again.Record(), &r, sizeof r));
}

TEST_F(NetworkSettingsStorageTest, FirstLayoutIsCarriedUpWithUntouchedBytesZero) {
    WriteStored(5, Layout5());
    NetworkSettingsStorage storage(false);
    EXPECT_EQ(kMigrationConverted, storage.Load());
    EXPECT_TRUE(log_.WaitFor(
        "[C] Successfully migrated 'NetworkSettings.cfg' from v00000005 to v30240416"));

    // Built by hand from the layout table: the LAN fields kept, the MTU narrowed, the VPN block
    // off and empty, the firewall off with the list "[]"; every other byte zero.
    Bytes expected(1004, 0);
    PutLan(expected);
    PutLe(expected, 136, 1400, 2);
    PutText(expected, 401, "[]");
    const auto* actual = reinterpret_cast<const uint8_t*>(&storage.Record());
    EXPECT_EQ(expected, Bytes(actual, actual + 1004));

    uint32_t version = 0;
    EXPECT_EQ(expected, ReadStored(&version));
    EXPECT_EQ(0x30240416u, version);
}

TEST_F(NetworkSettingsStorageTest, LayoutWithTimeServerMovesTheVpnBlockAndHandsTheServerOver) {
    // In a process of its own: the hand-over is the program's one and is filled only once.
    EXPECT_EXIT(
        {
            WriteStored(0xB, Layout0B());
            // The main record's part of the hand-over (layout 0x4193), parked first as the
            // program does: day 27000 at 10319, night 77400 at 10323, zone 10800 at 10042.
            Bytes main(10440, 0);
            PutLe(main, 10319, 27000, 4);
            PutLe(main, 10323, 77400, 4);
            PutLe(main, 10042, 10800, 4);
            Correction_Settings_V00004194(main.data());

            NetworkSettingsStorage storage(false);
            bool ok = storage.Load() == kMigrationConverted;
            const NetworkSettingsRecord& r = storage.Record();
            ok = ok && r.vpnEnabled == 1 && std::string(r.user) == "vpnuser" &&
                 std::string(r.password) == "secret" &&
                 std::string(r.serverAddress) == "vpn.example.com" && r.mppeEnabled == 1 &&
                 r.lcpEchoInterval == 0 && r.lcpEchoFailure == 0 && r.mtu == 1400 &&
                 std::string(r.ip) == "10.0.0.5" && std::string(r.secondaryDNS) == "8.8.4.4";
            uint8_t time[80] = {};
            ok = ok && Correction_TimeSettings_Initial(time) == 1 &&
                 TextAt(time, 12, 64) == "pool.ntp.org";
            exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(NetworkSettingsStorageTest, LcpEchoValuesAreClampedOnTheWayUp) {
    struct Case {
        uint8_t interval, failure, wantInterval, wantFailure;
    };
    const Case cases[] = {{10, 9, 10, 6}, {45, 5, 30, 2}, {0, 200, 0, 200},
                          {31, 1, 30, 1}, {1, 61, 1, 60}, {30, 2, 30, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.failure));
        WriteStored(0x30221123, Layout30221123(c.interval, c.failure));
        NetworkSettingsStorage storage(false);
        ASSERT_EQ(kMigrationConverted, storage.Load());
        EXPECT_EQ(c.wantInterval, storage.Record().lcpEchoInterval);
        EXPECT_EQ(c.wantFailure, storage.Record().lcpEchoFailure);
        EXPECT_STREQ("vpn.example.com", storage.Record().serverAddress);
    }
}

// Steps fed with sources full of 0xFF: what a step neither copies nor sets stays zero, and texts
// without a terminator come out cut inside their fields.
TEST_F(NetworkSettingsStorageTest, StepsLeaveWhatTheyDoNotCarryZero) {
    Bytes full(1004, 0xFF);
    Bytes out(1004, 0xAA);

    Upgrade_NetworkSettings_V00000006(out.data(), full.data());
    for (size_t i : {1, 7, 138, 139}) {
        EXPECT_EQ(0, out[i]) << "layout 6 byte " << i;
    }
    EXPECT_EQ(0xFFFF, out[136] | out[137] << 8);

    std::fill(out.begin(), out.end(), 0xAA);
    Upgrade_NetworkSettings_V30221123(out.data(), full.data());
    for (size_t end : {268, 332, 396}) {  // the 64th byte of user, password, serverAddress
        EXPECT_EQ(0, out[end]) << "byte " << end;
        EXPECT_EQ(0xFF, out[end - 1]) << "byte " << end - 1;
    }
    EXPECT_EQ(0, out[398]);
    EXPECT_EQ(0, out[399]);

    std::fill(out.begin(), out.end(), 0xAA);
    Upgrade_NetworkSettings_V30230116(out.data(), full.data());
    EXPECT_EQ(0, out[268]);
    EXPECT_EQ(30, out[398]);
    EXPECT_EQ(2, out[399]);

    std::fill(out.begin(), out.end(), 0xAA);
    Upgrade_NetworkSettings_V30240416(out.data(), full.data());
    EXPECT_EQ(Bytes(full.begin(), full.begin() + 400), Bytes(out.begin(), out.begin() + 400));
    EXPECT_EQ(0, out[400]);
    EXPECT_EQ("[]", TextAt(out.data(), 401, 600));
    EXPECT_EQ(Bytes(601, 0), Bytes(out.begin() + 403, out.end()));

    // Down to layout 0xB: the time-server block is an empty text, the rest of it zero.
    std::fill(out.begin(), out.end(), 0xAA);
    Downgrade_NetworkSettings_V0000000C(full.data(), out.data());
    EXPECT_EQ(Bytes(64, 0), Bytes(out.begin() + 204, out.begin() + 268));
    EXPECT_EQ(Bytes(196, 0xFF), Bytes(out.begin() + 268, out.begin() + 464));
}

// The defaults taken down to the first layout and up again: every field survives the walk.
TEST_F(NetworkSettingsStorageTest, WalkDownToTheFirstLayoutAndBackKeepsTheFields) {
    NetworkSettingsRecord current{};
    ASSERT_EQ(kMigrationConverted, MigrateInMemory(0, 0, nullptr, 0x30240416, &current,
                                                   sizeof current, NetworkSettingsMigrations));
    current.dhcpEnabled = 0;
    current.mtu = 1400;
    strcpy(current.user, "u");

    Bytes first(268, 0xAA);
    ASSERT_EQ(kMigrationConverted, MigrateInMemory(0x30240416, sizeof current, &current, 5,
                                                   first.data(), 268, NetworkSettingsMigrations));
    EXPECT_EQ(1400u, first[136] | first[137] << 8 | first[138] << 16 | first[139] << 24u);
    EXPECT_EQ("192.168.1.10", TextAt(first.data(), 8, 32));

    NetworkSettingsRecord back{};
    ASSERT_EQ(kMigrationConverted, MigrateInMemory(5, 268, first.data(), 0x30240416, &back,
                                                   sizeof back, NetworkSettingsMigrations));
    strcpy(current.user, "");  // layout 5 has no VPN block
    EXPECT_EQ(0, memcmp(&current, &back, sizeof back));
}

TEST_F(NetworkSettingsStorageTest, DowngradeWritesTheOlderLayoutAndHoldsLaterStoresBack) {
    NetworkSettingsStorage storage(false);
    storage.Load();
    storage.Record().lcpEchoInterval = 10;
    storage.Record().firewallEnabled = 1;
    ASSERT_EQ(1, storage.Store());
    Bytes before(reinterpret_cast<const uint8_t*>(&storage.Record()),
                 reinterpret_cast<const uint8_t*>(&storage.Record()) + 1004);

    EXPECT_FALSE(storage.Downgrade(0x30240416));
    EXPECT_TRUE(log_.WaitFor("[I] NetworkSettingsStorage:: Downgrade skipped"));
    EXPECT_FALSE(storage.Downgrade(0x12345678));
    EXPECT_TRUE(log_.WaitFor("[I] NetworkSettingsStorage:: Downgrade fail"));

    EXPECT_TRUE(storage.Downgrade(0x30230116));
    EXPECT_TRUE(log_.WaitFor("[I] NetworkSettingsStorage:: Downgrade success"));
    uint32_t version = 0;
    Bytes stored = ReadStored(&version);
    EXPECT_EQ(0x30230116u, version);
    EXPECT_EQ(Bytes(before.begin(), before.begin() + 400), stored);
    // The program keeps running on the current layout without writing it over the older one.
    EXPECT_EQ(0, memcmp(before.data(), &storage.Record(), 1004));
    storage.Store();
    EXPECT_EQ(stored, ReadStored(&version));
    EXPECT_EQ(0x30230116u, version);
}

TEST_F(NetworkSettingsStorageTest, LoadDefaultsRemovesTheRecordAndTheNextLoadBuildsThem) {
    NetworkSettingsStorage storage(false);
    storage.Load();
    strcpy(storage.Record().ip, "10.9.9.9");
    storage.Store();

    storage.LoadDefaults();
    EXPECT_TRUE(log_.WaitFor("[E] NetworkSettingsStorage load defaults"));
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
    EXPECT_EQ(kMigrationConverted, storage.Load());
    EXPECT_STREQ("192.168.1.10", storage.Record().ip);
}

TEST_F(NetworkSettingsStorageTest, ReadOnlyStoreWritesNothing) {
    NetworkSettingsStorage storage(true);
    EXPECT_EQ(kMigrationConverted, storage.Load());
    EXPECT_STREQ("192.168.1.10", storage.Record().ip);
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
    EXPECT_FALSE(log_.Contains("[I] NetworkSettingsStorage::Store"));
}

TEST_F(NetworkSettingsStorageTest, DelayedStoreWritesABurstOnceADelayAfterItsFirstChange) {
    ManualClock clock;
    NetworkSettingsStorage storage(false, 100, clock);
    storage.Load();
    log_.Clear();
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) {
        {
            std::lock_guard<std::recursive_mutex> guard(storage.Lock());
            strcpy(storage.Record().ip, ip);
        }
        storage.StoreWithDelay();
        clock.Advance(std::chrono::milliseconds(30));
    }
    // Due 100 ms after the first change, the later ones riding along; a move returns once the
    // store it brought is over.
    clock.Advance(std::chrono::milliseconds(9));
    EXPECT_TRUE(storage.StorePending());
    EXPECT_FALSE(log_.Contains("[I] NetworkSettingsStorage::Store"));
    clock.Advance(std::chrono::milliseconds(1));
    clock.Advance(std::chrono::milliseconds(400));
    EXPECT_FALSE(storage.StorePending());
    uint32_t version = 0;
    Bytes stored = ReadStored(&version);
    ASSERT_EQ(1004u, stored.size());
    EXPECT_EQ("10.0.0.3", TextAt(stored.data(), 8, 32));
    int stores = 0;
    for (const std::string& line : log_.Lines()) {
        stores += line == "[I] NetworkSettingsStorage::Store" ? 1 : 0;
    }
    EXPECT_EQ(1, stores);
}

TEST_F(NetworkSettingsStorageTest, OnlyTheTwoNewestLayoutsHaveModels) {
    const MigrationEntry* entries = NetworkSettingsMigrations.Fixed();
    ASSERT_EQ(12u, NetworkSettingsMigrations.count);
    for (uint32_t i = 1; i < 10; ++i) {
        EXPECT_EQ(nullptr, entries[i].model()) << i;
    }

    std::unique_ptr<JsonObject> older(entries[10].model());
    auto* v10 = dynamic_cast<NetworkSettingsModelV30230116*>(older.get());
    ASSERT_NE(nullptr, v10);
    EXPECT_EQ(nullptr, dynamic_cast<NetworkSettingsModelV30240416*>(older.get()));

    std::unique_ptr<JsonObject> newest(entries[11].model());
    auto* v11 = dynamic_cast<NetworkSettingsModelV30240416*>(newest.get());
    ASSERT_NE(nullptr, v11);
    const std::string text =
        "{\"dhcpEnabled\":false,\"ip\":\"10.0.0.5\",\"broadcast\":\"10.0.0.255\","
        "\"netmask\":\"255.255.255.0\",\"mtu\":66936,\"gateway\":\"10.0.0.1\","
        "\"primaryDNS\":\"8.8.8.8\",\"secondaryDNS\":\"\",\"vpnEnabled\":true,\"user\":\"u\","
        "\"password\":\"p\",\"serverAddress\":\"" +
        std::string(70, 'v') +
        "\",\"mppeEnabled\":true,\"lcpEchoInterval\":266,\"lcpEchoFailure\":3,"
        "\"firewallEnabled\":true,\"ipList\":[{\"ip\":\"10.1.2.0/24\"}]}";
    ASSERT_TRUE(v11->FromJsonString(text.c_str(), -1));
    Bytes record(1004, 0xAA);
    EXPECT_TRUE(v11->CloneTo(record.data()));
    const auto& r = *reinterpret_cast<const NetworkSettingsRecord*>(record.data());
    EXPECT_EQ(0, r.dhcpEnabled);
    EXPECT_STREQ("10.0.0.5", r.ip);
    EXPECT_EQ(1400, r.mtu);  // low 16 bits of 66936
    EXPECT_EQ(10, r.lcpEchoInterval);
    EXPECT_EQ(std::string(63, 'v'), std::string(r.serverAddress));
    EXPECT_EQ(1, r.firewallEnabled);
    EXPECT_STREQ("[{\"ip\":\"10.1.2.0/24\"}]", r.ipList);

    // The older layout has no firewall keys; its model starts from an all-zero record.
    EXPECT_EQ(
        "{\"dhcpEnabled\":false,\"ip\":\"\",\"broadcast\":\"\",\"netmask\":\"\",\"mtu\":0,"
        "\"gateway\":\"\",\"primaryDNS\":\"\",\"secondaryDNS\":\"\",\"vpnEnabled\":false,"
        "\"user\":\"\",\"password\":\"\",\"serverAddress\":\"\",\"mppeEnabled\":false,"
        "\"lcpEchoInterval\":0,\"lcpEchoFailure\":0}",
        JsonText(*v10));
}

}  // namespace
