// The time settings store: the first record built from what the main and network records handed
// over (or from its defaults), a stored record read as it is, unusable ones rebuilt, the delayed
// store and the removal of the record.
#include "shared/versions/MainSettingsTable.h"
#include "storage/TimeSettingsStorage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/SettingsStorage.h"
#include "storage/TimeSettingsHandOver.h"
#include "tests/storage/MainLayoutTestSupport.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

namespace {

using layouts::FactoryRoot;

// An 80-byte time record written field by field: three little-endian 32-bit numbers, the pool in
// 64 bytes, the flag, three reserved bytes.
std::vector<uint8_t> TimeRecord(uint32_t day, uint32_t night, int32_t zone, const std::string& pool,
                                uint8_t custom, uint8_t reserved = 0) {
    // The sizes add up to 4 + 4 + 4 + 64 + 1 + 3 = 80 bytes. A negative zone is stored as two's
    // complement, so -34200 becomes 0xFFFF7A68. The pool may have at most 64 bytes, since the copy
    // below does not check its length.
    std::vector<uint8_t> body;
    record_fixture::PutU32(body, day);
    record_fixture::PutU32(body, night);
    record_fixture::PutU32(body, static_cast<uint32_t>(zone));
    std::vector<uint8_t> text(64, 0);
    memcpy(text.data(), pool.data(), pool.size());
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(custom);
    body.insert(body.end(), 3, reserved);
    return body;
}

std::vector<uint8_t> Defaults() {
    return TimeRecord(27000, 77400, 10800, "", 0);
}

std::string RecordPath(const FactoryRoot& root) {
    return root.Root().Path() + "/storage0/TimeSettings.cfg";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, so a missing record fails a comparison
    // instead of stopping the test.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Opening an output stream does not create directories, so they must exist before the write.
    // The stream is a temporary and closes at the end of its statement, which puts the bytes in
    // the file before a store loads it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The stored body at layout 5; empty when there is none.
std::vector<uint8_t> StoredBody() {
    // Zeroed so that a lookup that fills in nothing reads as no record present.
    FileStorageInfo info{};
    GetFileStorageInfo("TimeSettings.cfg", &info, 0);
    // A body under another layout number counts as none, so equal bytes stored with the wrong
    // version do not pass.
    if (!info.present || info.version != 5) {
        return {};
    }
    std::vector<uint8_t> body(info.size);
    if (!ReadFromFileStorage(5, "TimeSettings.cfg", body.data(), info.size, 0)) {
        return {};
    }
    return body;
}

std::vector<uint8_t> InMemory(TimeSettingsStorage& store) {
    // The copy is made under the store's lock so that it cannot catch a half-made change. It takes
    // the whole struct, reserved bytes included, so comparing it with TimeRecord also checks that
    // the memory layout matches the stored one.
    std::lock_guard<std::recursive_mutex> guard(store.Lock());
    const auto* bytes = reinterpret_cast<const uint8_t*>(&store.Record());
    return std::vector<uint8_t>(bytes, bytes + sizeof(TimeSettingsRecord));
}

// A network record of layout 0xB (464 bytes) with the time-server text at 204..267 and 0xBB
// everywhere else.
std::vector<uint8_t> NetworkRecordB(const std::string& timeServer) {
    std::vector<uint8_t> record(464, 0xBB);
    memset(record.data() + 204, 0, 64);
    memcpy(record.data() + 204, timeServer.data(), timeServer.size());
    return record;
}

// Returns the number of lines when the text is not found, an index past every real one.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

TEST(TimeSettingsStorageTest, FirstRecordIsBuiltFromTheHandOverAndStoredOnce) {
    FactoryRoot root;
    LogCapture log;
    // A fresh main record passes its step to 0x4194 and hands its day, night and zone over.
    SettingsStorage main(false, MainSettingsMigrations);
    // The main record has to be loaded before the time store, because the time record is built
    // from whatever has been parked by then.
    ASSERT_EQ(1, main.Load());
    ASSERT_EQ(1, Correction_NetworkSettings_V0000000C(NetworkRecordB("ntp.example.org").data()));

    TimeSettingsStorage store(false);
    EXPECT_EQ(1, store.Load());
    std::vector<std::string> lines = log.Lines();
    size_t success = IndexOf(lines, "[I] success Correction_TimeSettings_Initial");
    size_t built = IndexOf(lines, "[I] TimeSettings. Initial migrate to v00000005");
    size_t migrated =
        IndexOf(lines, "[C] Successfully migrated 'TimeSettings.cfg' from v00000000 to v00000005");
    // A missing line has index lines.size(), so this strictly rising chain ending below the size
    // proves both the order and that all three lines were logged.
    EXPECT_LT(success, built);
    EXPECT_LT(built, migrated);
    EXPECT_LT(migrated, lines.size());

    // The three numbers equal the defaults here, so the server text is what shows that the
    // handed-over values were used.
    const std::vector<uint8_t> expected = TimeRecord(27000, 77400, 10800, "ntp.example.org", 0);
    EXPECT_EQ(expected, InMemory(store));
    EXPECT_EQ(record_fixture::RecordFile(5, expected), ReadBytes(RecordPath(root)));

    // The next start reads it as it is: nothing is built or written.
    log.Clear();
    // Rewriting identical bytes would not show in the content, so the file time is compared as
    // well.
    auto written = std::filesystem::last_write_time(RecordPath(root));
    TimeSettingsStorage again(false);
    // Load returns 2 for a stored record taken as it is and 1 for one that had to be built.
    EXPECT_EQ(2, again.Load());
    EXPECT_EQ(expected, InMemory(again));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(written, std::filesystem::last_write_time(RecordPath(root)));
}

TEST(TimeSettingsStorageTest, NothingHandedOverGivesTheDefaults) {
    FactoryRoot root;
    LogCapture log;
    TimeSettingsStorage store(false);
    EXPECT_EQ(1, store.Load());
    // The failed hand-over step is logged as an error but does not fail the load: the defaults
    // stay, and the record is still stored at layout 5.
    EXPECT_TRUE(log.Contains("[E] Correction_TimeSettings_Initial error!!!"));
    EXPECT_FALSE(log.Contains("[I] success Correction_TimeSettings_Initial"));
    EXPECT_TRUE(log.Contains("[I] TimeSettings. Initial migrate to v00000005"));
    EXPECT_EQ(Defaults(), InMemory(store));
    EXPECT_EQ(Defaults(), StoredBody());
}

TEST(TimeSettingsStorageTest, OnlyTheMainPartHandedOverGivesTheDefaults) {
    FactoryRoot root;
    LogCapture log;
    // Each parked number becomes 0x11111111, which matches no default, so a partial use of the
    // main part would show in the stored body.
    std::vector<uint8_t> main(10440, 0x11);  // layout 0x4193: other day, night and zone
    ASSERT_EQ(1, Correction_Settings_V00004194(main.data()));
    TimeSettingsStorage store(false);
    EXPECT_EQ(1, store.Load());
    EXPECT_TRUE(log.Contains("[E] Correction_TimeSettings_Initial error!!!"));
    EXPECT_EQ(Defaults(), StoredBody());
}

TEST(TimeSettingsStorageTest, StoredRecordIsReadAsItIs) {
    FactoryRoot root;
    // Each field differs from its default, and even the reserved bytes are non-zero, so any field
    // reset or cleaned on loading would break the comparison.
    const std::vector<uint8_t> body = TimeRecord(0, 86400, -34200, "pool.ntp.org", 1, 7);
    WriteBytes(RecordPath(root), record_fixture::RecordFile(5, body));
    LogCapture log;
    TimeSettingsStorage store(false);
    EXPECT_EQ(2, store.Load());
    EXPECT_EQ(body, InMemory(store));
    EXPECT_TRUE(log.Lines().empty());
}

// Each file fails in one way: a damaged record, a body of 79 bytes instead of 80, a layout number
// above the known 5, and version 0 in front of a full-size body. All of them must lead to the
// defaults, with the original file kept byte for byte under the added ending .bad.
TEST(TimeSettingsStorageTest, UnusableRecordsAreRebuiltAndKeptAside) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    } cases[] = {
        {"damaged", record_fixture::RecordFile(5, TimeRecord(1, 2, 3, "x", 0), true)},
        {"short", record_fixture::RecordFile(5, std::vector<uint8_t>(79, 1))},
        {"unknown layout", record_fixture::RecordFile(6, TimeRecord(1, 2, 3, "x", 0))},
        {"version 0", record_fixture::RecordFile(0, TimeRecord(1, 2, 3, "x", 0))},
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the record and the .bad file of the previous one from
        // satisfying the checks.
        FactoryRoot root;
        WriteBytes(RecordPath(root), c.file);
        TimeSettingsStorage store(false);
        EXPECT_EQ(1, store.Load()) << c.name;
        EXPECT_EQ(Defaults(), InMemory(store)) << c.name;
        EXPECT_EQ(Defaults(), StoredBody()) << c.name;
        EXPECT_EQ(c.file, ReadBytes(RecordPath(root) + ".bad")) << c.name;
    }
}

