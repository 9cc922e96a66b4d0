// Stored caller-alias items of every layout: item-size checks and their lines, every up and down
// step against hand-written bytes, the migration tables driven through the engine, and damaged
// items read only within their own bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/CallerAliasModels.h"
#include "storage/DataMigrations.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends a stored text: its length byte, then its bytes.
void Text(Bytes* b, const std::string& s) {
    // The length has one byte, so a text must stay within 255 bytes. NUL bytes inside the string
    // count and are written like any others.
    b->push_back(static_cast<uint8_t>(s.size()));
    b->insert(b->end(), s.begin(), s.end());
}

// An alias item written from the layout table: L, k, v, uc, akc, ct, os[, dtuc LE32]. L is the
// bytes after it unless `l` forces another value.
Bytes AliasItem(const std::string& k, const std::string& v, const std::string& uc,
                const std::string& akc, uint8_t ct, uint8_t os, bool withDtuc = false,
                uint32_t dtuc = 0, int l = -1) {
    // Holds the place of L, which is known only when everything after it has been appended.
    Bytes b{0};
    Text(&b, k);
    Text(&b, v);
    Text(&b, uc);
    Text(&b, akc);
    b.push_back(ct);
    b.push_back(os);
    if (withDtuc) {
        // Low byte first: a dtuc of 5 becomes 05 00 00 00.
        for (int i = 0; i < 4; ++i) {
            b.push_back(static_cast<uint8_t>(dtuc >> (8 * i)));
        }
    }
    // With all texts empty the item is 7 bytes, L, four length bytes, ct and os, and L is 6. A
    // forced value changes just this byte; the item itself is not made longer or shorter.
    b[0] = static_cast<uint8_t>(l >= 0 ? l : static_cast<int>(b.size()) - 1);
    return b;
}

// Layout 8 item of the edge case: key "12", number "1001", code "123", card "A1B2C", ct 3, os 1.
const Bytes kAlias8 = {0x14, 0x02, '1',  '2', 0x04, '1', '0', '0', '1',  0x03, '1',
                       '2',  '3',  0x05, 'A', '1',  'B', '2', 'C', 0x03, 0x01};
// The same in layout 0x20241028: L + 4, four zero bytes of dtuc.
const Bytes kAlias20241028 = {0x18, 0x02, '1', '2', 0x04, '1', '0',  '0',  '1', 0x03, '1', '2', '3',
                              0x05, 'A',  '1', 'B', '2',  'C', 0x03, 0x01, 0,   0,    0,   0};

// A step's output buffer as the engine gives it: zeroed, the layout's item size, nothing more.
struct Out {
    explicit Out(uint32_t size) : bytes(size, 0) {}
    // Takes the length from the item's own first byte. An untouched buffer therefore gives a
    // single zero byte, so the tests for refused input compare the whole buffer instead.
    Bytes Item() const { return Bytes(bytes.begin(), bytes.begin() + bytes[0] + 1); }
    Bytes bytes;
};

// Heap copy of exactly these bytes, so that a read past the item's end is caught.
std::unique_ptr<uint8_t[]> Exact(const Bytes& b) {
    // In a call such as f(Exact(b).get()) the copy lives until the full expression ends, so the
    // result must not be used to keep a pointer past the call.
    std::unique_ptr<uint8_t[]> p(new uint8_t[b.size()]);
    memcpy(p.get(), b.data(), b.size());
    return p;
}

// Receives converted items from the engine, with the vector of results as context. It copies the
// p[0] + 1 bytes of the item, so the result does not depend on what becomes of the engine's
// buffer, and returns 1, the success value of the steps.
int CollectSink(void* context, const void* item) {
    auto* items = static_cast<std::vector<Bytes>*>(context);
    const auto* p = static_cast<const uint8_t*>(item);
    items->emplace_back(p, p + p[0] + 1);
    return 1;
}

