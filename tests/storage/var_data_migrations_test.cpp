// Variable-item migration engine: items up and down a small table, damaged and oversized items,
// the room of the downgrade output and the downgrade loader.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// Three item layouts, each starting with a length byte L that counts the bytes after it, so an
// item takes L + 1 bytes:
//   A (1):          L, text[L]                  L <= 16
//   B (8):          L, text[L-1], flag          L 1..17
//   C (0x20241028): L, text[L-5], flag, stamp4  L 5..21
constexpr uint32_t kA = 1;
constexpr uint32_t kB = 8;
constexpr uint32_t kC = 0x20241028;
// UpC appends these four bytes and ItemC writes the same ones, so an upgraded item can be compared
// whole with a built one.
constexpr uint8_t kStamp[4] = {0xD4, 0xC3, 0xB2, 0xA1};

// Makes UpC fail on demand. The steps are plain function pointers with no context argument, so the
// switch has to be global; the fixture clears it before and after each test so that it cannot leak
// into the next.
bool g_failUpToC = false;

// Looks at the length byte alone and gives the full item size, or -1 when L is outside the
// layout's range: for A, L = 5 gives 6 and L = 200 gives -1. Whether that many bytes are really
// there is for the caller to check.
int ItemSize(const void* item, int minL, int maxL) {
    int l = *static_cast<const uint8_t*>(item);
    return l >= minL && l <= maxL ? l + 1 : -1;
}
int SizeA(const void* item) {
    return ItemSize(item, 0, 16);
}
// L is at least 1 here because it counts the flag even when the text is empty.
int SizeB(const void* item) {
    return ItemSize(item, 1, 17);
}
// Reads a field inside the item, as the real layouts' size functions do.
int SizeC(const void* item) {
    // The range check must come first: with L >= 5 the index L - 4 lands on the flag, while a
    // smaller L would index before it or before the item. For "ab", L is 7 and the flag sits at
    // index 3.
    const auto* bytes = static_cast<const uint8_t*>(item);
    int size = ItemSize(item, 5, 21);
    return size > 0 && bytes[bytes[0] - 4] <= 1 ? size : -1;
}
// Length byte plus 16. Output buffers in the tests are sized as an item count times this largest
// size.
uint32_t MaxA() {
    return 17;
}
uint32_t MaxB() {
    return 18;
}
uint32_t MaxC() {
    return 22;
}

// Ignores the previous item and writes an empty A item, since the table has no real layout below
// A.
int UpA(void* dst, const void*) {
    static_cast<uint8_t*>(dst)[0] = 0;
    return 1;
}
// Nothing lies below A to write, so this just reports success.
int DownA(const void*, void*) {
    return 1;
}
// A to B: the text keeps its place, the flag goes right behind it and L grows by one. {2, a, b}
// becomes {3, a, b, 1}.
int UpB(void* dst, const void* prev) {
    const auto* p = static_cast<const uint8_t*>(prev);
    auto* d = static_cast<uint8_t*>(dst);
    d[0] = static_cast<uint8_t>(p[0] + 1);
    memcpy(d + 1, p + 1, p[0]);
    d[1 + p[0]] = 1;
    return 1;
}
// B to A: copying by the new length leaves the flag out. L must be at least 1, as SizeB demands;
// an L of 0 would wrap to 255 and copy far too much.
int DownB(const void* src, void* dst) {
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    d[0] = static_cast<uint8_t>(s[0] - 1);
    memcpy(d + 1, s + 1, d[0]);
    return 1;
}
// B to C: {3, a, b, 1} becomes {7, a, b, 1} followed by the stamp, so L grows by four.
int UpC(void* dst, const void* prev) {
    if (g_failUpToC) {
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(prev);
    auto* d = static_cast<uint8_t*>(dst);
    // This copies the old length byte too, so the new length has to be written afterwards. The
    // stamp's place is worked out from the old item's length, just past its last byte.
    memcpy(d, p, p[0] + 1);
    d[0] = static_cast<uint8_t>(p[0] + 4);
    memcpy(d + 1 + p[0], kStamp, 4);
    return 1;
}
int DownC(const void* src, void* dst) {
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    // Copies everything except the stamp, the flag included: for L = 7 that is 4 bytes, and the
    // length byte is then corrected to 3.
    memcpy(d, s, s[0] + 1 - 4);
    d[0] = static_cast<uint8_t>(s[0] - 4);
    return 1;
}
JsonObject* NoModel() {
    return nullptr;
}

// Rows stand in rising version order. A row's up function reads the layout of the row before it
// and its down function writes that layout, so a new layout needs its row in the right place. Row
// 0 is a floor without functions.
const VarDataMigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr, nullptr},
    {kA, UpA, DownA, SizeA, MaxA, NoModel},
    {kB, UpB, DownB, SizeB, MaxB, NoModel},
    {kC, UpC, DownC, SizeC, MaxC, NoModel},
};
// The count includes the empty row 0.
const MigrationTable kTable{kEntries, 4};

