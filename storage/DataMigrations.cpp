#include "storage/DataMigrations.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"

namespace {

constexpr int kFixedKind = 0;
constexpr int kVarDataKind = 1;
constexpr uint32_t kNoEntry = UINT32_MAX;

// A zero-filled buffer from the free store: a step that leaves bytes unwritten never passes
// leftovers of the heap on to storage.
class ZeroBuffer {
public:
    explicit ZeroBuffer(size_t size)
        : data_(static_cast<uint8_t*>(calloc(size > 0 ? size : 1, 1))) {}
    ~ZeroBuffer() { free(data_); }
    ZeroBuffer(const ZeroBuffer&) = delete;
    ZeroBuffer& operator=(const ZeroBuffer&) = delete;
    ZeroBuffer(ZeroBuffer&& other) noexcept : data_(other.data_) { other.data_ = nullptr; }
    ZeroBuffer& operator=(ZeroBuffer&& other) noexcept {
        std::swap(data_, other.data_);
        return *this;
    }

    uint8_t* get() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    uint8_t* data_;
};

// The walkers' shared search rules, for either kind of entry.
template <typename Entry>
uint32_t FindVersion(const Entry* entries, uint32_t count, uint32_t version) {
    for (uint32_t i = 0; i < count; ++i) {
        if (entries[i].version == version) {
            return i;
        }
    }
    return kNoEntry;
}

// The stored entry; an unknown version restarts from the version-0 entry (the defaults).
template <typename Entry>
uint32_t FindStoredEntry(const Entry* entries, uint32_t count, uint32_t version, const char* who) {
    uint32_t index = FindVersion(entries, count, version);
    if (index != kNoEntry) {
        return index;
    }
    index = FindVersion(entries, count, 0u);
    if (index != kNoEntry) {
        Log("[E] %s. Restart from initial", who);
        return index;
    }
    Log("[E] %s. no migration found for stored", who);
    return kNoEntry;
}

bool TableEmpty(const MigrationTable& table) {
    return table.entries == nullptr || table.count == 0;
}

uint32_t SizeOf(const MigrationEntry& entry) {
    return entry.size != nullptr ? entry.size() : 0;
}

uint32_t MaxItemSizeOf(const VarDataMigrationEntry& entry) {
    return entry.maxItemSize != nullptr ? entry.maxItemSize() : 0;
}

// Converts one fixed record from entry `from` to entry `to` (different entries); the result,
// in the layout of `to`, is left in *result.
bool WalkRecord(const MigrationEntry* entries, uint32_t from, uint32_t to, const void* record,
                ZeroBuffer* result) {
    const void* source = record;
    ZeroBuffer previous(0);
    if (to > from) {
        for (uint32_t i = from + 1; i <= to; ++i) {
            uint32_t size = SizeOf(entries[i]);
            if (entries[i].upgrade == nullptr || size == 0) {
                return false;
            }
            ZeroBuffer next(size);
            if (!next) {
                return false;
            }
            entries[i].upgrade(next.get(), source);
            previous = std::move(next);
            source = previous.get();
        }
    } else {
        for (uint32_t i = from; i > to; --i) {
            uint32_t size = SizeOf(entries[i - 1]);
            if (entries[i].downgrade == nullptr || size == 0) {
                return false;
            }
            ZeroBuffer next(size);
            if (!next) {
                return false;
            }
            entries[i].downgrade(source, next.get());
            previous = std::move(next);
            source = previous.get();
        }
    }
    *result = std::move(previous);
    return true;
}

// Runs the item steps from entry `from` to entry `to`; the converted item is left in *result.
bool WalkItem(const VarDataMigrationEntry* entries, uint32_t from, uint32_t to, const void* item,
              ZeroBuffer* result) {
    const void* source = item;
    ZeroBuffer previous(0);
    if (to > from) {
        for (uint32_t i = from + 1; i <= to; ++i) {
            uint32_t size = MaxItemSizeOf(entries[i]);
            if (entries[i].upgrade == nullptr || size == 0) {
                return false;
            }
            ZeroBuffer next(size);
            if (!next || entries[i].upgrade(next.get(), source) == 0) {
                return false;
            }
            previous = std::move(next);
            source = previous.get();
        }
    } else {
        for (uint32_t i = from; i > to; --i) {
            uint32_t size = MaxItemSizeOf(entries[i - 1]);
            if (entries[i].downgrade == nullptr || size == 0) {
                return false;
            }
            ZeroBuffer next(size);
            if (!next || entries[i].downgrade(source, next.get()) == 0) {
                return false;
            }
            previous = std::move(next);
            source = previous.get();
        }
    }
    *result = std::move(previous);
    return true;
}

// The item's size as its size function reads it. A size function reads the item's own length
// fields, up to the layout's item size: an item that may run past the end of the stored body is
// measured from a zero-padded copy, so nothing is read beyond the body.
int MeasureWithin(const VarDataMigrationEntry& entry, const void* item, uint32_t left) {
    uint32_t max = MaxItemSizeOf(entry);
    if (max == 0 || left >= max) {
        return entry.itemSize(item);
    }
    ZeroBuffer padded(max);
    if (!padded) {
        return 0;
    }
    memcpy(padded.get(), item, left);
    return entry.itemSize(padded.get());
}

// Measures the stored item at `item`; 0 when it is damaged, does not fit in the bytes left or
// in its layout's item buffer (the steps read it through its own length fields).
uint32_t MeasureStoredItem(const VarDataMigrationEntry& entry, const uint8_t* item, uint32_t left,
                           const char* who) {
    if (entry.itemSize == nullptr) {
        // A walk restarted from the defaults has no way to step through the stored items.
        Log("[E] %s. undefined behaviour", who);
        return 0;
    }
    uint32_t max = MaxItemSizeOf(entry);
    int size = MeasureWithin(entry, item, left);
    if (size < 1) {
        Log("[E] %s. damaged record", who);
        return 0;
    }
    if (static_cast<uint32_t>(size) > left || (max > 0 && static_cast<uint32_t>(size) > max)) {
        Log("[E] %s. stored data size exceeds for record", who);
        return 0;
    }
    return static_cast<uint32_t>(size);
}

// Everything both item walkers check before the first item; false ends the walk with 0.
struct VarWalk {
    const VarDataMigrationEntry* entries = nullptr;
    uint32_t stored = 0;
    uint32_t wanted = 0;
};

bool PrepareVarWalk(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                    const void* stored, uint32_t storedSize, const char* who, VarWalk* walk) {
    if (stored == nullptr && (storedVersion != 0 || storedSize != 0)) {
        Log("[E] %s. args error", who);
        return false;
    }
    if (TableEmpty(table)) {
        Log("[E] %s. no migration found for stored", who);
        return false;
    }
    walk->entries = table.Var();
    walk->stored = FindStoredEntry(walk->entries, table.count, storedVersion, who);
    if (walk->stored == kNoEntry) {
        return false;
    }
    walk->wanted = FindVersion(walk->entries, table.count, wantedVersion);
    if (walk->wanted == kNoEntry) {
        Log("[E] %s. no migration found for current", who);
        return false;
    }
    const VarDataMigrationEntry& from = walk->entries[walk->stored];
    if (from.version != 0 && storedSize != 0 && from.itemSize != nullptr) {
        int first = MeasureWithin(from, stored, storedSize);
        if (first > 0 && static_cast<uint32_t>(first) > storedSize) {
            Log("[E] %s. stored data size exceeds for record", who);
            return false;
        }
    }
    return true;
}

// Converts the stored item at `data` (`left` bytes remain) into `item`, a zeroed buffer of the
// wanted layout's maximum item size. On success `size` is the stored bytes the item took and
// `length` the converted item's own measure (0 when its layout cannot measure items); false after
// the log line when the item is damaged or does not convert within its buffer.
bool ConvertStoredItem(const VarWalk& walk, const uint8_t* data, uint32_t left, uint8_t* item,
                       uint32_t itemMax, const char* who, uint32_t* size, uint32_t* length) {
    *size = MeasureStoredItem(walk.entries[walk.stored], data, left, who);
    if (*size == 0) {
        return false;
    }
    ZeroBuffer converted(0);
    if (!WalkItem(walk.entries, walk.stored, walk.wanted, data, &converted)) {
        Log("[E] %s. undefined behaviour", who);
        return false;
    }
    memcpy(item, converted.get(), itemMax);
    *length = 0;
    const VarDataMigrationEntry& wanted = walk.entries[walk.wanted];
    if (wanted.itemSize != nullptr) {
        // Whoever reads the item goes by its own length fields: it must lie within the buffer.
        int measured = wanted.itemSize(item);
        if (measured < 1 || static_cast<uint32_t>(measured) > itemMax) {
            Log("[E] %s. undefined behaviour", who);
            return false;
        }
        *length = static_cast<uint32_t>(measured);
    }
    return true;
}

bool ValidName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    std::string n(name);
    return n.find('/') == std::string::npos && n.find("..") == std::string::npos;
}

