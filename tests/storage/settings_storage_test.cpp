// Main settings store: load and write-back, read-only use, downgrade, the delayed store, failed
// writes, records it cannot use and snapshots taken under the record lock.
#include "storage/SettingsStorage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ScratchRoot.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

using test_support::WaitUntil;

// A stand-in for the main record's table with its last two real layouts and a small oldest one.
constexpr uint32_t kOldest = 0x4167;
constexpr uint32_t kOldestSize = 64;
constexpr uint32_t kPrevious = 0x10241204;
constexpr uint32_t kPreviousSize = 19112;
constexpr uint32_t kCurrent = SettingsStorage::kVersion;
constexpr uint32_t kCurrentSize = SettingsStorage::kRecordSize;

int UpOldest(void* dst, const void*) {
    auto* d = static_cast<uint8_t*>(dst);
    memset(d, 0x11, kOldestSize);
    return 1;
}
int DownOldest(const void*, void*) {
    return 1;
}
int UpPrevious(void* dst, const void* prev) {
    auto* d = static_cast<uint8_t*>(dst);
    memcpy(d, prev, kOldestSize);
    memset(d + kOldestSize, 0x22, kPreviousSize - kOldestSize);
    return 1;
}
int DownPrevious(const void* src, void* dst) {
    memcpy(dst, src, kOldestSize);
    return 1;
}
int UpCurrent(void* dst, const void* prev) {
    auto* d = static_cast<uint8_t*>(dst);
    memcpy(d, prev, kPreviousSize);
    memset(d + kPreviousSize, 0x33, kCurrentSize - kPreviousSize);
    return 1;
}
int DownCurrent(const void* src, void* dst) {
    memcpy(dst, src, kPreviousSize);
    return 1;
}
uint32_t SizeOldest() {
    return kOldestSize;
}
uint32_t SizePrevious() {
    return kPreviousSize;
}
uint32_t SizeCurrent() {
    return kCurrentSize;
}
JsonObject* NoModel() {
    return nullptr;
}

const MigrationEntry kEntries[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
    {kOldest, UpOldest, DownOldest, SizeOldest, NoModel},
    {kPrevious, UpPrevious, DownPrevious, SizePrevious, NoModel},
    {kCurrent, UpCurrent, DownCurrent, SizeCurrent, NoModel},
};
const MigrationTable kTable{kEntries, 4};

// The record the table builds from nothing, in the current layout.
std::vector<uint8_t> Defaults() {
    std::vector<uint8_t> r(kCurrentSize, 0x22);
    std::fill(r.begin(), r.begin() + kOldestSize, 0x11);
    std::fill(r.begin() + kPreviousSize, r.end(), 0x33);
    return r;
}

// Counts the stores that reach the base class, with the time of each.
class CountingStorage : public SettingsStorage {
public:
    using SettingsStorage::SettingsStorage;
    ~CountingStorage() override { DropDelayedStore(); }

    int Store() override {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            times_.push_back(Clock::now());
        }
        return SettingsStorage::Store();
    }
    std::vector<Clock::time_point> Times() {
        std::lock_guard<std::mutex> guard(mutex_);
        return times_;
    }

private:
    std::mutex mutex_;
    std::vector<Clock::time_point> times_;
};

class SettingsStorageTest : public ::testing::Test {
protected:
    std::string RecordPath() const { return root_.Path() + "/storage0/ZorIntercomeV1.cfg"; }