TEST(TimeSettingsStorageTest, ReadOnlyStoreNeverWrites) {
    FactoryRoot root;
    ManualClock clock;
    TimeSettingsStorage store(true, 10, clock);
    EXPECT_EQ(1, store.Load());
    EXPECT_EQ(Defaults(), InMemory(store));
    // Store reports success although nothing is written, so callers cannot tell a read-only store
    // by its result. The file check at the end covers the load, this call and the delayed store
    // together.
    EXPECT_TRUE(store.Store());
    store.StoreWithDelay();
    // Returns once the store it brought is over.
    clock.Advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(RecordPath(root)));
}

TEST(TimeSettingsStorageTest, DelayedStoreWritesTheRecordAsItIsThen) {
    FactoryRoot root;
    ManualClock clock;
    TimeSettingsStorage store(false, 50, clock);
    ASSERT_EQ(1, store.Load());
    {
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        store.Record().dayStart = 28800;
    }
    // Both requests are made at the same clock time, so the write is due at 50 ms whichever of
    // them counts. The pending check at the end shows that the second leaves no further store
    // waiting.
    store.StoreWithDelay();
    store.StoreWithDelay();
    const std::vector<uint8_t> changed = TimeRecord(28800, 77400, 10800, "", 0);
    // The clock stops 1 ms short of the delay, then the last step reaches exactly 49 + 1 = 50,
    // which must already be enough.
    clock.Advance(std::chrono::milliseconds(49));
    EXPECT_NE(changed, StoredBody()) << "stored before its delay";
    clock.Advance(std::chrono::milliseconds(1));
    EXPECT_EQ(changed, StoredBody());
    EXPECT_FALSE(store.StorePending());
}

