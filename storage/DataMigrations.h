// The migration engine: converts stored settings records between the layouts of their table and
// loads a stored record straight into the layout the program uses.
#pragma once

#include <cstdint>

#include "storage/MigrationTable.h"

// Results of every walker and loader.
constexpr int kMigrationFailed = 0;
constexpr int kMigrationConverted = 1;
constexpr int kMigrationSameVersion = 2;

// Fixed records: converts storedSize bytes of records in the stored layout one by one and hands
// each converted record to the sink. A stored size of 0 stands for one record read from stored.
int DataMigrations(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                   const void* stored, uint32_t storedSize, void* sinkContext, MigrationSink sink);

// Context of CopyRecordSink: every record is copied over the same len bytes at dst.
struct CopyRecordContext {
    void* dst;
    uint32_t len;
};
int CopyRecordSink(void* context, const void* record);

// A restore keeps the record in use under a second name, "<name>.restoring", until the restored
// one has loaded.
constexpr const char* kRestoringSuffix = ".restoring";

// Reads the stored record of that name (storage kind 0) into dst in the wanted layout, or builds
// the defaults when it is missing or cannot be used. keepBadAside is for the one process that
// writes the record: a stored record that is about to be replaced by defaults is first renamed
// to "<name>.bad" beside it (later ones to "<name>.bad.1" .. "<name>.bad.9", the last reused),
// and a copy a restore kept ("<name>.restoring") is put back under the name and loaded instead.
int LoadAndMigrate(const char* name, uint32_t wantedVersion, const MigrationTable& table, void* dst,
                   uint32_t len, bool keepBadAside = false);

// Byte size of that layout of a fixed-record table; 0 when the table has none (and for 0).
uint32_t GetMigrationSize(uint32_t version, const MigrationTable& table);

// Converts a record held in memory; at most the wanted layout's size is written to dst.
int MigrateInMemory(uint32_t fromVersion, uint32_t sourceSize, const void* source,
                    uint32_t toVersion, void* dst, uint32_t dstSize, const MigrationTable& table);

// Records of variable-size items.
namespace RunUpgrade {
// Upgrades every stored item and hands each (in a buffer of the wanted maximum item size) to the
// sink; a sink result below 1 stops the walk.
int VarDataMigrations(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                      const void* stored, uint32_t storedSize, void* sinkContext,
                      MigrationSink sink);

// Told of a stored item (its bytes in the stored layout) that does not convert; false ends the
// walk.
using RefusedItem = bool (*)(void* context, const uint8_t* item, uint32_t size);

// As VarDataMigrations, but an item that does not convert costs only itself: it is handed to
// refused and the walk goes on. A damaged item (one that cannot be measured) or a sink result
// below 1 still ends it.
int VarDataMigrationsEach(uint32_t storedVersion, uint32_t wantedVersion,
                          const MigrationTable& table, const void* stored, uint32_t storedSize,
                          void* sinkContext, MigrationSink sink, RefusedItem refused);
}  // namespace RunUpgrade

namespace RunDowngrade {
// Downgrades every stored item and appends each, at its own size, at out + *outSize while it fits
// in maxItems times the wanted maximum item size.
int VarDataMigrations(uint32_t storedVersion, uint32_t wantedVersion, const MigrationTable& table,
                      const void* stored, uint32_t storedSize, void* out, uint32_t maxItems,
                      uint32_t* outSize);
}  // namespace RunDowngrade

// Reads the stored variable-item record of that name (storage kind 1) into out in the older
// wanted layout.
int LoadAndMigrateVarData(const char* name, uint32_t wantedVersion, const MigrationTable& table,
                          void* out, uint32_t maxItems, uint32_t* outSize);

// Keeps the stored record of that name aside as "<name>.bad" (then "<name>.bad.1" .. ".bad.9",
// the last reused) before whoever found it unusable writes the name again.
void KeepRecordAside(const char* name);

// Removes the copy a restore kept of that record ("<name>.restoring"), once the record under the
// name has loaded.
void DropRestoringCopy(const char* name);