Bytes Join(const std::vector<Bytes>& items) {
    Bytes all;
    for (const Bytes& b : items) {
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// The steps work on memory alone, so the fixture has just the log; the one test that stores a
// record makes its own ScratchRoot.
class CallerAliasLayoutsTest : public ::testing::Test {
protected:
    LogCapture log_;
};

TEST_F(CallerAliasLayoutsTest, TablesHoldEveryLayoutWithItemByteSizes) {
    ASSERT_EQ(CallerAliasMigrations.count, 4u);
    ASSERT_EQ(CallerAliasSettingsMigrations.count, 6u);
    const VarDataMigrationEntry* a = CallerAliasMigrations.Var();
    // The first row has version 0 and no upgrade, so the real layouts begin at row 1. Code that
    // turns a layout index into a row has to add one.
    EXPECT_EQ(a[0].version, 0u);
    EXPECT_EQ(a[0].upgrade, nullptr);
    const uint32_t aliasVersions[] = {1, 8, 0x20241028};
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(a[i].version, aliasVersions[i - 1]);
        // The largest L is 133; with the L byte itself an item takes up to 134 bytes, the same in
        // all three layouts.
        EXPECT_EQ(a[i].maxItemSize(), 134u);
        // The table's model function returns a new object that the caller has to delete.
        std::unique_ptr<JsonObject> model(a[i].model());
        EXPECT_NE(dynamic_cast<VersionedCallerAlias*>(model.get()), nullptr);
    }
    const VarDataMigrationEntry* s = CallerAliasSettingsMigrations.Var();
    EXPECT_EQ(s[0].version, 0u);
    const uint32_t settingsVersions[] = {1, 8, 0x20240314, 0x20240327, 0x20240524};
    // A key of 16 bytes gives items of 19, 19, 20, 28 and 31 bytes, so each of these sizes has 4
    // bytes more than such an item needs.
    const uint32_t settingsBytes[] = {23, 23, 24, 32, 35};
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(s[i].version, settingsVersions[i - 1]);
        EXPECT_EQ(s[i].maxItemSize(), settingsBytes[i - 1]);
        std::unique_ptr<JsonObject> model(s[i].model());
        EXPECT_NE(dynamic_cast<VersionedCallerAliasSettings*>(model.get()), nullptr);
    }
}

TEST_F(CallerAliasLayoutsTest, AliasStepsAddAndDropDtucAndCopyLayoutOneToEight) {
    Out up(134);
    // Up steps take the output first and the input second; down steps take them the other way
    // round. Both are void pointers, so the compiler does not notice a swap.
    ASSERT_EQ(CallerAliasMigrateUpV20241028(up.bytes.data(), Exact(kAlias8).get()), 1);
    EXPECT_EQ(up.Item(), kAlias20241028);

    Out down(134);
    // Going down drops the four dtuc bytes and lowers L by 4, from 0x18 to 0x14.
    ASSERT_EQ(CallerAliasMigrateDownV20241028(Exact(kAlias20241028).get(), down.bytes.data()), 1);
    EXPECT_EQ(down.Item(), kAlias8);

    Out to8(134);
    // Layouts 1 and 8 have the same bytes, so both directions give back the item they were given.
    ASSERT_EQ(CallerAliasMigrateUpV8(to8.bytes.data(), Exact(kAlias8).get()), 1);
    EXPECT_EQ(to8.Item(), kAlias8);
    Out to1(134);
    ASSERT_EQ(CallerAliasMigrateDownV8(Exact(kAlias8).get(), to1.bytes.data()), 1);
    EXPECT_EQ(to1.Item(), kAlias8);

    Out initial(134);
    // The step to layout 1 has no older item to read: it takes a null input and makes an empty
    // item, four empty texts with ct and os 0.
    ASSERT_EQ(CallerAliasMigrateUpV1(initial.bytes.data(), nullptr), 1);
    EXPECT_EQ(initial.Item(), (Bytes{6, 0, 0, 0, 0, 0, 0}));
    // Below layout 1 there is nothing to write, so this step succeeds with a null output.
    EXPECT_EQ(CallerAliasMigrateDownV1(kAlias8.data(), nullptr), 1);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CallerAliasLayoutsTest, AliasStepsCutTextsAtTheirFirstNul) {
    // The explicit length of 4 keeps the NUL bytes in the strings; without it the constructor
    // would stop at the first one and there would be nothing to cut.
    Bytes in = AliasItem(std::string("12\0x", 4), "1001", "", std::string("AB\0\0", 4), 0, 2);
    Out out(134);
    ASSERT_EQ(CallerAliasMigrateUpV20241028(out.bytes.data(), Exact(in).get()), 1);
    // The length bytes and L follow the cut texts: key and card shrink from 4 bytes to 2 each, and
    // the "x" behind the NUL is gone.
    EXPECT_EQ(out.Item(), AliasItem("12", "1001", "", "AB", 0, 2, true));
}

