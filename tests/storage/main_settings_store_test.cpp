// The main settings store over the real table: a first start on empty storage, a restart, and a
// downgrade of the stored record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "shared/versions/MainSettingsTable.h"
#include "storage/SettingsStorage.h"
#include "tests/storage/MainLayoutTestSupport.h"
#include "tests/support/LogCapture.h"

namespace {

using layouts::FactoryRoot;
using layouts::Record;
using layouts::Walk;

std::vector<uint8_t> StoredRecord(uint32_t* version) {
    FileStorageInfo info{};
    GetFileStorageInfo("ZorIntercomeV1.cfg", &info, 0);
    std::vector<uint8_t> bytes(info.size);
    *version = info.present ? info.version : 0;
    if (info.present &&
        !ReadFromFileStorage(info.version, "ZorIntercomeV1.cfg", bytes.data(), info.size, 0)) {
        bytes.clear();
    }
    return bytes;
}

TEST(MainSettingsStore, FirstStartStoresTheDefaultsOfTheCurrentLayoutOnce) {
    FactoryRoot root;
    LogCapture log;
    SettingsStorage store(false, MainSettingsMigrations);
    EXPECT_EQ(store.Load(), 1);
    EXPECT_TRUE(
        log.Contains("[C] Successfully migrated 'ZorIntercomeV1.cfg' from v00000000 to v10250214"));

    uint32_t version = 0;
    std::vector<uint8_t> stored = StoredRecord(&version);
    EXPECT_EQ(version, 0x10250214u);
    ASSERT_EQ(stored.size(), 19120u);
    // The chain of steps, walked one by one, gives what the store wrote and holds in memory.
    Record defaults = Walk({}, 0, 0x10250214);
    EXPECT_EQ(stored, defaults);
    EXPECT_EQ(memcmp(store.Data(), defaults.data(), defaults.size()), 0);

    // A second start finds the current layout and writes nothing.
    log.Clear();
    SettingsStorage again(false, MainSettingsMigrations);
    EXPECT_EQ(again.Load(), 2);
    EXPECT_EQ(memcmp(again.Data(), defaults.data(), defaults.size()), 0);
}

TEST(MainSettingsStore, DowngradeRewritesTheStoredRecordOnly) {
    FactoryRoot root;
    LogCapture log;
    SettingsStorage store(false, MainSettingsMigrations);
    store.Load();
    std::vector<uint8_t> inMemory(store.Data(), store.Data() + 19120);

    EXPECT_EQ(store.Downgrade(0x10241204), 1);
    EXPECT_TRUE(log.Contains("[I] SettingsStorage:: Downgrade success"));
    uint32_t version = 0;
    std::vector<uint8_t> stored = StoredRecord(&version);
    EXPECT_EQ(version, 0x10241204u);
    EXPECT_EQ(stored.size(), 19112u);
    EXPECT_EQ(stored, Walk(inMemory, 0x10250214, 0x10241204));
    EXPECT_EQ(memcmp(store.Data(), inMemory.data(), inMemory.size()), 0);

    EXPECT_EQ(store.Downgrade(0x10241204), 0);
    EXPECT_TRUE(log.Contains("[I] SettingsStorage:: Downgrade skipped"));
    EXPECT_EQ(store.Downgrade(0x12345678), 0);
    EXPECT_TRUE(log.Contains("[I] SettingsStorage:: Downgrade fail"));
    StoredRecord(&version);
    EXPECT_EQ(version, 0x10241204u);
}

}  // namespace
