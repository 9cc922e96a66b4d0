/*
 * Reads, checks and writes the stored alias and settings items, each a length byte L followed by L
 * bytes, and converts them between neighbouring layouts. Decoding leaves the texts pointing into
 * the source item; encoding measures them afresh and builds a new item. Each step above layout 1
 * is therefore a decode, a change of fields and an encode into another buffer. The size and step
 * functions at the end only fix the layout for the two migration tables, and the Intact functions
 * run the same decoders over a whole body without logging.
 */
#include "storage/CallerAliasLayouts.h"

#include <cstring>

#include "log/Log.h"
#include "platform/os/ByteOrder.h"
#include "storage/CallerAliasModels.h"

namespace {

// The position here is the layout index used throughout the settings code. The two arrays below
// are read with the same index, so a new layout needs a value in all three.
constexpr uint32_t kSettingsVersions[kCallerAliasSettingsLayouts] = {
    kCallerAliasSettingsV1, kCallerAliasSettingsV8, kCallerAliasSettingsV20240314,
    kCallerAliasSettingsV20240327, kCallerAliasSettingsV20240524};
// Each limit is 4 above the largest L the encoder can produce: in layout 4 a full key gives 16 + 1
// + 13 = 30, against 34.
constexpr int kSettingsMaxL[kCallerAliasSettingsLayouts] = {22, 22, 23, 31, 34};
// Bytes after the key in each layout.
constexpr int kSettingsFixed[kCallerAliasSettingsLayouts] = {1, 1, 2, 10, 13};

// Defaults the upgrade steps append (those of the layout models).
constexpr uint8_t kDefaultRv = 6;
constexpr uint16_t kDefaultAi = 531;
constexpr uint16_t kDefaultAl = 1084;
constexpr uint16_t kDefaultAb = 1577;
constexpr uint16_t kDefaultDl = 1084;
constexpr uint8_t kDefaultUm = 4;
constexpr uint8_t kDefaultUv = 15;
constexpr uint8_t kDefaultPv = 4;

// The alias checks of every layout share their lines.
bool CheckAlias(const void* item, bool withDtuc, CallerAliasItem* out) {
    // Decoding itself is silent, so the log lines are written here. A text over its bound fails
    // without one.
    switch (DecodeCallerAliasItem(static_cast<const uint8_t*>(item), withDtuc, out)) {
        case ItemCheck::Ok:
            return true;
        case ItemCheck::TooBig:
            Log("[E] CallerAlias. Initial migrate, size is too big");
            return false;
        case ItemCheck::SizeWrong:
            Log("[E] CallerAlias. Initial migrate, size wrong");
            return false;
        case ItemCheck::TextTooLong:
            break;
    }
    return false;
}

bool CheckSettings(const void* item, int layout, CallerAliasSettingsItem* out) {
    ItemCheck check = DecodeCallerAliasSettingsItem(static_cast<const uint8_t*>(item), layout, out);
    uint32_t version = kSettingsVersions[layout];
    if (check == ItemCheck::TooBig) {
        if (layout == 0) {
            Log("[E] CallersAliasesSettings. Initial migrate, size is too big");
        } else if (layout == 1) {
            // Differs from the branch below only in a second space before "migrate", so joining
            // the two would change the line logged for layout 1.
            Log("[E] CallersAliasesSettings. v%08X  migrate, size is too big", version);
        } else {
            Log("[E] CallersAliasesSettings. v%08X migrate, size is too big", version);
        }
    } else if (check == ItemCheck::SizeWrong) {
        if (layout == 0) {
            Log("[E] CallersAliasesSettings. Initial migrate, size wrong");
        } else {
            Log("[E] CallersAliasesSettings. v%08X migrate, size wrong", version);
        }
    }
    return check == ItemCheck::Ok;
}

// Measures and checks in one go: an item that fails any check has no size, even if its length byte
// is readable.
int AliasSize(const void* item, bool withDtuc) {
    CallerAliasItem decoded;
    return CheckAlias(item, withDtuc, &decoded) ? static_cast<const uint8_t*>(item)[0] + 1 : -1;
}

int SettingsSize(const void* item, int layout) {
    CallerAliasSettingsItem decoded;
    return CheckSettings(item, layout, &decoded) ? static_cast<const uint8_t*>(item)[0] + 1 : -1;
}

// Rebuilds an alias item of one layout in another; the messages name `version`.
int AliasUp(void* dst, const void* prev, bool withDtuc, uint32_t version) {
    CallerAliasItem item;
    // Both layouts that can come before an alias step lack dtuc, hence the fixed false. The
    // decoded texts point into prev, so dst must be a separate buffer.
    if (!CheckAlias(prev, false, &item)) {
        return 0;
    }
    item.dtuc = 0;
    // Can fail on an item that read well: texts of 125 bytes in total give L 131 without dtuc but
    // 135 with it, over the limit of 133.
    if (EncodeCallerAliasItem(item, withDtuc, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] CallerAlias. MigrateUp to v%08X, write error", version);
        return 0;
    }
    return 1;
}

// withDtuc describes the source here, not the target. The target is written without dtuc, so its
// value is lost on the way down.
int AliasDown(const void* src, void* dst, bool withDtuc, uint32_t version) {
    CallerAliasItem item;
    if (!CheckAlias(src, withDtuc, &item)) {
        Log("[E] CallerAlias. MigrateDown from v%08X, read error", version);
        return 0;
    }
    if (EncodeCallerAliasItem(item, false, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] CallerAlias. MigrateDown from v%08X, write error", version);
        return 0;
    }
    return 1;
}

// The previous layout is to - 1, so to must be at least 1. Layouts 0 and 1 have the same fields,
// so the step to 1 only rewrites the item.
int SettingsUp(int to, void* dst, const void* prev) {
    uint32_t version = kSettingsVersions[to];
    CallerAliasSettingsItem item;
    if (!CheckSettings(prev, to - 1, &item)) {
        Log("[E] CallersAliasesSettings. MigrateUp to v%08X, read error", version);
        return 0;
    }
    // Decoding leaves fields the old layout lacks at zero, so the ones new in this layout get
    // their defaults between reading and writing. Earlier fields keep their stored values.
    if (to == 2) {
        item.rv = kDefaultRv;
    } else if (to == 3) {
        item.ai = kDefaultAi;
        item.al = kDefaultAl;
        item.ab = kDefaultAb;
        item.dl = kDefaultDl;
    } else if (to == 4) {
        item.um = kDefaultUm;
        item.uv = kDefaultUv;
        item.pv = kDefaultPv;
    }
    if (EncodeCallerAliasSettingsItem(item, to, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] CallersAliasesSettings. MigrateUp to v%08X, write error", version);
        return 0;
    }
    return 1;
}

// Needs from of at least 1. Fields unknown to the lower layout are simply not written, so going
// down from 4 and up again gives um, uv and pv their defaults, not their former values.
int SettingsDown(int from, const void* src, void* dst) {
    uint32_t version = kSettingsVersions[from];
    CallerAliasSettingsItem item;
    if (!CheckSettings(src, from, &item)) {
        Log("[E] CallersAliasesSettings. MigrateDown from v%08X, read error", version);
        return 0;
    }
    if (EncodeCallerAliasSettingsItem(item, from - 1, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] CallersAliasesSettings. MigrateDown from v%08X, write error", version);
        return 0;
    }
    return 1;
}

uint32_t AliasItemBytes() {
    return kCallerAliasItemBytes;
}
// One function for each layout, because a table entry holds a plain function without arguments.
uint32_t SettingsItemBytesV1() {
    return kSettingsMaxL[0] + 1;
}
uint32_t SettingsItemBytesV8() {
    return kSettingsMaxL[1] + 1;
}
uint32_t SettingsItemBytesV20240314() {
    return kSettingsMaxL[2] + 1;
}
uint32_t SettingsItemBytesV20240327() {
    return kSettingsMaxL[3] + 1;
}
uint32_t SettingsItemBytesV20240524() {
    return kSettingsMaxL[4] + 1;
}

// Entry 0 is a blank with version 0, so the real layouts start at 1. They stand in upgrade order,
// since each step reads the layout of the entry before it.
const VarDataMigrationEntry kAliasEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kCallerAliasV1, CallerAliasMigrateUpV1, CallerAliasMigrateDownV1, CallerAliasRecordSizeV1,
     AliasItemBytes, CallerAliasV1::Create},
    {kCallerAliasV8, CallerAliasMigrateUpV8, CallerAliasMigrateDownV8, CallerAliasRecordSizeV8,
     AliasItemBytes, CallerAliasV8::Create},
    {kCallerAliasV20241028, CallerAliasMigrateUpV20241028, CallerAliasMigrateDownV20241028,
     CallerAliasRecordSizeV20241028, AliasItemBytes, CallerAliasV20241028::Create},
};