    static std::vector<uint8_t> ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static FileStorageInfo Info() {
        FileStorageInfo info{};
        GetFileStorageInfo("ZorIntercomeV1.cfg", &info, 0);
        return info;
    }
    static std::vector<uint8_t> Stored(uint32_t version, uint32_t size) {
        std::vector<uint8_t> body(size);
        EXPECT_EQ(1, ReadFromFileStorage(version, "ZorIntercomeV1.cfg", body.data(), size, 0));
        return body;
    }
    static std::vector<uint8_t> Record(const SettingsStorage& s) {
        return {s.Data(), s.Data() + kCurrentSize};
    }
    static std::vector<uint8_t> PublishedCopy(const SettingsStorage& s) {
        return {s.Published(), s.Published() + kCurrentSize};
    }
    ino_t Inode() const {
        struct stat st {};
        return stat(RecordPath().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Byte `at` of the stored record in the current layout, -1 when there is none intact.
    static int StoredByte(size_t at) {
        std::vector<uint8_t> body(kCurrentSize);
        if (ReadFromFileStorage(kCurrent, "ZorIntercomeV1.cfg", body.data(), kCurrentSize, 0) ==
            0) {
            return -1;
        }
        return body[at];
    }
    long Count(const std::string& line) const {
        const auto lines = log_.Lines();
        return std::count(lines.begin(), lines.end(), line);
    }

    LogCapture log_;
    ScratchRoot root_;
};

TEST_F(SettingsStorageTest, FirstStartBuildsAndStoresTheDefaults) {
    SettingsStorage store(false, kTable, 50);
    EXPECT_EQ(1, store.Load());
    EXPECT_EQ(Defaults(), Record(store));
    EXPECT_EQ(std::vector<uint8_t>(kCurrentSize, 0), PublishedCopy(store));
    FileStorageInfo info = Info();
    EXPECT_EQ(1u, info.present);
    EXPECT_EQ(kCurrent, info.version);
    EXPECT_EQ(kCurrentSize, info.size);
    EXPECT_EQ(Defaults(), Stored(kCurrent, kCurrentSize));
    EXPECT_TRUE(
        log_.WaitFor("[C] Successfully migrated 'ZorIntercomeV1.cfg' from v00000000 to v10250214"));

    // Loaded again in the current layout: nothing is written.
    const ino_t before = Inode();
    SettingsStorage again(false, kTable, 50);
    EXPECT_EQ(2, again.Load());
    EXPECT_EQ(Defaults(), Record(again));
    EXPECT_EQ(before, Inode());
}

TEST_F(SettingsStorageTest, ReadOnlyMigratesInMemoryOnly) {
    std::vector<uint8_t> old(kPreviousSize, 0x44);
    ASSERT_EQ(1, StoreToFileStorage(kPrevious, "ZorIntercomeV1.cfg", old.data(), kPreviousSize, 0));
    const std::vector<uint8_t> file = ReadFile(RecordPath());

    SettingsStorage reader(true, kTable, 50);
    EXPECT_EQ(1, reader.Load());
    std::vector<uint8_t> expected(kCurrentSize, 0x44);
    std::fill(expected.begin() + kPreviousSize, expected.end(), 0x33);
    EXPECT_EQ(expected, Record(reader));
    EXPECT_EQ(1, reader.Store());
    reader.StoreWithDelay();
    EXPECT_TRUE(
        WaitUntil([&] { return log_.Contains("[I] SettingsStorage::Store with delay"); }, 60s));
    EXPECT_EQ(1, reader.Downgrade(kOldest));
    EXPECT_EQ(file, ReadFile(RecordPath()));
}

TEST_F(SettingsStorageTest, DowngradeRewritesTheStoredRecordOnly) {
    SettingsStorage store(false, kTable, 50);
    ASSERT_EQ(1, store.Load());
    const std::vector<uint8_t> inMemory = Record(store);
    const std::vector<uint8_t> current = ReadFile(RecordPath());

    EXPECT_EQ(0, store.Downgrade(0xDEAD));
    EXPECT_TRUE(log_.WaitFor("[I] SettingsStorage:: Downgrade fail"));
    EXPECT_EQ(current, ReadFile(RecordPath()));

    EXPECT_EQ(1, store.Downgrade(kPrevious));
    EXPECT_TRUE(log_.WaitFor("[I] SettingsStorage:: Downgrade success"));
    FileStorageInfo info = Info();
    EXPECT_EQ(kPrevious, info.version);
    EXPECT_EQ(kPreviousSize, info.size);
    EXPECT_EQ(std::vector<uint8_t>(inMemory.begin(), inMemory.begin() + kPreviousSize),
              Stored(kPrevious, kPreviousSize));
    EXPECT_EQ(inMemory, Record(store));

    EXPECT_EQ(0, store.Downgrade(kPrevious));
    EXPECT_TRUE(log_.WaitFor("[I] SettingsStorage:: Downgrade skipped"));
}

TEST_F(SettingsStorageTest, DowngradeTakesPendingChangesAndHoldsLaterStoresBack) {
    SettingsStorage store(false, kTable, 60000);
    ASSERT_EQ(1, store.Load());
    {
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        store.Data()[100] = 0x5A;
    }
    store.StoreWithDelay();

    ASSERT_EQ(1, store.Downgrade(kPrevious));
    EXPECT_EQ(0x5A, Stored(kPrevious, kPreviousSize)[100]);

    // Nothing puts the current layout back over the rewritten record until the next Load.
    const std::vector<uint8_t> downgraded = ReadFile(RecordPath());
    EXPECT_EQ(0, store.Store());
    EXPECT_TRUE(log_.WaitFor("[W] SettingsStorage::Store held back after downgrade"));
    EXPECT_FALSE(store.StoreFailed());  // held back is no failure: nothing is tried again
    EXPECT_EQ(downgraded, ReadFile(RecordPath()));

    EXPECT_EQ(1, store.Load());
    EXPECT_EQ(kCurrent, Info().version);
    EXPECT_EQ(1, store.Store());
}

TEST_F(SettingsStorageTest, BurstOfChangesIsStoredOnceADelayAfterItsFirst) {
    ManualClock clock;
    CountingStorage store(false, kTable, 300, clock);
    ASSERT_EQ(1, store.Load());
    const size_t loadStores = store.Times().size();

    for (int i = 0; i < 5; ++i) {
        {
            std::lock_guard<std::recursive_mutex> guard(store.Lock());
            store.Data()[200] = static_cast<uint8_t>(i + 1);
        }
        store.StoreWithDelay();
        clock.Advance(50ms);
    }
    // Due 300 ms after the first change, the later ones riding along; each move returns once a
    // store it brought is over.
    clock.Advance(49ms);
    EXPECT_EQ(loadStores, store.Times().size());
    clock.Advance(1ms);
    clock.Advance(800ms);
    ASSERT_EQ(loadStores + 1, store.Times().size());
    EXPECT_EQ(5, Stored(kCurrent, kCurrentSize)[200]);
    const auto lines = log_.Lines();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "[I] SettingsStorage::Store with delay"));
}