std::string StoredFilePath(const char* name) {
    return DevicePath(std::string("/storage0/") + name);
}

bool StoredFileExists(const char* name) {
    struct stat st {};
    return ValidName(name) && stat(StoredFilePath(name).c_str(), &st) == 0;
}

// Copies kept aside per record: "<name>.bad", then "<name>.bad.1" up to "<name>.bad.9".
constexpr int kBadCopies = 10;

std::string BadCopyName(const char* name, int index) {
    std::string kept = std::string(name) + ".bad";
    return index == 0 ? kept : kept + "." + std::to_string(index);
}

// Keeps a stored record that is about to be replaced by defaults, so it can still be looked at.
// Earlier copies stay; once all are taken the newest replaces the last one, so the first
// damage and the latest are both there.
void KeepStoredRecordAside(const char* name) {
    if (!StoredFileExists(name)) {
        return;
    }
    int index = 0;
    while (index < kBadCopies - 1 && StoredFileExists(BadCopyName(name, index).c_str())) {
        ++index;
    }
    const std::string kept = BadCopyName(name, index);
    if (rename(StoredFilePath(name).c_str(), StoredFilePath(kept.c_str()).c_str()) != 0) {
        Log("[E] DataMigrations. could not keep '%s' aside", name);
        return;
    }
    Log("[E] DataMigrations. stored '%s' cannot be used, kept as '%s'", name, kept.c_str());
}