TEST_F(CallerAliasLayoutsTest, AliasUpgradeRefusesAnItemThatWouldPassL133) {
    // Texts of 16 + 64 + 16 + 28 bytes: L 130 in layout 8, 134 with dtuc.
    std::string k(16, 'k'), v(64, 'v'), uc(16, 'u');
    // 124 bytes of texts, four length bytes, ct and os make L 130. That is a good layout 8 item;
    // it is the four bytes of dtuc that push it past 133.
    Bytes at130 = AliasItem(k, v, uc, std::string(28, 'a'), 1, 1);
    ASSERT_EQ(at130[0], 130);
    Out out(134);
    // The input reads well here, so the step's write error is the one line logged.
    EXPECT_EQ(CallerAliasMigrateUpV20241028(out.bytes.data(), Exact(at130).get()), 0);
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{"[E] CallerAlias. MigrateUp to v20241028, write error"}));
    EXPECT_EQ(out.bytes, Bytes(134, 0)) << "nothing is written";

    // One byte less fits exactly: L 133, 134 bytes, the whole buffer.
    Bytes at129 = AliasItem(k, v, uc, std::string(27, 'a'), 1, 1);
    Out fits(134);
    ASSERT_EQ(CallerAliasMigrateUpV20241028(fits.bytes.data(), Exact(at129).get()), 1);
    EXPECT_EQ(fits.bytes, AliasItem(k, v, uc, std::string(27, 'a'), 1, 1, true));
}

TEST_F(CallerAliasLayoutsTest, AliasChecksOfEveryReader) {
    struct Case {
        const char* what;
        Bytes item;
        bool withDtuc;
        const char* line;  // null: refused without a line of its own
    };
    // The short item has 9 bytes and a true L of 8, so 9 is one past its contents and 134 is one
    // over the largest L. The copies handed over are still 9 bytes long, so L has to be checked
    // before the bytes it promises are read. An oversized text is refused without a line, unlike a
    // wrong size.
    const Case cases[] = {
        {"L 134", AliasItem("1", "2", "", "", 0, 0, false, 0, 134), false,
         "[E] CallerAlias. Initial migrate, size is too big"},
        {"L past the contents", AliasItem("1", "2", "", "", 0, 0, false, 0, 9), false,
         "[E] CallerAlias. Initial migrate, size wrong"},
        {"a byte after os",
         [] {
             // L is raised together with the added byte, so L agrees with the buffer and the error
             // is that one byte belongs to no member.
             Bytes b = AliasItem("1", "2", "", "", 0, 0);
             b[0]++;
             b.push_back(0);
             return b;
         }(),
         false, "[E] CallerAlias. Initial migrate, size wrong"},
        {"layout 8 item read as current", kAlias8, true,
         "[E] CallerAlias. Initial migrate, size wrong"},
        {"key of 17", AliasItem(std::string(17, 'k'), "", "", "", 0, 0), false, nullptr},
        {"number of 65", AliasItem("", std::string(65, 'v'), "", "", 0, 0), false, nullptr},
        {"code of 17", AliasItem("", "", std::string(17, 'u'), "", 0, 0), false, nullptr},
        {"card of 33", AliasItem("", "", "", std::string(33, 'a'), 0, 0, true), true, nullptr},
        // The number's length points past L: read no further than the item.
        {"text past L", Bytes{0x03, 0x00, 0x40, 'x', 'y'}, false,
         "[E] CallerAlias. Initial migrate, size wrong"},
        {"L 0", Bytes{0x00}, false, "[E] CallerAlias. Initial migrate, size wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> check =
            c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{};
        // The same bytes can be right in one layout and wrong in the other, so each case picks the
        // reader it is meant for: kAlias8 is good in layout 8 and refused as 0x20241028, which
        // needs four more bytes.
        auto size = c.withDtuc ? CallerAliasRecordSizeV20241028 : CallerAliasRecordSizeV8;
        log_.Clear();
        EXPECT_EQ(size(Exact(c.item).get()), -1);
        EXPECT_EQ(log_.Lines(), check);
        // Layout 1 has to refuse whatever layout 8 refuses; its lines are not compared, as the log
        // was checked just before.
        if (!c.withDtuc) {
            EXPECT_EQ(CallerAliasRecordSizeV1(Exact(c.item).get()), -1);
        }

        // An up step reports the check only; a down step adds its read error.
        Out out(134);
        log_.Clear();
        // Each step is fed through the layout its input has: the down step reads 0x20241028, the
        // up step in the other branch reads layout 8.
        if (c.withDtuc) {
            EXPECT_EQ(CallerAliasMigrateDownV20241028(Exact(c.item).get(), out.bytes.data()), 0);
            check.push_back("[E] CallerAlias. MigrateDown from v20241028, read error");
        } else {
            EXPECT_EQ(CallerAliasMigrateUpV20241028(out.bytes.data(), Exact(c.item).get()), 0);
        }
        EXPECT_EQ(log_.Lines(), check);
        EXPECT_EQ(out.bytes, Bytes(134, 0));
    }
    log_.Clear();
    Out out(134);
    // Takes the first case, the one with L 134, by its index, so a new case placed ahead of it
    // would change the lines expected here.
    EXPECT_EQ(CallerAliasMigrateDownV8(Exact(cases[0].item).get(), out.bytes.data()), 0);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                "[E] CallerAlias. Initial migrate, size is too big",
                                "[E] CallerAlias. MigrateDown from v00000008, read error"}));
}

