// Shared helpers of the main settings layout tests: walking the table step by step (checking
// each step's own result) and a device root that holds the factory-defaults file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "shared/versions/MainSettingsTable.h"
#include "storage/FactoryDefaults.h"
#include "storage/MainSettingsMigrations.h"
#include "tests/support/ScratchRoot.h"

namespace layouts {

using Record = std::vector<uint8_t>;

inline int EntryIndex(uint32_t version) {
    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    for (uint32_t i = 0; i < MainSettingsMigrations.count; ++i) {
        if (entries[i].version == version) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

inline uint32_t SizeOf(uint32_t version) {
    int index = EntryIndex(version);
    return index > 0 ? MainSettingsMigrations.Fixed()[index].size() : 0;
}

// Runs the table's steps one by one from one version to another (0: from nothing), each into a
// fresh buffer of its layout's size filled with garbage so that a byte left unwritten shows.
inline Record Walk(const Record& start, uint32_t from, uint32_t to) {
    const MigrationEntry* entries = MainSettingsMigrations.Fixed();
    int at = EntryIndex(from);
    int target = EntryIndex(to);
    EXPECT_GE(at, 0);
    EXPECT_GE(target, 0);
    if (at < 0 || target < 0) {
        return {};
    }
    Record current = start;
    EXPECT_EQ(current.size(), from == 0 ? 0u : SizeOf(from));
    while (at < target) {
        const MigrationEntry& next = entries[at + 1];
        Record built(next.size(), 0xA5);
        EXPECT_EQ(next.upgrade(built.data(), current.empty() ? nullptr : current.data()), 1)
            << "upgrade to " << std::hex << next.version;
        current.swap(built);
        ++at;
    }
    while (at > target) {
        const MigrationEntry& entry = entries[at];
        Record built(entries[at - 1].size(), 0xA5);
        EXPECT_EQ(entry.downgrade(current.data(), built.data()), 1)
            << "downgrade from " << std::hex << entry.version;
        current.swap(built);
        --at;
    }
    return current;
}

inline Record Defaults(uint32_t version) {
    return Walk({}, 0, version);
}

inline int32_t I32(const Record& r, size_t offset) {
    int32_t value;
    memcpy(&value, r.data() + offset, 4);
    return value;
}
inline uint16_t U16(const Record& r, size_t offset) {
    uint16_t value;
    memcpy(&value, r.data() + offset, 2);
    return value;
}
inline void PutI32(Record& r, size_t offset, int32_t value) {
    memcpy(r.data() + offset, &value, 4);
}
inline void PutU16(Record& r, size_t offset, uint16_t value) {
    memcpy(r.data() + offset, &value, 2);
}
inline std::string Text(const Record& r, size_t offset, size_t width) {
    return std::string(reinterpret_cast<const char*>(r.data() + offset),
                       strnlen(reinterpret_cast<const char*>(r.data() + offset), width));
}
inline void PutText(Record& r, size_t offset, size_t width, const std::string& text) {
    memset(r.data() + offset, 0, width);
    memcpy(r.data() + offset, text.data(), text.size() < width ? text.size() : width);
}

// A scratch device root with the factory-defaults file of the source tree installed.
class FactoryRoot {
public:
    FactoryRoot() {
        std::filesystem::copy_file(PANEL_FACTORY_DEFAULTS_SOURCE, root_.Make(kFactoryDefaultsFile),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    const ScratchRoot& Root() const { return root_; }

private:
    ScratchRoot root_;
};

}  // namespace layouts