std::string RestoringCopyName(const char* name) {
    return std::string(name) + kRestoringSuffix;
}

// In place of defaults: the record a restore kept aside while the restored one replaced it (a
// restore cut short, or a restored record that does not load). The one under the name goes aside
// as any record that cannot be used; false when there is no such copy.
bool PutRestoringCopyBack(const char* name, bool unusable) {
    const std::string copy = RestoringCopyName(name);
    if (!StoredFileExists(copy.c_str())) {
        return false;
    }
    if (unusable) {
        KeepStoredRecordAside(name);
    }
    if (rename(StoredFilePath(copy.c_str()).c_str(), StoredFilePath(name).c_str()) != 0) {
        Log("[E] DataMigrations. could not put '%s' back", copy.c_str());
        return false;
    }
    Log("[E] DataMigrations. stored '%s' cannot be used, '%s' is back", name, copy.c_str());
    return true;
}

}  // namespace

int DataMigrations(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                   const void* stored, uint32_t storedSize, void* sinkContext, MigrationSink sink) {
    if (storedVersion == wantedVersion) {
        return kMigrationSameVersion;
    }
    if ((stored == nullptr && storedVersion != 0) || sink == nullptr) {
        Log("[E] DataMigrations. args error");
        return kMigrationFailed;
    }
    if (TableEmpty(table)) {
        Log("[E] DataMigrations. no migration found for stored");
        return kMigrationFailed;
    }
    const MigrationEntry* entries = table.Fixed();
    uint32_t from = FindStoredEntry(entries, table.count, storedVersion, "DataMigrations");
    if (from == kNoEntry) {
        return kMigrationFailed;
    }
    uint32_t to = FindVersion(entries, table.count, wantedVersion);
    if (to == kNoEntry) {
        Log("[E] DataMigrations. no migration found for current");
        return kMigrationFailed;
    }

    uint32_t wantedSize = SizeOf(entries[to]);
    uint32_t records = 1;
    uint32_t advance = 0;
    if (entries[from].version != 0 && storedSize != 0) {
        uint32_t storedLayout = SizeOf(entries[from]);
        if (storedLayout == 0 || storedSize % storedLayout != 0) {
            Log("[E] DataMigrations. stored data does not match the migration");
            return kMigrationFailed;
        }
        records = storedSize / storedLayout;
        advance = storedLayout;
    }
    size_t outputSize = size_t{wantedSize} * records;
    if (outputSize == 0) {
        Log("[E] DataMigrations. undefined behaviour");
        return kMigrationFailed;
    }
    if (from == to) {
        Log("[E] DataMigrations. undefined behaviour");
        return kMigrationFailed;
    }
    ZeroBuffer output(outputSize);
    if (!output) {
        Log("[E] DataMigrations. undefined behaviour");
        return kMigrationFailed;
    }

    const auto* source = static_cast<const uint8_t*>(stored);
    for (uint32_t r = 0; r < records; ++r) {
        ZeroBuffer converted(0);
        if (!WalkRecord(entries, from, to, source, &converted)) {
            Log("[E] DataMigrations. undefined behaviour");
            return kMigrationFailed;
        }
        uint8_t* slot = output.get() + size_t{wantedSize} * r;
        memcpy(slot, converted.get(), wantedSize);
        if (sink(sinkContext, slot) == 0) {
            return kMigrationFailed;
        }
        if (source != nullptr) {
            source += advance;
        }
    }
    return kMigrationConverted;
}