// Item builders, from the layout descriptions above.
std::vector<uint8_t> ItemA(const std::string& text) {
    std::vector<uint8_t> item{static_cast<uint8_t>(text.size())};
    item.insert(item.end(), text.begin(), text.end());
    return item;
}
std::vector<uint8_t> ItemC(const std::string& text) {
    // The 5 is the flag plus the four stamp bytes. The flag is 1 because UpB sets it so, which
    // makes this the exact result of upgrading ItemA with the same text.
    std::vector<uint8_t> item{static_cast<uint8_t>(text.size() + 5)};
    item.insert(item.end(), text.begin(), text.end());
    item.push_back(1);
    item.insert(item.end(), kStamp, kStamp + 4);
    return item;
}
// Packs items back to back with no separator, so an item's length byte is the sole clue to where
// the next one starts.
std::vector<uint8_t> Join(const std::vector<std::vector<uint8_t>>& items) {
    std::vector<uint8_t> all;
    for (const auto& item : items) {
        all.insert(all.end(), item.begin(), item.end());
    }
    return all;
}

// Keeps each item handed over, measured by its own length byte.
struct Items {
    std::vector<std::vector<uint8_t>> got;
    // Index of the item to which Sink answers 0; the default is never reached, so everything is
    // accepted.
    size_t refuseAt = SIZE_MAX;

    // Stores the item before deciding, so a refused item is still counted in got.
    static int Sink(void* context, const void* item) {
        auto* self = static_cast<Items*>(context);
        const auto* bytes = static_cast<const uint8_t*>(item);
        self->got.emplace_back(bytes, bytes + bytes[0] + 1);
        return self->got.size() - 1 == self->refuseAt ? 0 : 1;
    }
};

class VarDataMigrationsTest : public ::testing::Test {
protected:
    void SetUp() override { g_failUpToC = false; }
    void TearDown() override { g_failUpToC = false; }

    // Stored data in a buffer of its exact size, so any read past it trips the sanitizer.
    static std::vector<uint8_t> Exact(std::vector<uint8_t> bytes) {
        bytes.shrink_to_fit();
        return bytes;
    }

    LogCapture log_;
};

// Each item takes both steps, A to B and B to C, before it reaches the sink. The results checked
// are 1 for migrated, 0 for a refusal and 2 for data already in the wanted layout.
TEST_F(VarDataMigrationsTest, UpgradesEveryItemInOrder) {
    const auto stored = Exact(Join({ItemA("ab"), ItemA(""), ItemA("xyz")}));
    Items sink;
    EXPECT_EQ(
        1, RunUpgrade::VarDataMigrations(kA, kC, kTable, stored.data(),
                                         static_cast<uint32_t>(stored.size()), &sink, Items::Sink));
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{ItemC("ab"), ItemC(""), ItemC("xyz")}), sink.got);
    EXPECT_TRUE(log_.Lines().empty());

    Items refusing;
    // "ab" and the empty item reach the sink, the second is refused and "xyz" is never handed
    // over, hence a count of 2.
    refusing.refuseAt = 1;
    EXPECT_EQ(0, RunUpgrade::VarDataMigrations(kA, kC, kTable, stored.data(),
                                               static_cast<uint32_t>(stored.size()), &refusing,
                                               Items::Sink));
    EXPECT_EQ(2u, refusing.got.size());

    // The bytes are really A items passed off as C. SizeC would reject their first L of 2, so the
    // result 2 shows that equal versions are settled without measuring the items.
    Items same;
    EXPECT_EQ(2,
              RunUpgrade::VarDataMigrations(kC, kC, kTable, stored.data(), 3, &same, Items::Sink));
    EXPECT_TRUE(same.got.empty());
}