// Settings layout index i is entry i + 1 here, because of the blank entry.
const VarDataMigrationEntry kSettingsEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kCallerAliasSettingsV1, CallerAliasSettingsMigrateUpV1, CallerAliasSettingsMigrateDownV1,
     CallerAliasSettingsRecordSizeV1, SettingsItemBytesV1, CallerAliasSettingsV1::Create},
    {kCallerAliasSettingsV8, CallerAliasSettingsMigrateUpV8, CallerAliasSettingsMigrateDownV8,
     CallerAliasSettingsRecordSizeV8, SettingsItemBytesV8, CallerAliasSettingsV8::Create},
    {kCallerAliasSettingsV20240314, CallerAliasSettingsMigrateUpV20240314,
     CallerAliasSettingsMigrateDownV20240314, CallerAliasSettingsRecordSizeV20240314,
     SettingsItemBytesV20240314, CallerAliasSettingsV20240314::Create},
    {kCallerAliasSettingsV20240327, CallerAliasSettingsMigrateUpV20240327,
     CallerAliasSettingsMigrateDownV20240327, CallerAliasSettingsRecordSizeV20240327,
     SettingsItemBytesV20240327, CallerAliasSettingsV20240327::Create},
    {kCallerAliasSettingsV20240524, CallerAliasSettingsMigrateUpV20240524,
     CallerAliasSettingsMigrateDownV20240524, CallerAliasSettingsRecordSizeV20240524,
     SettingsItemBytesV20240524, CallerAliasSettingsV20240524::Create},
};

}  // namespace