int CopyRecordSink(void* context, const void* record) {
    auto* copy = static_cast<CopyRecordContext*>(context);
    if (copy == nullptr || record == nullptr || (copy->dst == nullptr && copy->len > 0)) {
        return 0;
    }
    if (copy->len > 0) {
        memcpy(copy->dst, record, copy->len);
    }
    return 1;
}

uint32_t GetMigrationSize(uint32_t version, const MigrationTable& table) {
    if (version == 0 || TableEmpty(table)) {
        return 0;
    }
    uint32_t index = FindVersion(table.Fixed(), table.count, version);
    return index == kNoEntry ? 0 : SizeOf(table.Fixed()[index]);
}

int MigrateInMemory(uint32_t fromVersion, uint32_t sourceSize, const void* source,
                    uint32_t toVersion, void* dst, uint32_t dstSize, const MigrationTable& table) {
    if (fromVersion == toVersion) {
        return kMigrationSameVersion;
    }
    // A record in memory always comes with its size; 0 would let the steps read past it.
    if (dst == nullptr || (fromVersion != 0 && (source == nullptr || sourceSize == 0))) {
        Log("[E] DataMigrations. args error");
        return kMigrationFailed;
    }
    uint32_t wantedSize = GetMigrationSize(toVersion, table);
    CopyRecordContext copy{dst, dstSize < wantedSize ? dstSize : wantedSize};
    return DataMigrations(fromVersion, toVersion, table, source, sourceSize, &copy, CopyRecordSink);
}

