// Fixed-record migration engine: walks up and down a small table, its failures, the loader's
// fallbacks to defaults and the keeping aside of records it cannot use.
#include "storage/DataMigrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

// Three layouts of a small record, oldest first. The versions are not in numeric order: the
// table order alone says which layout is newer.
constexpr uint32_t kV1 = 0x4167;
// Compared as numbers, kV2 is the largest and kV3 the smallest, so an engine that ordered versions
// by value would take kV1 to kV3 for a downgrade.
constexpr uint32_t kV2 = 0x10000001;
constexpr uint32_t kV3 = 0x900;
// No table below has an entry for this version.
constexpr uint32_t kUnknown = 0x5555;

// The layouts hold 4-byte fields plus, in V3, a 4-byte array, so they have no padding and can be
// compared byte for byte.
struct V1 {
    int32_t a;
    int32_t b;
};
struct V2 {  // x inserted between a and b
    int32_t a;
    int32_t x;
    int32_t b;
};
struct V3 {  // a removed, c added (a * 10), tag added
    int32_t x;
    int32_t b;
    int32_t c;
    uint8_t tag[4];
};

// Names of the steps in the order they ran. It is global because the table holds plain function
// pointers, which have no place for a test's own state.
std::vector<std::string> g_trace;

// The first layout has no predecessor, so the previous record is ignored and the defaults {1, 2}
// are written. This makes it the source of every record built from nothing.
void UpV1(void* dst, const void*) {
    g_trace.push_back("up1");
    *static_cast<V1*>(dst) = V1{1, 2};
}
// There is no older layout to produce. It leaves no trace either, but no expected trace relies on
// it.
void DownV1(const void*, void*) {}
// V1 has nothing to derive x from, so x gets the constant 7, which the expected records below show
// again as V3's first field.
void UpV2(void* dst, const void* prev) {
    g_trace.push_back("up2");
    const auto* p = static_cast<const V1*>(prev);
    *static_cast<V2*>(dst) = V2{p->a, 7, p->b};
}
// x is dropped here, so going down and up again brings back 7 and not the earlier value.
void DownV2(const void* src, void* dst) {
    g_trace.push_back("down2");
    const auto* s = static_cast<const V2*>(src);
    *static_cast<V1*>(dst) = V1{s->a, s->b};
}
// Writes only the first byte of the tag: the rest must reach the record as zeros.
void UpV3(void* dst, const void* prev) {
    g_trace.push_back("up3");
    const auto* p = static_cast<const V2*>(prev);
    auto* d = static_cast<V3*>(dst);
    d->x = p->x;
    d->b = p->b;
    d->c = p->a * 10;
    d->tag[0] = 'T';
}
// Recovers a from c by integer division: c = 30 gives a = 3, and c = 35 would give 3 as well. The
// tag has no counterpart in V2 and is lost.
void DownV3(const void* src, void* dst) {
    g_trace.push_back("down3");
    const auto* s = static_cast<const V3*>(src);
    *static_cast<V2*>(dst) = V2{s->c / 10, s->x, s->b};
}

// The table's steps return nothing of use; adapt the void steps above to the entry signature.
template <void (*F)(void*, const void*)>
int Up(void* dst, const void* prev) {
    F(dst, prev);
    return 1;
}
// Taking the step as a template argument gives each one its own plain function, whose address can
// go into the table.
template <void (*F)(const void*, void*)>
int Down(const void* src, void* dst) {
    F(src, dst);
    return 1;
}
uint32_t SizeV1() {
    return sizeof(V1);
}
uint32_t SizeV2() {
    return sizeof(V2);
}
uint32_t SizeV3() {
    return sizeof(V3);
}
// Fills the entry's last callback; these layouts have no JSON model to offer.
JsonObject* NoModel() {
    return nullptr;
}

// The order is oldest first, and a walk goes through neighbouring entries. Entry 0 has no
// callbacks: it stands for "nothing stored" and is the place a restart begins, so the entry after
// it must be able to build its record without a predecessor.
const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {kV1, Up<UpV1>, Down<DownV1>, SizeV1, NoModel},
    {kV2, Up<UpV2>, Down<DownV2>, SizeV2, NoModel},
    {kV3, Up<UpV3>, Down<DownV3>, SizeV3, NoModel},
};
// The count is written by hand and must follow kEntries when a layout is added.
const MigrationTable kTable{kEntries, 4};

// The same layouts without the version-0 entry.
const MigrationTable kTableWithoutZero{kEntries + 1, 3};
const MigrationTable kEmptyTable{nullptr, 0};

