// Stored items of the caller-alias records ("CallersAliasesV1.dat", "CallersAliasesSettingsV1.dat")
// in every layout: the item codec, the item-size functions, the steps between layouts and the
// migration tables the engine walks. Every read stays within the item's own L + 1 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/MigrationTable.h"

constexpr const char* kCallerAliasesName = "CallersAliasesV1.dat";
constexpr const char* kCallerAliasSettingsName = "CallersAliasesSettingsV1.dat";
constexpr int kCallerAliasesKind = 0;
constexpr int kCallerAliasSettingsKind = 1;

constexpr uint32_t kCallerAliasV1 = 1;
constexpr uint32_t kCallerAliasV8 = 8;
constexpr uint32_t kCallerAliasV20241028 = 0x20241028;
constexpr uint32_t kCallerAliasVersion = kCallerAliasV20241028;

constexpr uint32_t kCallerAliasSettingsV1 = 1;
constexpr uint32_t kCallerAliasSettingsV8 = 8;
constexpr uint32_t kCallerAliasSettingsV20240314 = 0x20240314;
constexpr uint32_t kCallerAliasSettingsV20240327 = 0x20240327;
constexpr uint32_t kCallerAliasSettingsV20240524 = 0x20240524;
constexpr uint32_t kCallerAliasSettingsVersion = kCallerAliasSettingsV20240524;

// Largest L of an alias item in every layout; the item then takes L + 1 bytes, which is what the
// engine's item buffers must hold.
constexpr int kCallerAliasMaxL = 133;
constexpr uint32_t kCallerAliasItemBytes = kCallerAliasMaxL + 1;
// Text bounds in item order: "k", "v", "uc", "akc".
constexpr int kCallerAliasTexts = 4;
constexpr uint8_t kCallerAliasTextBound[kCallerAliasTexts] = {16, 64, 16, 32};
constexpr uint8_t kCallerAliasSettingsKeyBound = 16;

// Outcome of reading one item against its layout.
enum class ItemCheck { Ok, TooBig, TextTooLong, SizeWrong };

// One alias item of any layout; the texts point into the item they were read from.
struct CallerAliasItem {
    const uint8_t* text[kCallerAliasTexts] = {};
    uint8_t length[kCallerAliasTexts] = {};
    int textsRead = 0;  // texts read before a failure stopped the reader
    uint8_t ct = 0;
    uint8_t os = 0;
    uint32_t dtuc = 0;
};

// Reads the item at `item` (layout 0x20241028 when withDtuc); nothing is logged.
ItemCheck DecodeCallerAliasItem(const uint8_t* item, bool withDtuc, CallerAliasItem* out);
// Length of a text as written: up to its first NUL, cut to its bound.
uint8_t CallerAliasTextLength(const uint8_t* text, uint8_t length, uint8_t bound);
// L of the item Encode would write (texts measured as written).
int CallerAliasItemL(const CallerAliasItem& in, bool withDtuc);
// Writes the item into dst (room for kCallerAliasItemBytes); returns L + 1, or 0 with nothing
// written when L would exceed 133.
int EncodeCallerAliasItem(const CallerAliasItem& in, bool withDtuc, uint8_t* dst);

// The settings layouts in table order: 1, 8, 0x20240314, 0x20240327, 0x20240524.
constexpr int kCallerAliasSettingsLayouts = 5;
// Index of that layout, or -1.
int CallerAliasSettingsLayoutIndex(uint32_t version);
// Largest L of that layout (22, 22, 23, 31, 34).
int CallerAliasSettingsMaxL(int layout);

// One settings item of any layout; members the layout lacks stay as they were.
struct CallerAliasSettingsItem {
    const uint8_t* key = nullptr;
    uint8_t keyLength = 0;
    uint8_t rt = 0;
    uint8_t rv = 0;
    uint16_t ai = 0;
    uint16_t al = 0;
    uint16_t ab = 0;
    uint16_t dl = 0;
    uint8_t um = 0;
    uint8_t uv = 0;
    uint8_t pv = 0;
};