TEST_F(VarDataMigrationsTest, DowngradeAppendsItemsWhileTheyFitTheRoom) {
    const auto stored = Exact(Join({ItemC("ab"), ItemC(""), ItemC("xyz")}));
    // Room is given to the walker as an item count, 3, and stands for 3 x 17 bytes of the largest
    // A item.
    std::vector<uint8_t> out(3 * 17, 0xCC);
    uint32_t outSize = 0;
    EXPECT_EQ(1, RunDowngrade::VarDataMigrations(kC, kA, kTable, stored.data(),
                                                 static_cast<uint32_t>(stored.size()), out.data(),
                                                 3, &outSize));
    const auto expected = Join({ItemA("ab"), ItemA(""), ItemA("xyz")});
    ASSERT_EQ(expected.size(), outSize);
    EXPECT_EQ(expected, std::vector<uint8_t>(out.begin(), out.begin() + outSize));
    // The items take 3 + 1 + 4 = 8 bytes; the fill byte right behind them must be untouched.
    EXPECT_EQ(0xCC, out[outSize]);

    // Room of 2 x 17 bytes: 17 + 11 fit, the next 17 do not, and nothing after that is
    // appended even though the last small item would fit.
    const std::string sixteen(16, 's');
    const auto big = Exact(Join({ItemC(sixteen), ItemC("0123456789"), ItemC(sixteen), ItemC("a")}));
    std::vector<uint8_t> room(2 * 17, 0xCC);
    outSize = 0;
    // Leaving items out still returns 1, so the output size is what tells how much was kept.
    EXPECT_EQ(1, RunDowngrade::VarDataMigrations(kC, kA, kTable, big.data(),
                                                 static_cast<uint32_t>(big.size()), room.data(), 2,
                                                 &outSize));
    EXPECT_EQ(28u, outSize);
    EXPECT_EQ(Join({ItemA(sixteen), ItemA("0123456789")}),
              std::vector<uint8_t>(room.begin(), room.begin() + 28));
    // 34 - 28 = 6 bytes stay free, more than the 2 that "a" would need, and none of them may be
    // written.
    EXPECT_EQ(std::vector<uint8_t>(6, 0xCC), std::vector<uint8_t>(room.begin() + 28, room.end()));
}

TEST_F(VarDataMigrationsTest, FailuresOfBothWalkers) {
    const auto good = Exact(Join({ItemA("ab"), ItemA("c")}));
    // The second item claims 6 bytes where 2 are left.
    const auto lateOverrun = Exact(Join({ItemA("ab"), {5, 'x'}}));
    // L = 9 is valid for A but asks for 10 bytes where 3 are stored.
    const auto firstOverrun = Exact(std::vector<uint8_t>{9, 'x', 'y'});
    // 200 is above the limit of all three layouts, so measuring gives -1 instead of a size that is
    // too large.
    const auto damaged = Exact(Join({ItemA("ab"), {200, 'x'}}));
    // The last item claims 13 bytes where 2 are left: measuring it must not read past the end.
    const auto cutC = Exact(Join({ItemC("ab"), {12, 'x'}}));
    const auto goodC = Exact(Join({ItemC("ab"), ItemC("c")}));
    struct Case {
        const char* what;
        bool upgrade;
        uint32_t stored;
        uint32_t wanted;
        const std::vector<uint8_t>* data;  // null: no data
        uint32_t size;                     // UINT32_MAX: the data's size
        bool failStep;
        const char* line;  // with "Run...::VarDataMigrations. " in front; null: none
    };
    // An empty record returns 0 without logging, while the other cases must leave their line. Read
    // as C, the damaged record already fails on its first item, whose L of 2 is below 5.
    const Case cases[] = {
        {"empty record", true, kA, kC, &good, 0, false, nullptr},
        {"empty record", false, kC, kA, &goodC, 0, false, nullptr},
        {"no data", true, kA, kC, nullptr, 4, false, "args error"},
        {"no data", false, kC, kA, nullptr, 4, false, "args error"},
        {"unknown wanted", true, kA, 0x77, &good, UINT32_MAX, false,
         "no migration found for current"},
        {"unknown wanted", false, kC, 0x77, &goodC, UINT32_MAX, false,
         "no migration found for current"},
        {"first item too long", true, kA, kC, &firstOverrun, UINT32_MAX, false,
         "stored data size exceeds for record"},
        {"later item too long", true, kA, kC, &lateOverrun, UINT32_MAX, false,
         "stored data size exceeds for record"},
        {"later item too long", false, kB, kA, &lateOverrun, UINT32_MAX, false,
         "stored data size exceeds for record"},
        {"last item cut short", false, kC, kA, &cutC, UINT32_MAX, false,
         "stored data size exceeds for record"},
        {"damaged item", true, kA, kC, &damaged, UINT32_MAX, false, "damaged record"},
        {"damaged item", false, kC, kA, &damaged, UINT32_MAX, false, "damaged record"},
        {"wrong way", true, kC, kA, &goodC, UINT32_MAX, false, "undefined behaviour"},
        {"wrong way", false, kA, kC, &good, UINT32_MAX, false, "undefined behaviour"},
        {"a step fails", true, kA, kC, &good, UINT32_MAX, true, "undefined behaviour"},
        {"unknown stored layout with items", true, 0x99, kC, &good, UINT32_MAX, false,
         "undefined behaviour"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.upgrade ? " (up)" : " (down)"));
        log_.Clear();
        g_failUpToC = c.failStep;
        const void* data = c.data != nullptr ? c.data->data() : nullptr;
        // A case without data must give its size outright, because UINT32_MAX would read the size
        // through the null pointer.
        uint32_t size = c.size == UINT32_MAX ? static_cast<uint32_t>(c.data->size()) : c.size;
        Items sink;
        // 22 is the largest item of any layout, so four items fit whichever version a case asks
        // for.
        std::vector<uint8_t> out(4 * 22, 0xCC);
        uint32_t outSize = 0;
        int result = c.upgrade ? RunUpgrade::VarDataMigrations(c.stored, c.wanted, kTable, data,
                                                               size, &sink, Items::Sink)
                               : RunDowngrade::VarDataMigrations(c.stored, c.wanted, kTable, data,
                                                                 size, out.data(), 4, &outSize);
        EXPECT_EQ(0, result);
        if (c.line != nullptr) {
            std::string who = c.upgrade ? "RunUpgrade" : "RunDowngrade";
            EXPECT_TRUE(log_.WaitFor("[E] " + who + "::VarDataMigrations. " + c.line))
                << ::testing::PrintToString(log_.Lines());
        } else {
            EXPECT_TRUE(log_.Lines().empty());
        }
    }
}