// The counts include the blank entry: 3 alias layouts give 4, 5 settings layouts give 6. They must
// change together with the arrays.
const MigrationTable CallerAliasMigrations = {kAliasEntries, 4};
const MigrationTable CallerAliasSettingsMigrations = {kSettingsEntries, 6};

// Walks four length-prefixed texts, then the fixed fields, which must end exactly at L + 1. The
// smallest item without dtuc has L 6: the four empty texts bring pos from 1 to 5, and 5 + 2 meets
// end at 7. The caller must make sure that L + 1 bytes are readable and pass a fresh out, as
// members not reached keep what they held.
ItemCheck DecodeCallerAliasItem(const uint8_t* item, bool withDtuc, CallerAliasItem* out) {
    int l = item[0];
    if (l > kCallerAliasMaxL) {
        return ItemCheck::TooBig;
    }
    int end = l + 1;
    int pos = 1;
    for (int i = 0; i < kCallerAliasTexts; ++i) {
        if (pos >= end) {
            return ItemCheck::SizeWrong;
        }
        uint8_t n = item[pos];
        // Tested before the fit, so a length that is both over its bound and past the end counts
        // as TextTooLong.
        if (n > kCallerAliasTextBound[i]) {
            return ItemCheck::TextTooLong;
        }
        if (pos + 1 + n > end) {
            return ItemCheck::SizeWrong;
        }
        // No copy is made: the pointer is valid only as long as the item's bytes, and the text has
        // no NUL of its own at the end.
        out->text[i] = item + pos + 1;
        out->length[i] = n;
        out->textsRead = i + 1;
        pos += 1 + n;
    }
    int fixed = withDtuc ? 6 : 2;
    if (pos + fixed > end) {
        return ItemCheck::SizeWrong;
    }
    out->ct = item[pos];
    out->os = item[pos + 1];
    if (withDtuc) {
        out->dtuc = GetLe32(item + pos + 2);
    }
    // Leftover bytes are an error too. An item with dtuc read without it has 4 bytes left over and
    // the reverse is 4 short, so no item passes in both shapes.
    return pos + fixed == end ? ItemCheck::Ok : ItemCheck::SizeWrong;
}

