// The model factories of the main settings record's migration table: the 15 newest layouts have a
// model; every older layout and the empty entry give none.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shared/versions/MainSettingsTable.h"
#include "shared/versions/SettingsModelV10250214.h"
#include "storage/DataMigrations.h"
#include "storage/MainSettingsMigrations.h"

namespace {

TEST(LayoutModelFactories, TheFifteenNewestLayoutsGiveAModel) {
    // Entry 0 is the empty one and has no factory, so the loop below starts at 1: calling its null
    // pointer would crash.
    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    ASSERT_EQ(MainSettingsMigrations.count, 73u);
    EXPECT_EQ(entries[0].model, nullptr);

    // 0x4167, 0x417C-0x41A6 and the 13 of 0x10221221-0x10231018.
    std::vector<uint32_t> without;
    std::vector<uint32_t> with;
    for (uint32_t i = 1; i < MainSettingsMigrations.count; ++i) {
        const MigrationEntry& entry = entries[i];
        ASSERT_NE(entry.model, nullptr) << std::hex << entry.version;
        // Layouts without a model still have a factory, which returns null. The unique_ptr frees
        // the models that are created.
        std::unique_ptr<JsonObject> model(entry.model());
        if (model == nullptr) {
            without.push_back(entry.version);
            continue;
        }
        with.push_back(entry.version);
        EXPECT_NE(dynamic_cast<VersionedSettingsModel*>(model.get()), nullptr);
    }
    // 57 and 15 make the 72 entries after the empty one. By index, 0 is 0x4167, 1 to 43 are 0x417C
    // to 0x41A6, and 44 to 56 are the 13 that follow.
    ASSERT_EQ(without.size(), 57u);
    EXPECT_EQ(without.front(), 0x4167u);
    EXPECT_EQ(without[1], 0x417Cu);
    EXPECT_EQ(without[43], 0x41A6u);
    EXPECT_EQ(without[44], 0x10221221u);
    EXPECT_EQ(without.back(), 0x10231018u);
    ASSERT_EQ(with.size(), 15u);
    EXPECT_EQ(with.front(), 0x10231123u);
    EXPECT_EQ(with.back(), 0x10250214u);

    // The last entry has to be the current layout: its factory is compared by address and its size
    // with the model's own record size.
    const MigrationEntry& current = entries[MainSettingsMigrations.count - 1];
    EXPECT_EQ(current.model, &SettingsModelV10250214::Create);
    EXPECT_EQ(current.size(), SettingsModelV10250214::kRecordSize);
}

}  // namespace