int LoadAndMigrate(const char* name, uint32_t wantedVersion, const MigrationTable& table, void* dst,
                   uint32_t len, bool keepBadAside) {
    FileStorageInfo info{};
    GetFileStorageInfo(name, &info, kFixedKind);

    // unusable: something is stored under the name that the defaults are about to replace.
    bool unusable = false;
    uint32_t storedVersion = 0;
    uint32_t storedSize = 0;
    ZeroBuffer buffer(0);
    if (info.present != 0 && info.size > 0) {
        buffer = ZeroBuffer(info.size);
        storedSize = info.size;
        if (buffer &&
            ReadFromFileStorage(info.version, name, buffer.get(), info.size, kFixedKind) != 0) {
            storedVersion = info.version;
        }
    } else if (info.present == 0 && keepBadAside && StoredFileExists(name)) {
        // The storage reports a damaged record as absent.
        unusable = true;
    }
    if (info.present != 0 && storedVersion == 0) {
        // Unreadable, empty, or stored under version 0: nothing in it can be converted.
        unusable = true;
    }
    if (storedVersion != 0 &&
        (TableEmpty(table) || FindVersion(table.Fixed(), table.count, storedVersion) == kNoEntry)) {
        unusable = true;  // an unknown layout restarts from the defaults
    }

    // Never more than the wanted layout is copied, and never more than the caller's buffer.
    uint32_t wantedSize = GetMigrationSize(wantedVersion, table);
    CopyRecordContext copy{dst, len < wantedSize ? len : wantedSize};
    int result = DataMigrations(storedVersion, wantedVersion, table,
                                storedVersion != 0 ? buffer.get() : nullptr,
                                storedVersion != 0 ? storedSize : 0, &copy, CopyRecordSink);
    if (result == kMigrationSameVersion) {
        if (storedVersion != 0 && storedSize == len && dst != nullptr) {
            memcpy(dst, buffer.get(), len);
            return kMigrationSameVersion;
        }
        Log("[E] DataMigrations. wrong size of stored data");
        unusable = unusable || info.present != 0;
    } else if (result == kMigrationConverted) {
        // Built from the defaults (nothing stored, or a layout the table does not know): a copy
        // kept by a restore comes first (once: it is no longer there on the second pass).
        if ((storedVersion == 0 || unusable) && keepBadAside &&
            PutRestoringCopyBack(name, unusable)) {
            return LoadAndMigrate(name, wantedVersion, table, dst, len, keepBadAside);
        }
        if (unusable && keepBadAside) {
            KeepStoredRecordAside(name);
        }
        Log("[C] Successfully migrated '%s' from v%08X to v%08X", name, storedVersion,
            wantedVersion);
        return kMigrationConverted;
    } else if (info.present != 0) {
        unusable = true;
    }

    if (keepBadAside && PutRestoringCopyBack(name, unusable)) {
        return LoadAndMigrate(name, wantedVersion, table, dst, len, keepBadAside);
    }

    // Last resort: the defaults of entry 1 carried up to the wanted layout.
    if (DataMigrations(0, wantedVersion, table, nullptr, 0, &copy, CopyRecordSink) !=
        kMigrationConverted) {
        return kMigrationFailed;
    }
    if (unusable && keepBadAside) {
        KeepStoredRecordAside(name);
    }
    Log("[C] Successfully migrated '%s' from v%08X to v%08X", name, 0u, wantedVersion);
    return kMigrationConverted;
}