uint8_t CallerAliasTextLength(const uint8_t* text, uint8_t length, uint8_t bound) {
    if (text == nullptr) {
        return 0;
    }
    // The cut comes first, so the search for a NUL stays within the bound. A length of 20 with
    // bound 16 looks at 16 bytes; a NUL at offset 5 makes the result 5.
    size_t n = length < bound ? length : bound;
    const void* nul = memchr(text, 0, n);
    if (nul != nullptr) {
        n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
    }
    return static_cast<uint8_t>(n);
}

int CallerAliasItemL(const CallerAliasItem& in, bool withDtuc) {
    // Four length bytes, ct and os make 6; dtuc adds 4. The result can be below the L of the item
    // the texts came from, as bytes from a NUL onwards are dropped.
    int l = withDtuc ? 10 : 6;
    for (int i = 0; i < kCallerAliasTexts; ++i) {
        l += CallerAliasTextLength(in.text[i], in.length[i], kCallerAliasTextBound[i]);
    }
    return l;
}

int EncodeCallerAliasItem(const CallerAliasItem& in, bool withDtuc, uint8_t* dst) {
    int l = CallerAliasItemL(in, withDtuc);
    // Checked before the first write, so a refused item leaves dst untouched. With dtuc the texts
    // may total 123 bytes, less than the 128 their separate bounds would allow.
    if (l > kCallerAliasMaxL) {
        return 0;
    }
    int pos = 1;
    for (int i = 0; i < kCallerAliasTexts; ++i) {
        uint8_t n = CallerAliasTextLength(in.text[i], in.length[i], kCallerAliasTextBound[i]);
        dst[pos] = n;
        // An empty text may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) {
            memcpy(dst + pos + 1, in.text[i], n);
        }
        pos += 1 + n;
    }
    dst[pos++] = in.ct;
    dst[pos++] = in.os;
    if (withDtuc) {
        for (int b = 0; b < 4; ++b) {
            // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
            dst[pos++] = static_cast<uint8_t>(in.dtuc >> (8 * b));
        }
    }
    dst[0] = static_cast<uint8_t>(l);
    return l + 1;
}

// Turns a stored version into the index the arrays use, for example 0x20240314 into 2. Callers
// must test for -1 before using it as an index.
int CallerAliasSettingsLayoutIndex(uint32_t version) {
    for (int i = 0; i < kCallerAliasSettingsLayouts; ++i) {
        if (kSettingsVersions[i] == version) {
            return i;
        }
    }
    return -1;
}

int CallerAliasSettingsMaxL(int layout) {
    return layout >= 0 && layout < kCallerAliasSettingsLayouts ? kSettingsMaxL[layout] : -1;
}

// The layout indexes the arrays unchecked, so it must be 0 to 4. In layout 4 a key of 4 bytes
// needs L 18: the key ends at 6, and 6 + 13 meets end at 19.
ItemCheck DecodeCallerAliasSettingsItem(const uint8_t* item, int layout,
                                        CallerAliasSettingsItem* out) {
    int l = item[0];
    if (l > kSettingsMaxL[layout]) {
        return ItemCheck::TooBig;
    }
    int end = l + 1;
    // With L 0 there is not even a key length byte, so item[1] would lie outside the item.
    if (end < 2) {
        return ItemCheck::SizeWrong;
    }
    uint8_t n = item[1];
    if (n > kCallerAliasSettingsKeyBound) {
        return ItemCheck::TextTooLong;
    }
    if (2 + n > end) {
        return ItemCheck::SizeWrong;
    }
    out->key = item + 2;
    out->keyLength = n;
    int pos = 2 + n;
    int fixed = kSettingsFixed[layout];
    if (pos + fixed > end) {
        return ItemCheck::SizeWrong;
    }
    const uint8_t* p = item + pos;
    out->rt = p[0];
    // Each layout only appends to the one before, so these tests add up and every field keeps its
    // offset from p.
    if (layout >= 2) {
        out->rv = p[1];
    }
    if (layout >= 3) {
        out->ai = GetLe16(p + 2);
        out->al = GetLe16(p + 4);
        out->ab = GetLe16(p + 6);
        out->dl = GetLe16(p + 8);
    }
    if (layout >= 4) {
        out->um = p[10];
        out->uv = p[11];
        out->pv = p[12];
    }
    // The fields are already in out when this fails, so its contents count only on Ok.
    return pos + fixed == end ? ItemCheck::Ok : ItemCheck::SizeWrong;
}