TEST_F(CallerAliasLayoutsTest, AliasItemOfLargestLIsMeasured) {
    // 123 bytes of texts, four length bytes, ct, os and four bytes of dtuc make L 133.
    Bytes at133 = AliasItem(std::string(16, 'k'), std::string(64, 'v'), std::string(16, 'u'),
                            std::string(27, 'a'), 1, 1, true);
    ASSERT_EQ(at133.size(), 134u);
    EXPECT_EQ(CallerAliasRecordSizeV20241028(Exact(at133).get()), 134);
    // The size functions count the L byte as well: L is 0x14, or 20, and the item takes 21 bytes.
    EXPECT_EQ(CallerAliasRecordSizeV8(Exact(kAlias8).get()), 21);
}

// Settings items written from the layout table: L, key length, key, then the layout's members.
Bytes SettingsItem(const std::string& key, const Bytes& members) {
    // Key "5" with the single member 2 becomes 03 01 '5' 02. The members go in as raw bytes, so
    // the caller decides which layout the item has.
    Bytes b{0};
    Text(&b, key);
    b.insert(b.end(), members.begin(), members.end());
    b[0] = static_cast<uint8_t>(b.size() - 1);
    return b;
}

TEST_F(CallerAliasLayoutsTest, SettingsUpgradeAppendsTheVoltages) {
    const Bytes in = {0x07, 0x04, 0x31, 0x32, 0x33, 0x34, 0x05, 0x07};
    Out out(32);
    ASSERT_EQ(CallerAliasSettingsMigrateUpV20240327(out.bytes.data(), Exact(in).get()), 1);
    // The step keeps the key and both members and appends eight bytes, so L goes from 7 to 15.
    EXPECT_EQ(out.Item(), (Bytes{0x0F, 0x04, 0x31, 0x32, 0x33, 0x34, 0x05, 0x07, 0x13, 0x02, 0x3C,
                                 0x04, 0x29, 0x06, 0x3C, 0x04}));
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CallerAliasLayoutsTest, SettingsStepsUpAndDownEveryLayout) {
    // Key "5", rt 2 in each layout; the appended members are the models' defaults.
    const Bytes v1 = SettingsItem("5", {2});
    // Each layout extends the one before it at the end, from one member byte to 2, 10 and 13. That
    // is why a down step can simply leave out the last bytes.
    const Bytes v0314 = SettingsItem("5", {2, 6});
    const Bytes v0327 = SettingsItem("5", {2, 6, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04});
    const Bytes v0524 =
        SettingsItem("5", {2, 6, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04, 4, 15, 4});
    // Pairs the two directions of a step with an item of the lower and of the upper layout;
    // lowerBytes and upperBytes are those layouts' table sizes and give the size of the output
    // buffers.
    struct Step {
        const char* what;
        int (*up)(void*, const void*);
        int (*down)(const void*, void*);
        const Bytes& lower;
        const Bytes& upper;
        uint32_t lowerBytes;
        uint32_t upperBytes;
    };
    const Step steps[] = {
        {"8", CallerAliasSettingsMigrateUpV8, CallerAliasSettingsMigrateDownV8, v1, v1, 23, 23},
        {"0x20240314", CallerAliasSettingsMigrateUpV20240314,
         CallerAliasSettingsMigrateDownV20240314, v1, v0314, 23, 24},
        {"0x20240327", CallerAliasSettingsMigrateUpV20240327,
         CallerAliasSettingsMigrateDownV20240327, v0314, v0327, 24, 32},
        {"0x20240524", CallerAliasSettingsMigrateUpV20240524,
         CallerAliasSettingsMigrateDownV20240524, v0327, v0524, 32, 35},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        Out up(s.upperBytes);
        // The item going up holds just what the lower layout knows, so the bytes added in the
        // result are the defaults the step fills in.
        ASSERT_EQ(s.up(up.bytes.data(), Exact(s.lower).get()), 1);
        EXPECT_EQ(up.Item(), s.upper);
        Out down(s.lowerBytes);
        ASSERT_EQ(s.down(Exact(s.upper).get(), down.bytes.data()), 1);
        EXPECT_EQ(down.Item(), s.lower);
    }
    Out initial(23);
    ASSERT_EQ(CallerAliasSettingsMigrateUpV1(initial.bytes.data(), nullptr), 1);
    // An empty key and rt 0: the first item is made from nothing, with a null input as for the
    // aliases.
    EXPECT_EQ(initial.Item(), (Bytes{2, 0, 0}));
    EXPECT_EQ(CallerAliasSettingsMigrateDownV1(v1.data(), nullptr), 1);
    EXPECT_TRUE(log_.Lines().empty());

    // A key of 16 bytes is the largest item of every layout and fits each buffer exactly.
    const std::string key(16, 'k');
    Out full(35);
    ASSERT_EQ(CallerAliasSettingsMigrateUpV20240524(full.bytes.data(),
                                                    Exact(SettingsItem(key, Bytes(10, 1))).get()),
              1);
    // Two length bytes, 16 of key and 10 of members come in as 28 bytes; three appended ones make
    // 31, so L is 30.
    EXPECT_EQ(full.bytes[0], 30);
    EXPECT_EQ(CallerAliasSettingsRecordSizeV20240524(full.bytes.data()), 31);
}