namespace RunUpgrade {

int VarDataMigrations(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                      const void* stored, uint32_t storedSize, void* sinkContext,
                      MigrationSink sink) {
    static const char* const kWho = "RunUpgrade::VarDataMigrations";
    if (storedVersion == wantedVersion) {
        return kMigrationSameVersion;
    }
    VarWalk walk;
    if (sink == nullptr) {
        Log("[E] %s. args error", kWho);
        return kMigrationFailed;
    }
    if (!PrepareVarWalk(storedVersion, wantedVersion, table, stored, storedSize, kWho, &walk)) {
        return kMigrationFailed;
    }
    const VarDataMigrationEntry& wanted = walk.entries[walk.wanted];
    uint32_t itemMax = MaxItemSizeOf(wanted);
    if (storedSize == 0) {
        return kMigrationFailed;
    }
    ZeroBuffer item(itemMax);
    if (itemMax == 0 || !item) {
        Log("[E] %s. undefined behaviour", kWho);
        return kMigrationFailed;
    }

    if (walk.wanted <= walk.stored) {
        Log("[E] %s. undefined behaviour", kWho);
        return kMigrationFailed;
    }
    const auto* data = static_cast<const uint8_t*>(stored);
    for (uint32_t pos = 0; pos < storedSize;) {
        uint32_t size = 0;
        uint32_t length = 0;
        if (!ConvertStoredItem(walk, data + pos, storedSize - pos, item.get(), itemMax, kWho, &size,
                               &length) ||
            sink(sinkContext, item.get()) < 1) {
            return kMigrationFailed;
        }
        pos += size;
    }
    return kMigrationConverted;
}

int VarDataMigrationsEach(uint32_t storedVersion, uint32_t wantedVersion,
                          const MigrationTable& table, const void* stored, uint32_t storedSize,
                          void* sinkContext, MigrationSink sink, RefusedItem refused) {
    static const char* const kWho = "RunUpgrade::VarDataMigrations";
    if (storedVersion == wantedVersion) {
        return kMigrationSameVersion;
    }
    VarWalk walk;
    if (sink == nullptr || refused == nullptr) {
        Log("[E] %s. args error", kWho);
        return kMigrationFailed;
    }
    if (!PrepareVarWalk(storedVersion, wantedVersion, table, stored, storedSize, kWho, &walk) ||
        storedSize == 0) {
        return kMigrationFailed;
    }
    uint32_t itemMax = MaxItemSizeOf(walk.entries[walk.wanted]);
    ZeroBuffer item(itemMax);
    if (itemMax == 0 || !item || walk.wanted <= walk.stored) {
        Log("[E] %s. undefined behaviour", kWho);
        return kMigrationFailed;
    }
    const auto* data = static_cast<const uint8_t*>(stored);
    for (uint32_t pos = 0; pos < storedSize;) {
        uint32_t size = 0;
        uint32_t length = 0;
        memset(item.get(), 0, itemMax);
        if (!ConvertStoredItem(walk, data + pos, storedSize - pos, item.get(), itemMax, kWho, &size,
                               &length)) {
            // An item that cannot even be measured ends the walk: nothing after it can be found.
            if (size == 0 || !refused(sinkContext, data + pos, size)) {
                return kMigrationFailed;
            }
        } else if (sink(sinkContext, item.get()) < 1) {
            return kMigrationFailed;
        }
        pos += size;
    }
    return kMigrationConverted;
}

}  // namespace RunUpgrade

namespace RunDowngrade {

int VarDataMigrations(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                      const void* stored, uint32_t storedSize, void* out, uint32_t maxItems,
                      uint32_t* outSize) {
    static const char* const kWho = "RunDowngrade::VarDataMigrations";
    if (outSize == nullptr) {
        Log("[E] %s. args error", kWho);
        return kMigrationFailed;
    }
    if (storedVersion == wantedVersion) {
        *outSize = storedSize;
        return kMigrationSameVersion;
    }
    if (out == nullptr && maxItems > 0) {
        Log("[E] %s. args error", kWho);
        return kMigrationFailed;
    }
    VarWalk walk;
    if (!PrepareVarWalk(storedVersion, wantedVersion, table, stored, storedSize, kWho, &walk)) {
        return kMigrationFailed;
    }
    const VarDataMigrationEntry& wanted = walk.entries[walk.wanted];
    uint32_t itemMax = MaxItemSizeOf(wanted);
    uint64_t room = uint64_t{maxItems} * itemMax;
    if (storedSize == 0) {
        return kMigrationFailed;
    }
    ZeroBuffer item(itemMax);
    if (itemMax == 0 || !item || wanted.itemSize == nullptr) {
        Log("[E] %s. undefined behaviour", kWho);
        return kMigrationFailed;
    }

    if (walk.wanted >= walk.stored) {
        Log("[E] %s. undefined behaviour", kWho);
        return kMigrationFailed;
    }
    const auto* data = static_cast<const uint8_t*>(stored);
    auto* target = static_cast<uint8_t*>(out);
    bool full = false;
    for (uint32_t pos = 0; pos < storedSize;) {
        uint32_t size = 0;
        uint32_t length = 0;
        if (!ConvertStoredItem(walk, data + pos, storedSize - pos, item.get(), itemMax, kWho, &size,
                               &length)) {
            return kMigrationFailed;
        }
        // Items are appended while they fit; once one does not, the rest are left out.
        if (!full && uint64_t{*outSize} + length <= room) {
            memcpy(target + *outSize, item.get(), length);
            *outSize += length;
        } else {
            full = true;
        }
        pos += size;
    }
    return kMigrationConverted;
}

}  // namespace RunDowngrade