TEST_F(SettingsStorageTest, FailedWritesAreReported) {
    // The storage folder is taken by a plain file: nothing can be written there.
    std::ofstream(root_.Path() + "/storage0") << "x";
    SettingsStorage store(false, kTable, 50);
    EXPECT_EQ(0, store.Load());
    EXPECT_EQ(Defaults(), Record(store));
    EXPECT_TRUE(store.StoreFailed());
    EXPECT_EQ(0, store.Store());
    EXPECT_GE(Count("[E] SettingsStorage::Store failed"), 2);

    // The record built by the failed load is written once storage works again, unasked.
    std::filesystem::remove(root_.Path() + "/storage0");
    ASSERT_TRUE(WaitUntil([&] { return StoredByte(0) == 0x11 && !store.StoreFailed(); }));
    EXPECT_EQ(Defaults(), Stored(kCurrent, kCurrentSize));
}

class SettingsStorageFaultTest : public SettingsStorageTest,
                                 public ::testing::WithParamInterface<StorageFaultKind> {};

// A store that fails stays pending: the delayed store runs again until a write works, with the
// old record whole meanwhile.
TEST_P(SettingsStorageFaultTest, FailedStoreIsTriedAgainUntilItWorks) {
    StorageFault fault(GetParam(), root_.Path());
    if (!fault.Usable()) {
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    }
    ManualClock clock;
    CountingStorage store(false, kTable, 100, clock);
    ASSERT_EQ(1, store.Load());
    const std::vector<uint8_t> before = ReadFile(RecordPath());

    ASSERT_TRUE(fault.Break());
    {
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        store.Data()[300] = 0x77;
    }
    store.StoreWithDelay();
    // Tried again without another change, a delay after each failure.
    clock.Advance(100ms);
    EXPECT_EQ(1, Count("[E] SettingsStorage::Store failed"));
    clock.Advance(100ms);
    ASSERT_EQ(2, Count("[E] SettingsStorage::Store failed"));
    EXPECT_TRUE(store.StoreFailed());
    EXPECT_EQ(before, ReadFile(fault.RecordFolder() + "/ZorIntercomeV1.cfg"));

    fault.Mend();
    clock.Advance(100ms);
    ASSERT_TRUE(WaitUntil([&] { return StoredByte(300) == 0x77 && !store.StoreFailed(); }));
    // Nothing more once it worked: each move returns once what it brought is over.
    const size_t stores = store.Times().size();
    const long failures = Count("[E] SettingsStorage::Store failed");
    for (int i = 0; i < 5; ++i) {
        clock.Advance(100ms);
    }
    EXPECT_EQ(stores, store.Times().size());
    EXPECT_EQ(failures, Count("[E] SettingsStorage::Store failed"));
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsStorageFaultTest,
                         ::testing::Values(StorageFaultKind::kDiskFull,
                                           StorageFaultKind::kFolderTaken),
                         [](const ::testing::TestParamInfo<StorageFaultKind>& tested) {
                             return std::string(storage_test::FaultName(tested.param));
                         });