// Collects every record handed over; can refuse the n-th one.
struct Collector {
    std::vector<std::vector<uint8_t>> records;
    // The sink receives a bare pointer, so the test must set this to the size of the wanted
    // layout. Left at V3 for a V1 or V2 target, the copy would ask for more bytes than the layout
    // has.
    uint32_t size = sizeof(V3);
    // The default cannot equal a real call number, so nothing is refused.
    size_t refuseAt = SIZE_MAX;  // 0-based call number that returns 0

    static int Sink(void* context, const void* record) {
        auto* self = static_cast<Collector*>(context);
        const auto* bytes = static_cast<const uint8_t*>(record);
        self->records.emplace_back(bytes, bytes + self->size);
        // The record is kept before the refusal is decided, so the refused one counts too:
        // refuseAt = 1 leaves two records.
        return self->records.size() - 1 == self->refuseAt ? 0 : 1;
    }
};

template <typename T>
std::vector<uint8_t> BytesOf(const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    return {p, p + sizeof(T)};
}

// The defaults carried through every step: V1 {1, 2} becomes V2 {1, 7, 2}, then V3 {7, 2, 10,
// "T"}, with c = 1 * 10.
V3 DefaultsV3() {
    return V3{7, 2, 10, {'T', 0, 0, 0}};
}

class DataMigrationsTest : public ::testing::Test {
protected:
    // The trace outlives a test, so steps recorded by an earlier one must be removed first.
    void SetUp() override { g_trace.clear(); }
    LogCapture log_;
};