int CallerAliasSettingsItemL(const CallerAliasSettingsItem& in, int layout) {
    return CallerAliasTextLength(in.key, in.keyLength, kCallerAliasSettingsKeyBound) + 1 +
           kSettingsFixed[layout];
}

// Mirrors the decoder's offsets, so a field added to one must be added to the other, along with
// its size in kSettingsFixed.
int EncodeCallerAliasSettingsItem(const CallerAliasSettingsItem& in, int layout, uint8_t* dst) {
    int l = CallerAliasSettingsItemL(in, layout);
    if (l > kSettingsMaxL[layout]) {
        return 0;
    }
    uint8_t n = CallerAliasTextLength(in.key, in.keyLength, kCallerAliasSettingsKeyBound);
    dst[1] = n;
    if (n > 0) {
        memcpy(dst + 2, in.key, n);
    }
    // The fixed fields start right after the key as cut, so their place in the item moves with the
    // key's length.
    uint8_t* p = dst + 2 + n;
    p[0] = in.rt;
    if (layout >= 2) {
        p[1] = in.rv;
    }
    if (layout >= 3) {
        SetLe16(p + 2, in.ai);
        SetLe16(p + 4, in.al);
        SetLe16(p + 6, in.ab);
        SetLe16(p + 8, in.dl);
    }
    if (layout >= 4) {
        p[10] = in.um;
        p[11] = in.uv;
        p[12] = in.pv;
    }
    dst[0] = static_cast<uint8_t>(l);
    return l + 1;
}

int CallerAliasRecordSizeV1(const void* item) {
    return AliasSize(item, false);
}
// Layouts 1 and 8 share one alias shape and differ only in version number.
int CallerAliasRecordSizeV8(const void* item) {
    return AliasSize(item, false);
}
int CallerAliasRecordSizeV20241028(const void* item) {
    return AliasSize(item, true);
}
int CallerAliasSettingsRecordSizeV1(const void* item) {
    return SettingsSize(item, 0);
}
int CallerAliasSettingsRecordSizeV8(const void* item) {
    return SettingsSize(item, 1);
}
int CallerAliasSettingsRecordSizeV20240314(const void* item) {
    return SettingsSize(item, 2);
}
int CallerAliasSettingsRecordSizeV20240327(const void* item) {
    return SettingsSize(item, 3);
}
int CallerAliasSettingsRecordSizeV20240524(const void* item) {
    return SettingsSize(item, 4);
}

// There is no earlier item to read, so the second argument is ignored. The result is an empty item
// of 7 bytes: L 6 and six zeros.
int CallerAliasMigrateUpV1(void* dst, const void*) {
    CallerAliasItem empty;
    if (EncodeCallerAliasItem(empty, false, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] CallerAlias. Initial migrate to v%08X, write error", kCallerAliasV1);
        return 0;
    }
    return 1;
}
// Nothing lies below layout 1, so this reports success and leaves dst as it was.
int CallerAliasMigrateDownV1(const void*, void*) {
    return 1;
}
int CallerAliasMigrateUpV8(void* dst, const void* prevItem) {
    return AliasUp(dst, prevItem, false, kCallerAliasV8);
}
int CallerAliasMigrateDownV8(const void* srcItem, void* dst) {
    return AliasDown(srcItem, dst, false, kCallerAliasV8);
}
int CallerAliasMigrateUpV20241028(void* dst, const void* prevItem) {
    return AliasUp(dst, prevItem, true, kCallerAliasV20241028);
}
int CallerAliasMigrateDownV20241028(const void* srcItem, void* dst) {
    return AliasDown(srcItem, dst, true, kCallerAliasV20241028);
}