// Told on arrival, before any write has failed: a storage that cannot take the record now keeps
// no change, and keeps them again once it can.
class SettingsStorageUnwritableTest : public SettingsStorageTest,
                                      public ::testing::WithParamInterface<StorageFaultKind> {};

TEST_P(SettingsStorageUnwritableTest, AChangeIsKeptOnlyWhileTheStorageCanTakeIt) {
    StorageFault fault(GetParam(), root_.Path());
    if (!fault.Usable()) {
        GTEST_SKIP() << "this storage fault needs root and a tmpfs mount";
    }
    SettingsStorage store(false, kTable, 50);
    ASSERT_EQ(1, store.Load());
    EXPECT_TRUE(store.CanKeepChange());

    ASSERT_TRUE(fault.Break());
    EXPECT_FALSE(store.CanKeepChange());
    EXPECT_FALSE(store.StoreFailed());

    fault.Mend();
    EXPECT_TRUE(store.CanKeepChange());
}

INSTANTIATE_TEST_SUITE_P(Faults, SettingsStorageUnwritableTest,
                         ::testing::Values(StorageFaultKind::kDiskFull,
                                           StorageFaultKind::kFolderTaken,
                                           StorageFaultKind::kReadOnly,
                                           StorageFaultKind::kNoFileEntries),
                         [](const ::testing::TestParamInfo<StorageFaultKind>& tested) {
                             return std::string(storage_test::FaultName(tested.param));
                         });