class LoadAndMigrateVarDataTest : public VarDataMigrationsTest {
protected:
    static constexpr const char* kName = "Aliases.dat";
    ScratchRoot root_;
};

TEST_F(LoadAndMigrateVarDataTest, DowngradesTheStoredRecord) {
    const auto stored = Join({ItemC("ab"), ItemC("xyz")});
    ASSERT_EQ(
        1, StoreToFileStorage(kC, kName, stored.data(), static_cast<uint32_t>(stored.size()), 1));
    std::vector<uint8_t> out(2 * 17, 0xCC);
    uint32_t outSize = 0;
    // The stored version is not passed in: the loader takes it from the record and is told just
    // the wanted one.
    EXPECT_EQ(1, LoadAndMigrateVarData(kName, kA, kTable, out.data(), 2, &outSize));
    const auto expected = Join({ItemA("ab"), ItemA("xyz")});
    ASSERT_EQ(expected.size(), outSize);
    EXPECT_EQ(expected, std::vector<uint8_t>(out.begin(), out.begin() + outSize));
    EXPECT_TRUE(
        log_.WaitFor("[C] Successfully migrated 'Aliases.dat' from v20241028 to v00000001"));

    // Already in the wanted layout: copied whole.
    std::vector<uint8_t> same(2 * 22, 0xCC);
    outSize = 0;
    // 2 means the same as in the walkers, but here the bytes are also delivered to the buffer.
    EXPECT_EQ(2, LoadAndMigrateVarData(kName, kC, kTable, same.data(), 2, &outSize));
    ASSERT_EQ(stored.size(), outSize);
    EXPECT_EQ(stored, std::vector<uint8_t>(same.begin(), same.begin() + outSize));
}

TEST_F(LoadAndMigrateVarDataTest, StoredRecordLargerThanTheRoomIsNotCopied) {
    const std::string sixteen(16, 's');
    // Two full items make 34 bytes against room for one, 17. With no migration to run, the record
    // is refused as a whole, not cut after the first item as a downgrade would do.
    const auto stored = Join({ItemA(sixteen), ItemA(sixteen)});
    ASSERT_EQ(
        1, StoreToFileStorage(kA, kName, stored.data(), static_cast<uint32_t>(stored.size()), 1));
    std::vector<uint8_t> out(17, 0xCC);
    uint32_t outSize = 0;
    EXPECT_EQ(0, LoadAndMigrateVarData(kName, kA, kTable, out.data(), 1, &outSize));
    EXPECT_EQ(0u, outSize);
    EXPECT_EQ(std::vector<uint8_t>(17, 0xCC), out);
    EXPECT_TRUE(log_.WaitFor("[E] DataMigrations. wrong size of stored data"));
}

TEST_F(LoadAndMigrateVarDataTest, NothingOrDamagedStoredFails) {
    std::vector<uint8_t> out(2 * 17, 0xCC);
    uint32_t outSize = 0;
    // Nothing has been stored under the name yet in this test.
    EXPECT_EQ(0, LoadAndMigrateVarData(kName, kA, kTable, out.data(), 2, &outSize));
    EXPECT_EQ(0u, outSize);

    // The first item is sound and the second is not; the load must fail with size 0 and not report
    // the first item as a result.
    const auto damaged = Join({ItemC("ab"), {200, 'x'}});
    ASSERT_EQ(
        1, StoreToFileStorage(kC, kName, damaged.data(), static_cast<uint32_t>(damaged.size()), 1));
    EXPECT_EQ(0, LoadAndMigrateVarData(kName, kA, kTable, out.data(), 2, &outSize));
    EXPECT_EQ(0u, outSize);
    EXPECT_TRUE(log_.WaitFor("[E] RunDowngrade::VarDataMigrations. undefined behaviour"));
}

}  // namespace