int LoadAndMigrateVarData(const char* name, uint32_t wantedVersion, const MigrationTable& table,
                          void* out, uint32_t maxItems, uint32_t* outSize) {
    if (outSize == nullptr) {
        Log("[E] RunDowngrade::VarDataMigrations. args error");
        return kMigrationFailed;
    }
    FileStorageInfo info{};
    GetFileStorageInfo(name, &info, kVarDataKind);

    uint32_t storedVersion = 0;
    uint32_t storedSize = 0;
    ZeroBuffer buffer(0);
    if (info.present != 0) {
        storedVersion = info.version;
        storedSize = info.size;
        buffer = ZeroBuffer(info.size);
        if (!buffer || (info.size > 0 && ReadFromFileStorage(info.version, name, buffer.get(),
                                                             info.size, kVarDataKind) == 0)) {
            storedVersion = 0;
        }
    }
    const uint8_t* data = info.present != 0 ? buffer.get() : nullptr;

    const uint32_t startSize = *outSize;
    int result = RunDowngrade::VarDataMigrations(storedVersion, wantedVersion, table, data,
                                                 storedSize, out, maxItems, outSize);
    if (result == kMigrationSameVersion) {
        // The record is copied whole, and only when it fits in the room the caller gave.
        uint64_t room = 0;
        if (!TableEmpty(table)) {
            uint32_t index = FindVersion(table.Var(), table.count, wantedVersion);
            if (index != kNoEntry) {
                room = uint64_t{maxItems} * MaxItemSizeOf(table.Var()[index]);
            }
        }
        if (*outSize == storedSize && storedSize <= room && (storedSize == 0 || out != nullptr)) {
            if (storedSize > 0) {
                memcpy(out, data, storedSize);
            }
            return kMigrationSameVersion;
        }
        Log("[E] DataMigrations. wrong size of stored data");
    } else if (result == kMigrationConverted) {
        Log("[C] Successfully migrated '%s' from v%08X to v%08X", name, storedVersion,
            wantedVersion);
        return kMigrationConverted;
    }

    *outSize = startSize;
    result = RunDowngrade::VarDataMigrations(0, wantedVersion, table, data, storedSize, out,
                                             maxItems, outSize);
    if (result == kMigrationConverted) {
        Log("[C] Successfully migrated '%s' from v%08X to v%08X", name, 0u, wantedVersion);
        return kMigrationConverted;
    }
    *outSize = startSize;
    return kMigrationFailed;
}

void KeepRecordAside(const char* name) {
    KeepStoredRecordAside(name);
}

void DropRestoringCopy(const char* name) {
    const std::string copy = RestoringCopyName(name);
    if (StoredFileExists(copy.c_str()) && unlink(StoredFilePath(copy.c_str()).c_str()) == 0) {
        Log("[I] DataMigrations. '%s' loaded, '%s' removed", name, copy.c_str());
    }
}