TEST_F(CallerAliasLayoutsTest, SettingsChecksOfEveryLayout) {
    struct Case {
        const char* what;
        int (*size)(const void*);
        Bytes item;
        std::vector<std::string> lines;
    };
    // Sets L and brings the buffer to exactly L + 1 bytes, filled up with zeros or cut. The copy
    // given to the reader is thus as long as L says, and the refusal must come from the layout's
    // rules, not from missing bytes.
    auto withL = [](Bytes b, uint8_t l) {
        b[0] = l;
        b.resize(l + 1u, 0);
        return b;
    };
    // The size limit is tested before the contents: an L equal to the table size of its layout,
    // such as 23 or 35, is too big, and a smaller one that does not match its key and members is
    // wrong. The lines are compared exactly, and the layout 8 line for "too big" has two spaces
    // before "migrate".
    const Case cases[] = {
        {"1 too big",
         CallerAliasSettingsRecordSizeV1,
         withL(SettingsItem("1", {0}), 23),
         {"[E] CallersAliasesSettings. Initial migrate, size is too big"}},
        {"1 wrong",
         CallerAliasSettingsRecordSizeV1,
         withL(SettingsItem("1", {0}), 4),
         {"[E] CallersAliasesSettings. Initial migrate, size wrong"}},
        {"8 too big",
         CallerAliasSettingsRecordSizeV8,
         withL(SettingsItem("1", {0}), 23),
         {"[E] CallersAliasesSettings. v00000008  migrate, size is too big"}},
        {"8 wrong",
         CallerAliasSettingsRecordSizeV8,
         withL(SettingsItem("1", {0}), 2),
         {"[E] CallersAliasesSettings. v00000008 migrate, size wrong"}},
        {"0314 too big",
         CallerAliasSettingsRecordSizeV20240314,
         withL(SettingsItem("1", {0, 0}), 24),
         {"[E] CallersAliasesSettings. v20240314 migrate, size is too big"}},
        {"0314 wrong",
         CallerAliasSettingsRecordSizeV20240314,
         SettingsItem("1", {0}),
         {"[E] CallersAliasesSettings. v20240314 migrate, size wrong"}},
        {"0327 too big",
         CallerAliasSettingsRecordSizeV20240327,
         withL(SettingsItem("1", Bytes(10, 0)), 32),
         {"[E] CallersAliasesSettings. v20240327 migrate, size is too big"}},
        {"0327 wrong",
         CallerAliasSettingsRecordSizeV20240327,
         SettingsItem("1", Bytes(11, 0)),
         {"[E] CallersAliasesSettings. v20240327 migrate, size wrong"}},
        {"0524 too big",
         CallerAliasSettingsRecordSizeV20240524,
         withL(SettingsItem("1", Bytes(13, 0)), 35),
         {"[E] CallersAliasesSettings. v20240524 migrate, size is too big"}},
        {"0524 wrong",
         CallerAliasSettingsRecordSizeV20240524,
         SettingsItem("1", Bytes(12, 0)),
         {"[E] CallersAliasesSettings. v20240524 migrate, size wrong"}},
        {"key of 17", CallerAliasSettingsRecordSizeV8, SettingsItem(std::string(17, 'k'), {}), {}},
        {"key past L",
         CallerAliasSettingsRecordSizeV20240524,
         Bytes{0x02, 0x10, 0x00},
         {"[E] CallersAliasesSettings. v20240524 migrate, size wrong"}},
        {"L 0",
         CallerAliasSettingsRecordSizeV8,
         Bytes{0x00},
         {"[E] CallersAliasesSettings. v00000008 migrate, size wrong"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        EXPECT_EQ(c.size(Exact(c.item).get()), -1);
        // The list of lines is compared whole, so the 17 byte key, which expects an empty list,
        // also proves that this refusal logs nothing.
        EXPECT_EQ(log_.Lines(), c.lines);
    }
    // Two length bytes, four of key and 13 of members.
    EXPECT_EQ(
        CallerAliasSettingsRecordSizeV20240524(Exact(SettingsItem("1234", Bytes(13, 0))).get()),
        19);
}

TEST_F(CallerAliasLayoutsTest, SettingsStepOnADamagedItemLogsTheCheckThenTheReadError) {
    // Layout 8 with L 23, one over its limit, on the way to 0x20240314.
    Bytes l23 = SettingsItem("1", {0});
    // Breaks the good item by hand: L says 23 and the buffer is filled up to the 24 bytes this
    // needs.
    l23[0] = 23;
    l23.resize(24, 0);
    Out up(24);
    // An up step reads its input with the checks of the layout below. The first line therefore
    // names layout 8 and the second the layout being made. Alias up steps add no such second line.
    EXPECT_EQ(CallerAliasSettingsMigrateUpV20240314(up.bytes.data(), Exact(l23).get()), 0);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                "[E] CallersAliasesSettings. v00000008  migrate, size is too big",
                                "[E] CallersAliasesSettings. MigrateUp to v20240314, read error"}));
    EXPECT_EQ(up.bytes, Bytes(24, 0));

    log_.Clear();
    Out down(32);
    // A key of 17 is refused by the check without a line, so the step's own read error stands
    // alone.
    EXPECT_EQ(CallerAliasSettingsMigrateDownV20240524(
                  Exact(SettingsItem(std::string(17, 'k'), Bytes(13, 0))).get(), down.bytes.data()),
              0);
    EXPECT_EQ(log_.Lines(),
              (std::vector<std::string>{"[E] CallersAliasesSettings. MigrateDown from v20240524, "
                                        "read error"}));

    log_.Clear();
    Out to8(23);
    // The same item on the way to layout 8 is read as layout 1, whose line says "Initial migrate".
    EXPECT_EQ(CallerAliasSettingsMigrateUpV8(to8.bytes.data(), Exact(l23).get()), 0);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                                "[E] CallersAliasesSettings. Initial migrate, size is too big",
                                "[E] CallersAliasesSettings. MigrateUp to v00000008, read error"}));
}