ItemCheck DecodeCallerAliasSettingsItem(const uint8_t* item, int layout,
                                        CallerAliasSettingsItem* out);
// L of the item Encode would write in that layout.
int CallerAliasSettingsItemL(const CallerAliasSettingsItem& in, int layout);
// Writes the item into dst (room for the layout's largest L + 1); returns L + 1, or 0 with nothing
// written when L would exceed the layout's largest L.
int EncodeCallerAliasSettingsItem(const CallerAliasSettingsItem& in, int layout, uint8_t* dst);

// Item-size functions (L + 1, or -1 after the layout's log line).
int CallerAliasRecordSizeV1(const void* item);
int CallerAliasRecordSizeV8(const void* item);
int CallerAliasRecordSizeV20241028(const void* item);
int CallerAliasSettingsRecordSizeV1(const void* item);
int CallerAliasSettingsRecordSizeV8(const void* item);
int CallerAliasSettingsRecordSizeV20240314(const void* item);
int CallerAliasSettingsRecordSizeV20240327(const void* item);
int CallerAliasSettingsRecordSizeV20240524(const void* item);

// Steps of the alias table (entry 1 initial, 8, 0x20241028).
int CallerAliasMigrateUpV1(void* dst, const void* prevItem);
int CallerAliasMigrateDownV1(const void* srcItem, void* dst);
int CallerAliasMigrateUpV8(void* dst, const void* prevItem);
int CallerAliasMigrateDownV8(const void* srcItem, void* dst);
int CallerAliasMigrateUpV20241028(void* dst, const void* prevItem);
int CallerAliasMigrateDownV20241028(const void* srcItem, void* dst);

// Steps of the settings table (entry 1 initial, 8, 0x20240314, 0x20240327, 0x20240524).
int CallerAliasSettingsMigrateUpV1(void* dst, const void* prevItem);
int CallerAliasSettingsMigrateDownV1(const void* srcItem, void* dst);
int CallerAliasSettingsMigrateUpV8(void* dst, const void* prevItem);
int CallerAliasSettingsMigrateDownV8(const void* srcItem, void* dst);
int CallerAliasSettingsMigrateUpV20240314(void* dst, const void* prevItem);
int CallerAliasSettingsMigrateDownV20240314(const void* srcItem, void* dst);
int CallerAliasSettingsMigrateUpV20240327(void* dst, const void* prevItem);
int CallerAliasSettingsMigrateDownV20240327(const void* srcItem, void* dst);
int CallerAliasSettingsMigrateUpV20240524(void* dst, const void* prevItem);
int CallerAliasSettingsMigrateDownV20240524(const void* srcItem, void* dst);

// The engine sizes each item buffer from the fifth word and refuses larger items, so these are
// the byte sizes of the largest items: 134 for aliases; 23, 23, 24, 32, 35 for settings.
extern const MigrationTable CallerAliasMigrations;
extern const MigrationTable CallerAliasSettingsMigrations;

// Layout a downgrade request writes: a version of the table (not 0), and for settings 0x20240229,
// which is written as layout 8; 0 for any other request.
uint32_t CallerAliasDowngradeTarget(uint32_t requested);
uint32_t CallerAliasSettingsDowngradeTarget(uint32_t requested);

// Whether the whole body (size bytes of items in that layout) splits into items that each pass
// the layout's checks, without reading past its end: the engine measures an item before it
// knows whether the item lies within the body, so a list checks a body before handing it over.
// Logs nothing; false for an unknown layout.
bool CallerAliasItemsIntact(uint32_t version, const void* data, uint32_t size);
// Bytes of the whole, well-formed items before the first damaged one (0 for an unknown layout).
uint32_t CallerAliasIntactBytes(uint32_t version, const void* data, uint32_t size);
bool CallerAliasSettingsItemsIntact(uint32_t version, const void* data, uint32_t size);
// Bytes of the whole, well-formed items before the first damaged one (0 for an unknown layout).
uint32_t CallerAliasSettingsIntactBytes(uint32_t version, const void* data, uint32_t size);