TEST_F(DataMigrationsTest, WalksUpAndDownOneLayoutAtATime) {
    // Up: V1 {5, 6} -> V2 {5, 7, 6} -> V3 {7, 6, 50, "T"}; the unwritten tag bytes stay zero.
    V1 old{5, 6};
    Collector up;
    EXPECT_EQ(1, DataMigrations(kV1, kV3, kTable, &old, sizeof old, &up, Collector::Sink));
    ASSERT_EQ(1u, up.records.size());
    EXPECT_EQ(BytesOf(V3{7, 6, 50, {'T', 0, 0, 0}}), up.records[0]);
    // up1 is absent because the stored record already has layout V1; running it would replace {5,
    // 6} with the defaults.
    EXPECT_EQ((std::vector<std::string>{"up2", "up3"}), g_trace);

    // Down: newest step first.
    g_trace.clear();
    // down3 turns this into V2 {3, 9, 4} and down2 into V1 {3, 4}.
    V3 current{9, 4, 30, {'T', 0, 0, 0}};
    Collector down;
    down.size = sizeof(V1);
    EXPECT_EQ(1,
              DataMigrations(kV3, kV1, kTable, &current, sizeof current, &down, Collector::Sink));
    ASSERT_EQ(1u, down.records.size());
    EXPECT_EQ(BytesOf(V1{3, 4}), down.records[0]);
    EXPECT_EQ((std::vector<std::string>{"down3", "down2"}), g_trace);

    // Nothing stored: entry 1 builds the defaults, every later step carries them.
    g_trace.clear();
    Collector fresh;
    // Null data is accepted with stored version 0; with kV1 the same null is an argument error, as
    // a case further down shows.
    EXPECT_EQ(1, DataMigrations(0, kV3, kTable, nullptr, 0, &fresh, Collector::Sink));
    ASSERT_EQ(1u, fresh.records.size());
    EXPECT_EQ(BytesOf(DefaultsV3()), fresh.records[0]);
    EXPECT_EQ((std::vector<std::string>{"up1", "up2", "up3"}), g_trace);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(DataMigrationsTest, RecordsStoredBackToBackGoToTheSinkInOrder) {
    // The engine is given 24 bytes and no count; at 8 bytes for each V1 that makes three records.
    const V1 three[] = {{1, 10}, {2, 20}, {3, 30}};
    Collector all;
    all.size = sizeof(V2);
    EXPECT_EQ(1, DataMigrations(kV1, kV2, kTable, three, sizeof three, &all, Collector::Sink));
    ASSERT_EQ(3u, all.records.size());
    for (int i = 0; i < 3; ++i) {
        V2 got;
        memcpy(&got, all.records[i].data(), sizeof got);
        EXPECT_EQ(i + 1, got.a);
        EXPECT_EQ((i + 1) * 10, got.b);
    }

    Collector refusing;
    refusing.size = sizeof(V2);
    refusing.refuseAt = 1;
    // A refusal ends the run with 0: the third record is not handed over, while the first has
    // already reached the sink.
    EXPECT_EQ(0, DataMigrations(kV1, kV2, kTable, three, sizeof three, &refusing, Collector::Sink));
    EXPECT_EQ(2u, refusing.records.size());
}

TEST_F(DataMigrationsTest, ResultsAndLinesOfEachStartingPoint) {
    // 20 bytes are two and a half V1 records; cases that need a whole number pass a size of 8
    // instead.
    const uint8_t junk[20] = {1, 2, 3};
    struct Case {
        const char* what;
        const MigrationTable* table;
        uint32_t stored;
        uint32_t wanted;
        const void* data;
        uint32_t size;
        // 0 is failure, 1 a finished migration and 2 equal versions with nothing to do.
        int result;
        std::vector<std::string> lines;
        size_t sinkCalls;
    };
    // The first case passes null data with size 3, which shows that equal versions are settled
    // before the arguments are looked at. The restart case also has size 3, which fits no layout,
    // yet succeeds because the stored bytes no longer matter. In the last case the restart
    // position is itself the wanted entry, so there is no step to run and the result is 0.
    const Case cases[] = {
        {"same version, nothing checked", &kTable, kV2, kV2, nullptr, 3, 2, {}, 0},
        {"no data for a stored version",
         &kTable,
         kV1,
         kV3,
         nullptr,
         8,
         0,
         {"[E] DataMigrations. args error"},
         0},
        {"empty table",
         &kEmptyTable,
         kV1,
         kV3,
         junk,
         8,
         0,
         {"[E] DataMigrations. no migration found for stored"},
         0},
        {"unknown stored, no zero entry",
         &kTableWithoutZero,
         kUnknown,
         kV3,
         junk,
         8,
         0,
         {"[E] DataMigrations. no migration found for stored"},
         0},
        {"unknown stored restarts from the defaults",
         &kTable,
         kUnknown,
         kV3,
         junk,
         3,
         1,
         {"[E] DataMigrations. Restart from initial"},
         1},
        {"unknown wanted",
         &kTable,
         kV1,
         0x1234,
         junk,
         8,
         0,
         {"[E] DataMigrations. no migration found for current"},
         0},
        {"two and a half records",
         &kTable,
         kV1,
         kV3,
         junk,
         20,
         0,
         {"[E] DataMigrations. stored data does not match the migration"},
         0},
        {"restart lands on the wanted entry",
         &kTable,
         kUnknown,
         0,
         junk,
         8,
         0,
         {"[E] DataMigrations. Restart from initial", "[E] DataMigrations. undefined behaviour"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_.Clear();
        Collector sink;
        EXPECT_EQ(c.result, DataMigrations(c.stored, c.wanted, *c.table, c.data, c.size, &sink,
                                           Collector::Sink));
        EXPECT_EQ(c.lines, log_.Lines());
        EXPECT_EQ(c.sinkCalls, sink.records.size());
        // The one case that reaches the sink is the restart, so its record must be the defaults
        // with nothing taken from junk.
        if (c.sinkCalls == 1) {
            EXPECT_EQ(BytesOf(DefaultsV3()), sink.records[0]);
        }
    }
}

// Version 0 and an unknown version both give 0, so a caller cannot tell them apart by size.
TEST_F(DataMigrationsTest, LayoutSizes) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {kV1, 8}, {kV2, 12}, {kV3, 16}, {0, 0}, {0x1234, 0}};
    for (const auto& [version, size] : cases) {
        EXPECT_EQ(size, GetMigrationSize(version, kTable)) << std::hex << version;
    }
    EXPECT_EQ(0u, GetMigrationSize(kV1, kEmptyTable));
}

TEST_F(DataMigrationsTest, InMemoryConversionWritesOnlyTheWantedLayout) {
    // The destination is larger than the layout: the bytes after it stay as they were.
    V1 old{4, 5};
    // 16 bytes for the layout and 8 guard bytes; the fill value would show any write past the
    // layout.
    std::vector<uint8_t> dst(sizeof(V3) + 8, 0xCC);
    EXPECT_EQ(1, MigrateInMemory(kV1, sizeof old, &old, kV3, dst.data(),
                                 static_cast<uint32_t>(dst.size()), kTable));
    EXPECT_EQ(BytesOf(V3{7, 5, 40, {'T', 0, 0, 0}}),
              std::vector<uint8_t>(dst.begin(), dst.begin() + sizeof(V3)));
    EXPECT_EQ(std::vector<uint8_t>(8, 0xCC), std::vector<uint8_t>(dst.end() - 8, dst.end()));

    // A smaller one gets only what fits.
    std::vector<uint8_t> small(6, 0xCC);
    // Six bytes end in the middle of a field: all of x and the first two bytes of b. The call
    // still returns 1, so success does not mean the whole record fitted.
    EXPECT_EQ(1, MigrateInMemory(kV1, sizeof old, &old, kV3, small.data(), 6, kTable));
    const std::vector<uint8_t> whole = BytesOf(V3{7, 5, 40, {'T', 0, 0, 0}});
    EXPECT_EQ(std::vector<uint8_t>(whole.begin(), whole.begin() + 6), small);

    // Equal versions: nothing touched.
    std::vector<uint8_t> untouched(sizeof(V3), 0xCC);
    EXPECT_EQ(2, MigrateInMemory(kV3, sizeof(V3), &old, kV3, untouched.data(), sizeof(V3), kTable));
    EXPECT_EQ(std::vector<uint8_t>(sizeof(V3), 0xCC), untouched);

    // A record in memory without a size would let the steps read past it.
    EXPECT_EQ(0, MigrateInMemory(kV1, 0, &old, kV3, dst.data(), sizeof(V3), kTable));
    EXPECT_TRUE(log_.WaitFor("[E] DataMigrations. args error"));
}

// The loader against real record files.
class LoadAndMigrateTest : public DataMigrationsTest {
protected:
    static constexpr const char* kName = "Test.cfg";

    std::string RecordPath() const { return root_.Path() + "/storage0/" + kName; }
    std::string BadPath() const { return RecordPath() + ".bad"; }

    // A missing file gives an empty vector, since a stream that failed to open is at its end at
    // once.
    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    ScratchRoot root_;
};

TEST_F(LoadAndMigrateTest, EachKindOfStoredRecord) {
    const std::vector<uint8_t> defaults = BytesOf(DefaultsV3());
    // The tag differs from what UpV3 writes, so a record rebuilt by the steps could not pass for
    // one that was copied.
    const V3 current{1, 2, 3, {4, 5, 6, 7}};
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing and each one builds its own
        // record.
        void (*store)();
        int result;
        std::vector<uint8_t> record;
        std::vector<std::string> lines;  // in this order, among others
        bool keptAside;
    };
    // The version in the success line tells who restarted. For an unknown layout the engine falls
    // back itself and the line names v00005555. After a wrong size or a partial record the line
    // names v00000000, as if nothing had been stored.
    const Case cases[] = {
        {"nothing stored",
         [] {},
         1,
         defaults,
         {"[C] Successfully migrated 'Test.cfg' from v00000000 to v00000900"},
         false},
        {"current layout",
         [] {
             V3 r{1, 2, 3, {4, 5, 6, 7}};
             StoreToFileStorage(kV3, kName, &r, sizeof r, 0);
         },
         2,
         BytesOf(current),
         {},
         false},
        {"older layout",
         [] {
             V1 r{5, 6};
             StoreToFileStorage(kV1, kName, &r, sizeof r, 0);
         },
         1,
         BytesOf(V3{7, 6, 50, {'T', 0, 0, 0}}),
         {"[C] Successfully migrated 'Test.cfg' from v00004167 to v00000900"},
         false},
        {"current version, one byte short",
         [] {
             uint8_t r[15] = {9};
             StoreToFileStorage(kV3, kName, r, sizeof r, 0);
         },
         1,
         defaults,
         {"[E] DataMigrations. wrong size of stored data",
          "[C] Successfully migrated 'Test.cfg' from v00000000 to v00000900"},
         true},
        {"unknown layout",
         [] {
             uint8_t r[10] = {9};
             StoreToFileStorage(kUnknown, kName, r, sizeof r, 0);
         },
         1,
         defaults,
         {"[E] DataMigrations. Restart from initial",
          "[C] Successfully migrated 'Test.cfg' from v00005555 to v00000900"},
         true},
        {"two and a half old records",
         [] {
             uint8_t r[20] = {9};
             StoreToFileStorage(kV1, kName, r, sizeof r, 0);
         },
         1,
         defaults,
         {"[E] DataMigrations. stored data does not match the migration",
          "[C] Successfully migrated 'Test.cfg' from v00000000 to v00000900"},
         true},
        {"empty record of an old layout",
         [] { StoreToFileStorage(kV1, kName, nullptr, 0, 0); },
         1,
         defaults,
         {"[C] Successfully migrated 'Test.cfg' from v00000000 to v00000900"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a file that does not exist is no error. A leftover record would spoil the
        // "nothing stored" case, and a leftover .bad file the check of keptAside.
        std::filesystem::remove(RecordPath());
        std::filesystem::remove(BadPath());
        c.store();
        // Must be read before the load, which may move the file away.
        const std::vector<uint8_t> before = ReadFile(RecordPath());
        log_.Clear();

        std::vector<uint8_t> dst(sizeof(V3), 0xCC);
        EXPECT_EQ(c.result, LoadAndMigrate(kName, kV3, kTable, dst.data(), sizeof(V3), true));
        EXPECT_EQ(c.record, dst);

        std::vector<std::string> lines = log_.Lines();
        auto at = lines.begin();
        for (const std::string& line : c.lines) {
            // Each search resumes at the previous hit, which checks the order while allowing other
            // lines in between. After a miss the range is empty, so later lines fail too.
            at = std::find(at, lines.end(), line);
            EXPECT_NE(lines.end(), at) << line;
        }
        EXPECT_EQ(c.keptAside, std::filesystem::exists(BadPath()));
        if (c.keptAside) {
            EXPECT_EQ(before, ReadFile(BadPath()));
            EXPECT_FALSE(std::filesystem::exists(RecordPath()));
            EXPECT_TRUE(log_.WaitFor(
                "[E] DataMigrations. stored 'Test.cfg' cannot be used, kept as 'Test.cfg.bad'"));
        }
    }
}

TEST_F(LoadAndMigrateTest, DamagedRecordIsKeptAsideOnlyByTheWriter) {
    V1 old{5, 6};
    ASSERT_EQ(1, StoreToFileStorage(kV1, kName, &old, sizeof old, 0));
    {
        // Opening for both reading and writing keeps the content, where writing alone would
        // truncate it. The enclosing block closes the stream, so the changed byte is in the file
        // before it is read back.
        std::fstream f(RecordPath(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(16);
        f.put('\x55');
    }
    const std::vector<uint8_t> damaged = ReadFile(RecordPath());

    // A reader builds the defaults in memory and leaves the file alone.
    std::vector<uint8_t> dst(sizeof(V3), 0xCC);
    // Without the last argument the caller is a reader; passing true, as below, makes it the
    // writer.
    EXPECT_EQ(1, LoadAndMigrate(kName, kV3, kTable, dst.data(), sizeof(V3)));
    EXPECT_EQ(BytesOf(DefaultsV3()), dst);
    EXPECT_EQ(damaged, ReadFile(RecordPath()));
    EXPECT_FALSE(std::filesystem::exists(BadPath()));

    // The writer keeps it before anything replaces it.
    EXPECT_EQ(1, LoadAndMigrate(kName, kV3, kTable, dst.data(), sizeof(V3), true));
    EXPECT_EQ(BytesOf(DefaultsV3()), dst);
    EXPECT_EQ(damaged, ReadFile(BadPath()));
    EXPECT_FALSE(std::filesystem::exists(RecordPath()));
    EXPECT_TRUE(log_.WaitFor(
        "[E] DataMigrations. stored 'Test.cfg' cannot be used, kept as 'Test.cfg.bad'"));
}

TEST_F(LoadAndMigrateTest, CopiesAreBoundedByTheDestination) {
    V1 old{5, 6};
    ASSERT_EQ(1, StoreToFileStorage(kV1, kName, &old, sizeof old, 0));
    // The destination is announced as 20 bytes for a 16-byte layout, so the last four must keep
    // their fill.
    std::vector<uint8_t> dst(sizeof(V3) + 4, 0xCC);
    EXPECT_EQ(1, LoadAndMigrate(kName, kV3, kTable, dst.data(), static_cast<uint32_t>(dst.size())));
    EXPECT_EQ(std::vector<uint8_t>(4, 0xCC), std::vector<uint8_t>(dst.end() - 4, dst.end()));

    // A broken table leaves the destination as it was.
    std::vector<uint8_t> untouched(sizeof(V3), 0xCC);
    // The wanted version has no entry, so not even the defaults can be built. The stored record is
    // not to blame and must not be set aside, although the caller is the writer.
    EXPECT_EQ(0, LoadAndMigrate(kName, 0x1234, kTable, untouched.data(), sizeof(V3), true));
    EXPECT_EQ(std::vector<uint8_t>(sizeof(V3), 0xCC), untouched);
    EXPECT_FALSE(std::filesystem::exists(BadPath()));
}

}  // namespace