TEST_F(CallerAliasLayoutsTest, EngineUpgradesALayoutEightAliasFile) {
    // Two items of layout 8: the edge-case item and a card-only one.
    const Bytes card = AliasItem("", "", "", "00000000A1B2C3", 0, 9);
    // Items lie back to back with no count and no padding, so the engine finds the second one
    // through the L of the first.
    const Bytes body = Join({kAlias8, card});
    std::vector<Bytes> items;
    // The engine hands each finished item to CollectSink, with items as its context; there is no
    // output buffer to size.
    ASSERT_EQ(
        RunUpgrade::VarDataMigrations(8, 0x20241028, CallerAliasMigrations, body.data(),
                                      static_cast<uint32_t>(body.size()), &items, CollectSink),
        kMigrationConverted);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], kAlias20241028);
    Bytes card2 = card;
    // The expected card item is built from the old one: four zero bytes of dtuc at its end and L
    // raised to match.
    card2[0] += 4;
    card2.insert(card2.end(), 4, 0);
    EXPECT_EQ(items[1], card2);
    EXPECT_TRUE(log_.Lines().empty());

    // A layout 1 file goes through 8 unchanged.
    items.clear();
    // The same body serves as a layout 1 file because the two layouts share their bytes. The sink
    // appends, so the results of the first run had to be cleared.
    ASSERT_EQ(
        RunUpgrade::VarDataMigrations(1, 0x20241028, CallerAliasMigrations, body.data(),
                                      static_cast<uint32_t>(body.size()), &items, CollectSink),
        kMigrationConverted);
    EXPECT_EQ(Join(items), Join({kAlias20241028, card2}));
}