TEST_F(SettingsStorageTest, RecordItCannotUseIsKeptAsideByTheWriter) {
    std::vector<uint8_t> unknown(300, 0x66);
    ASSERT_EQ(1, StoreToFileStorage(0x12345678, "ZorIntercomeV1.cfg", unknown.data(), 300, 0));
    const std::vector<uint8_t> original = ReadFile(RecordPath());

    SettingsStorage reader(true, kTable, 50);
    EXPECT_EQ(1, reader.Load());
    EXPECT_EQ(original, ReadFile(RecordPath()));
    EXPECT_FALSE(std::filesystem::exists(RecordPath() + ".bad"));

    SettingsStorage writer(false, kTable, 50);
    EXPECT_EQ(1, writer.Load());
    EXPECT_EQ(original, ReadFile(RecordPath() + ".bad"));
    EXPECT_EQ(Defaults(), Stored(kCurrent, kCurrentSize));
    EXPECT_TRUE(
        log_.WaitFor("[E] DataMigrations. stored 'ZorIntercomeV1.cfg' cannot be used, "
                     "kept as 'ZorIntercomeV1.cfg.bad'"));

    // Later ones are kept beside it, numbered, up to ten copies; then the newest takes the last.
    std::vector<std::vector<uint8_t>> originals = {original};
    for (int i = 1; i < 12; ++i) {
        std::vector<uint8_t> other(300, static_cast<uint8_t>(0x66 + i));
        ASSERT_EQ(1, StoreToFileStorage(0x12345678, "ZorIntercomeV1.cfg", other.data(), 300, 0));
        originals.push_back(ReadFile(RecordPath()));
        SettingsStorage again(false, kTable, 50);
        EXPECT_EQ(1, again.Load());
    }
    EXPECT_TRUE(
        log_.WaitFor("[E] DataMigrations. stored 'ZorIntercomeV1.cfg' cannot be used, "
                     "kept as 'ZorIntercomeV1.cfg.bad.1'"));
    EXPECT_EQ(originals[0], ReadFile(RecordPath() + ".bad"));
    for (int i = 1; i < 9; ++i) {
        EXPECT_EQ(originals[i], ReadFile(RecordPath() + ".bad." + std::to_string(i))) << i;
    }
    EXPECT_EQ(originals[11], ReadFile(RecordPath() + ".bad.9"));
    EXPECT_FALSE(std::filesystem::exists(RecordPath() + ".bad.10"));
}

// A restore keeps the record in use as "<name>.restoring" while the restored one replaces it. The
// program may start again with both there (the restore's reboot, or a stop in the middle): a
// restored record it can use is loaded and the copy goes; one it cannot use goes aside and the
// copy is back under the name, never the defaults.
TEST_F(SettingsStorageTest, AStartWithARestoresCopyLoadsTheRecordItCanUse) {
    using record_fixture::RecordFile;
    const std::vector<uint8_t> previous(kCurrentSize, 0x44);
    const std::vector<uint8_t> restored(kCurrentSize, 0x55);
    const std::vector<uint8_t> previousFile = RecordFile(kCurrent, previous);
    const std::vector<uint8_t> restoredFile = RecordFile(kCurrent, restored);
    // An older layout converts: its bytes stay, the steps fill the rest.
    std::vector<uint8_t> older(kPreviousSize, 0x55);
    std::vector<uint8_t> converted(restored);
    std::fill(converted.begin() + kPreviousSize, converted.end(), 0x33);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // under the record's name; none when empty
        std::vector<uint8_t> copy;  // kept by the restore
        std::vector<uint8_t> loaded;
        bool kept;  // the file under the name went aside as ".bad"
    };
    std::vector<uint8_t> cut(restoredFile.begin(), restoredFile.begin() + 4000);
    const Case cases[] = {
        {"restored", restoredFile, previousFile, restored, false},
        {"restored-older", RecordFile(kPrevious, older), previousFile, converted, false},
        {"damaged", RecordFile(kCurrent, restored, true), previousFile, previous, true},
        {"newer", RecordFile(0x10990101, restored), previousFile, previous, true},
        {"cut", cut, previousFile, previous, true},
        {"missing", {}, previousFile, previous, false},
        // Neither can be used: both go aside and the defaults load.
        {"both-damaged", cut, RecordFile(kCurrent, previous, true), Defaults(), true},
    };
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    const std::string copyPath = RecordPath() + ".restoring";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.Path() + "/storage0");
        root_.Make("/storage0/ZorIntercomeV1.cfg");
        if (!c.file.empty()) {
            write(RecordPath(), c.file);
        }
        write(copyPath, c.copy);

        SettingsStorage store(false, kTable, 50);
        EXPECT_NE(0, store.Load());
        EXPECT_EQ(c.loaded, Record(store));
        EXPECT_EQ(c.loaded, Stored(kCurrent, kCurrentSize));
        EXPECT_FALSE(std::filesystem::exists(copyPath));
        EXPECT_EQ(c.kept, std::filesystem::exists(RecordPath() + ".bad"));
        if (c.kept) {
            EXPECT_EQ(c.file, ReadFile(RecordPath() + ".bad"));
        }
    }
    EXPECT_TRUE(
        log_.Contains("[E] DataMigrations. stored 'ZorIntercomeV1.cfg' cannot be used, "
                      "'ZorIntercomeV1.cfg.restoring' is back"));
    EXPECT_TRUE(log_.Contains(
        "[I] DataMigrations. 'ZorIntercomeV1.cfg' loaded, 'ZorIntercomeV1.cfg.restoring' removed"));
}