// Writes an empty settings item of 3 bytes: L 2, key length 0 and rt 0.
int CallerAliasSettingsMigrateUpV1(void* dst, const void*) {
    CallerAliasSettingsItem empty;
    if (EncodeCallerAliasSettingsItem(empty, 0, static_cast<uint8_t*>(dst)) == 0) {
        Log("[E] CallersAliasesSettings. Initial migrate to v%08X, write error",
            kCallerAliasSettingsV1);
        return 0;
    }
    return 1;
}
int CallerAliasSettingsMigrateDownV1(const void*, void*) {
    return 1;
}
int CallerAliasSettingsMigrateUpV8(void* dst, const void* prevItem) {
    return SettingsUp(1, dst, prevItem);
}
int CallerAliasSettingsMigrateDownV8(const void* srcItem, void* dst) {
    return SettingsDown(1, srcItem, dst);
}
int CallerAliasSettingsMigrateUpV20240314(void* dst, const void* prevItem) {
    return SettingsUp(2, dst, prevItem);
}
int CallerAliasSettingsMigrateDownV20240314(const void* srcItem, void* dst) {
    return SettingsDown(2, srcItem, dst);
}
int CallerAliasSettingsMigrateUpV20240327(void* dst, const void* prevItem) {
    return SettingsUp(3, dst, prevItem);
}
int CallerAliasSettingsMigrateDownV20240327(const void* srcItem, void* dst) {
    return SettingsDown(3, srcItem, dst);
}
int CallerAliasSettingsMigrateUpV20240524(void* dst, const void* prevItem) {
    return SettingsUp(4, dst, prevItem);
}
int CallerAliasSettingsMigrateDownV20240524(const void* srcItem, void* dst) {
    return SettingsDown(4, srcItem, dst);
}

// Walks the body item by item and stops at the first that does not pass, so the result is always
// an item boundary. Two items of 7 bytes followed by 3 bytes of a cut one give 14 out of 17.
uint32_t CallerAliasIntactBytes(uint32_t version, const void* data, uint32_t size) {
    if (version != kCallerAliasV1 && version != kCallerAliasV8 &&
        version != kCallerAliasV20241028) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t pos = 0;
    while (pos < size) {
        uint32_t itemBytes = bytes[pos] + 1u;
        CallerAliasItem item;
        // The order matters: the decoder trusts L, so the item must be known to lie within the
        // body first. As pos is below size, the subtraction cannot wrap.
        if (itemBytes > size - pos ||
            DecodeCallerAliasItem(bytes + pos, version == kCallerAliasV20241028, &item) !=
                ItemCheck::Ok) {
            break;
        }
        pos += itemBytes;
    }
    return pos;
}

bool CallerAliasItemsIntact(uint32_t version, const void* data, uint32_t size) {
    // Needed although the count below tests the version too: it gives 0 for an unknown layout,
    // which would equal the size of an empty body. In a known layout an empty body is intact.
    if (version != kCallerAliasV1 && version != kCallerAliasV8 &&
        version != kCallerAliasV20241028) {
        return false;
    }
    return CallerAliasIntactBytes(version, data, size) == size;
}

// The same walk as for aliases, with the layout index found once before the loop.
uint32_t CallerAliasSettingsIntactBytes(uint32_t version, const void* data, uint32_t size) {
    int layout = CallerAliasSettingsLayoutIndex(version);
    if (layout < 0) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t pos = 0;
    while (pos < size) {
        uint32_t itemBytes = bytes[pos] + 1u;
        CallerAliasSettingsItem item;
        if (itemBytes > size - pos ||
            DecodeCallerAliasSettingsItem(bytes + pos, layout, &item) != ItemCheck::Ok) {
            break;
        }
        pos += itemBytes;
    }
    return pos;
}

// The index test keeps an empty body of an unknown layout from passing as 0 == 0.
bool CallerAliasSettingsItemsIntact(uint32_t version, const void* data, uint32_t size) {
    return CallerAliasSettingsLayoutIndex(version) >= 0 &&
           CallerAliasSettingsIntactBytes(version, data, size) == size;
}

// Versions of the settings table alone, such as 0x20240314, give 0 here. No layout has version 0,
// so the result cannot be mistaken for one.
uint32_t CallerAliasDowngradeTarget(uint32_t requested) {
    return requested == kCallerAliasV1 || requested == kCallerAliasV8 ||
                   requested == kCallerAliasV20241028
               ? requested
               : 0;
}

uint32_t CallerAliasSettingsDowngradeTarget(uint32_t requested) {
    // Firmware of that date wrote the settings in layout 8.
    if (requested == 0x20240229) {
        return kCallerAliasSettingsV8;
    }
    return CallerAliasSettingsLayoutIndex(requested) >= 0 ? requested : 0;
}