TEST_F(CallerAliasLayoutsTest, EngineDowngradesBothRecordsToEveryOlderLayout) {
    // The second item has a dtuc of 5, which the older layouts cannot hold: it is lost on the way
    // down.
    const Bytes current = Join({kAlias20241028, AliasItem("7", "", "", "", 1, 0, true, 5)});
    const Bytes old = Join({kAlias8, AliasItem("7", "", "", "", 1, 0)});
    for (uint32_t version : {8u, 1u}) {
        SCOPED_TRACE(version);
        // Room for two items of the largest size. The filling of 0xEE makes bytes that were not
        // written stand out from the zeros of a real item.
        Bytes out(2 * 134, 0xEE);
        uint32_t outSize = 0;
        ASSERT_EQ(RunDowngrade::VarDataMigrations(
                      0x20241028, version, CallerAliasMigrations, current.data(),
                      static_cast<uint32_t>(current.size()), out.data(), 2, &outSize),
                  kMigrationConverted);
        // The items come out packed one after another, not one per 134 bytes, and outSize is the
        // sum of their real sizes.
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outSize), old);
    }

    const Bytes settings =
        Join({SettingsItem("10", {1, 5, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04, 4, 15, 4}),
              SettingsItem("9", {3, 2, 1, 0, 2, 0, 3, 0, 4, 0, 5, 6, 7})});
    Bytes out(2 * 23, 0);
    uint32_t outSize = 0;
    // Passes through 0x20240327 and 0x20240314 on the way to 8; each step drops its own members
    // until just the key and rt are left.
    ASSERT_EQ(RunDowngrade::VarDataMigrations(
                  0x20240524, 8, CallerAliasSettingsMigrations, settings.data(),
                  static_cast<uint32_t>(settings.size()), out.data(), 2, &outSize),
              kMigrationConverted);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + outSize),
              Join({SettingsItem("10", {1}), SettingsItem("9", {3})}));
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CallerAliasLayoutsTest, EngineUpgradesLayoutEightSettingsToCurrent) {
    const Bytes body = SettingsItem("5", {2});
    std::vector<Bytes> items;
    ASSERT_EQ(
        RunUpgrade::VarDataMigrations(8, 0x20240524, CallerAliasSettingsMigrations, body.data(),
                                      static_cast<uint32_t>(body.size()), &items, CollectSink),
        kMigrationConverted);
    ASSERT_EQ(items.size(), 1u);
    // Three steps in a row append 1, 8 and 3 bytes of defaults, so L goes from 3 to 15.
    EXPECT_EQ(items[0], (Bytes{0x0F, 0x01, '5', 2, 6, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C,
                               0x04, 4, 15, 4}));
}

TEST_F(CallerAliasLayoutsTest, EngineFailsOnADamagedItem) {
    // The second item's key is 17 bytes long: no line of the size function, the engine's own.
    const Bytes body = Join({kAlias8, AliasItem(std::string(17, 'k'), "", "", "", 0, 0)});
    std::vector<Bytes> items;
    EXPECT_EQ(
        RunUpgrade::VarDataMigrations(8, 0x20241028, CallerAliasMigrations, body.data(),
                                      static_cast<uint32_t>(body.size()), &items, CollectSink),
        kMigrationFailed);
    // The first item had already reached the sink when the second failed, so a caller must look at
    // the result before using what was collected.
    EXPECT_EQ(items.size(), 1u);
}