// While the program runs, the copy is the restore's: a later load that takes the restored record
// leaves it, and one that cannot use the restored record goes back to it.
TEST_F(SettingsStorageTest, ALaterLoadLeavesTheCopyToTheRestore) {
    using record_fixture::RecordFile;
    SettingsStorage store(false, kTable, 50);
    ASSERT_EQ(1, store.Load());
    const std::vector<uint8_t> previous(kCurrentSize, 0x44);
    {
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        memcpy(store.Data(), previous.data(), kCurrentSize);
    }
    ASSERT_EQ(1, store.Store());
    const std::vector<uint8_t> previousFile = ReadFile(RecordPath());
    const std::string copyPath = RecordPath() + ".restoring";
    auto write = [](const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    };
    const std::vector<uint8_t> restored(kCurrentSize, 0x55);
    ASSERT_EQ(0, link(RecordPath().c_str(), copyPath.c_str()));
    write(RecordPath() + ".tmp", RecordFile(kCurrent, restored));
    ASSERT_EQ(0, rename((RecordPath() + ".tmp").c_str(), RecordPath().c_str()));
    EXPECT_EQ(2, store.Load());
    EXPECT_EQ(restored, Record(store));
    EXPECT_EQ(previousFile, ReadFile(copyPath));

    write(RecordPath(), RecordFile(kCurrent, restored, true));
    EXPECT_NE(0, store.Load());
    EXPECT_EQ(previous, Record(store));
    EXPECT_EQ(previousFile, ReadFile(RecordPath()));
    EXPECT_FALSE(std::filesystem::exists(copyPath));
}

TEST_F(SettingsStorageTest, StoresAreSnapshotsTakenUnderTheLock) {
    SettingsStorage store(false, kTable, 50);
    ASSERT_EQ(1, store.Load());
    std::atomic<bool> stop{false};
    std::atomic<int> passes{0};
    // Rewrites the whole record with one byte value after another, always under the lock.
    std::thread writer([&] {
        for (uint8_t value = 0; !stop; ++value) {
            std::lock_guard<std::recursive_mutex> guard(store.Lock());
            memset(store.Data(), value, kCurrentSize);
            ++passes;
        }
    });
    while (passes == 0) {
        std::this_thread::yield();
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(1, store.Store());
        std::vector<uint8_t> stored = Stored(kCurrent, kCurrentSize);
        EXPECT_EQ(stored.size(),
                  static_cast<size_t>(std::count(stored.begin(), stored.end(), stored[0])))
            << "a record torn by a concurrent change was stored";
    }
    stop = true;
    writer.join();
}

// The one test of the program's own delay: ten changes 100 ms apart give a single store 5 s
// after the first of them.
TEST_F(SettingsStorageTest, RealDelayStoresOnceFiveSecondsAfterTheFirstChange) {
    ManualClock clock;
    CountingStorage store(false, kTable, SettingsStorage::kStoreDelayMs, clock);
    ASSERT_EQ(1, store.Load());
    const size_t loadStores = store.Times().size();

    for (int i = 0; i < 10; ++i) {
        store.StoreWithDelay();
        if (i < 9) {
            clock.Advance(100ms);
        }
    }
    clock.Advance(4099ms);
    EXPECT_EQ(loadStores, store.Times().size()) << "stored before 5000 ms";
    clock.Advance(1ms);
    EXPECT_EQ(loadStores + 1, store.Times().size()) << "not stored at 5000 ms";
    clock.Advance(1500ms);
    ASSERT_EQ(loadStores + 1, store.Times().size());
}

}  // namespace
