// The per-record tables of layout versions and conversion steps that the migration engine walks.
// Entry 0 of every table is all zero: the version of a record that was never stored.
#pragma once

#include <cstdint>

class JsonObject;

// Fills dst (a fresh buffer of this layout's size) from prev, a record of the layout before.
using UpgradeStep = int (*)(void* dst, const void* prev);
// Fills dst (a fresh buffer of the previous layout's size) from src, a record of this layout.
using DowngradeStep = int (*)(const void* src, void* dst);
using LayoutSize = uint32_t (*)();
// A new JSON model of the layout, or null; the engine keeps it in the table and never calls it.
using ModelFactory = JsonObject* (*)();

struct MigrationEntry {
    uint32_t version;
    UpgradeStep upgrade;
    DowngradeStep downgrade;
    LayoutSize size;
    ModelFactory model;
};

// Records made of variable-size items: steps convert one item; 0 means failure.
using ItemUpgradeStep = int (*)(void* dst, const void* prevItem);
using ItemDowngradeStep = int (*)(const void* srcItem, void* dst);
// Stored bytes of the item that starts here, read from its own length fields; below 1 = damaged.
using ItemSize = int (*)(const void* item);

struct VarDataMigrationEntry {
    uint32_t version;
    ItemUpgradeStep upgrade;
    ItemDowngradeStep downgrade;
    ItemSize itemSize;
    LayoutSize maxItemSize;
    ModelFactory model;
};

// One table per record kind, oldest layout first. A table holds either kind of entry.
struct MigrationTable {
    const void* entries;
    uint32_t count;

    const MigrationEntry* Fixed() const { return static_cast<const MigrationEntry*>(entries); }
    const VarDataMigrationEntry* Var() const {
        return static_cast<const VarDataMigrationEntry*>(entries);
    }
};

// Receives each converted record or item; the engine owns the buffer.
using MigrationSink = int (*)(void* context, const void* record);