TEST_F(CallerAliasLayoutsTest, IntactChecksStopAtTheBodyEnd) {
    const Bytes good = Join({kAlias8, AliasItem("1", "", "", "", 0, 0)});
    EXPECT_TRUE(CallerAliasItemsIntact(8, Exact(good).get(), static_cast<uint32_t>(good.size())));
    // A body of no bytes is intact: there is no item that could be wrong.
    EXPECT_TRUE(CallerAliasItemsIntact(1, good.data(), 0));
    // The bytes are good in layout 8, but read as 0x20241028 each item lacks its dtuc. Layout 9,
    // which is not in the table, is refused too.
    EXPECT_FALSE(
        CallerAliasItemsIntact(0x20241028, good.data(), static_cast<uint32_t>(good.size())));
    EXPECT_FALSE(CallerAliasItemsIntact(9, good.data(), static_cast<uint32_t>(good.size())));
    // Cut anywhere inside the last item: refused without reading past the cut.
    for (size_t cut = kAlias8.size() + 1; cut < good.size(); ++cut) {
        // The cuts start one byte into the last item. A cut exactly at its start would leave one
        // whole item, and that body would be intact.
        Bytes part(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_FALSE(CallerAliasItemsIntact(8, Exact(part).get(), static_cast<uint32_t>(cut)))
            << cut;
    }

    const Bytes settings = Join({SettingsItem("1", {0, 6}), SettingsItem("22", {1, 6})});
    EXPECT_TRUE(CallerAliasSettingsItemsIntact(0x20240314, Exact(settings).get(),
                                               static_cast<uint32_t>(settings.size())));
    // One byte short is enough: the last item's L then points past the end of the body.
    EXPECT_FALSE(CallerAliasSettingsItemsIntact(0x20240314, Exact(settings).get(),
                                                static_cast<uint32_t>(settings.size() - 1)));
    EXPECT_FALSE(
        CallerAliasSettingsItemsIntact(8, settings.data(), static_cast<uint32_t>(settings.size())));
    // The intact checks refuse silently, whereas the size functions log a line for a wrong L. They
    // can be used to ask about a body without leaving errors in the log.
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(CallerAliasLayoutsTest, StoredSettingsDowngradeToEveryRequestedLayout) {
    ScratchRoot root;
    const Bytes current =
        Join({SettingsItem("1", {2, 5, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04, 4, 15, 4}),
              SettingsItem("10", {0, 6, 1, 0, 2, 0, 3, 0, 4, 0, 1, 2, 3})});
    // Stored once for all the cases below; each one reads the current layout again and converts it
    // into its own buffer.
    ASSERT_NE(StoreToFileStorage(0x20240524, kCallerAliasSettingsName, current.data(),
                                 static_cast<uint32_t>(current.size()), kCallerAliasSettingsKind),
              0);
    struct Case {
        uint32_t requested;
        uint32_t written;
        Bytes expected;
    };
    // 0x20240229 is not a layout of its own and falls back to 8, the nearest one below it, while a
    // request for a layout that exists is met exactly.
    const Case cases[] = {
        {1, 1, Join({SettingsItem("1", {2}), SettingsItem("10", {0})})},
        {8, 8, Join({SettingsItem("1", {2}), SettingsItem("10", {0})})},
        {0x20240229, 8, Join({SettingsItem("1", {2}), SettingsItem("10", {0})})},
        {0x20240314, 0x20240314, Join({SettingsItem("1", {2, 5}), SettingsItem("10", {0, 6})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        uint32_t target = CallerAliasSettingsDowngradeTarget(c.requested);
        ASSERT_EQ(target, c.written);
        // The row for version 0 comes first in the table, hence the + 1 after the layout index.
        // The room is 23 bytes an item for layouts 1 and 8 and 24 for 0x20240314.
        uint32_t room =
            CallerAliasSettingsMigrations.Var()[CallerAliasSettingsLayoutIndex(target) + 1]
                .maxItemSize();
        // Each of the two stored items gets the target layout's largest size, and the 2 passed
        // below is the number of items this buffer can take.
        Bytes out(2 * room, 0);
        uint32_t outSize = 0;
        ASSERT_EQ(LoadAndMigrateVarData(kCallerAliasSettingsName, target,
                                        CallerAliasSettingsMigrations, out.data(), 2, &outSize),
                  kMigrationConverted);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + outSize), c.expected);
    }
    EXPECT_EQ(CallerAliasSettingsDowngradeTarget(0x20240524), 0x20240524u);
    EXPECT_EQ(CallerAliasSettingsDowngradeTarget(0), 0u);
    // 0 means that there is no layout to go down to. 0x20241028 is a layout of the aliases and
    // lies above the newest one of the settings.
    EXPECT_EQ(CallerAliasSettingsDowngradeTarget(0x20241028), 0u);
    EXPECT_EQ(CallerAliasDowngradeTarget(8), 8u);
    // The aliases have no fallback for this number: the settings turn the same request into layout
    // 8, the aliases refuse it.
    EXPECT_EQ(CallerAliasDowngradeTarget(0x20240229), 0u);
    EXPECT_EQ(CallerAliasDowngradeTarget(0), 0u);
}

}  // namespace