TEST(TimeSettingsStorageTest, ChangeWaitingForTheStoreIsStoredWhenTheStoreEnds) {
    FactoryRoot root;
    {
        // With a delay of a minute the store cannot come due during the test, so the write seen
        // after the inner block must come from the store's destruction. The root is declared
        // outside that block and therefore still exists when this happens.
        TimeSettingsStorage store(false, 60000);
        ASSERT_EQ(1, store.Load());
        {
            std::lock_guard<std::recursive_mutex> guard(store.Lock());
            store.Record().customDateTimeEnabled = 1;
        }
        store.StoreWithDelay();
        EXPECT_TRUE(store.StorePending());
        EXPECT_EQ(Defaults(), StoredBody());
    }
    EXPECT_EQ(TimeRecord(27000, 77400, 10800, "", 1), StoredBody());
}

TEST(TimeSettingsStorageTest, LoadDefaultsRemovesTheRecord) {
    FactoryRoot root;
    TimeSettingsStorage store(false);
    ASSERT_EQ(1, store.Load());
    ASSERT_TRUE(std::filesystem::exists(RecordPath(root)));
    LogCapture log;
    store.LoadDefaults();
    EXPECT_TRUE(log.Contains("[E] TimeSettingsStorage load defaults"));
    EXPECT_FALSE(std::filesystem::exists(RecordPath(root)));
    // The same object can load again after the removal. It returns 1 and not 2 because no file is
    // left to read, and it writes a new one.
    EXPECT_EQ(1, store.Load());
    EXPECT_EQ(Defaults(), StoredBody());
}

}  // namespace
