// Named records: round trip, version and size checks, damage detection, atomic replacement and
// the temporary files that killed writers leave behind.
#include "platform/ostrel/FileStorageRecords.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScratchRoot.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

FileStorageInfo Info(const char* name, int kind = 0) {
    FileStorageInfo info{7, 7, 7};
    GetFileStorageInfo(name, &info, kind);
    return info;
}

class FileStorageRecordsTest : public ::testing::Test {
protected:
    std::string RecordPath(const std::string& name) const {
        return root_.Path() + "/storage0/" + name;
    }

    ScratchRoot root_;
};

TEST_F(FileStorageRecordsTest, StoresAndReadsBackUnderItsVersion) {
    const std::vector<uint8_t> body = Bytes("settings body \x01\x02\x00\xff with bytes");
    // The folder does not exist yet: the first store creates it.
    ASSERT_EQ(StoreToFileStorage(0x20241028, "CallersAliasesV1.dat", body.data(), body.size(), 0),
              1);

    FileStorageInfo info = Info("CallersAliasesV1.dat");
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(info.size, body.size());
    EXPECT_EQ(info.version, 0x20241028u);

    // The file is the 16-byte header followed by the body exactly.
    std::vector<uint8_t> file = ReadFile(RecordPath("CallersAliasesV1.dat"));
    ASSERT_EQ(file.size(), kFileStorageHeaderSize + body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), file.begin() + kFileStorageHeaderSize));

    // A larger buffer is fine and keeps its tail; the kind is not checked on read.
    std::vector<uint8_t> buffer(body.size() + 4, 0xAA);
    ASSERT_EQ(
        ReadFromFileStorage(0x20241028, "CallersAliasesV1.dat", buffer.data(), buffer.size(), 1),
        1);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), buffer.begin()));
    EXPECT_EQ(buffer.back(), 0xAA);

    // A new store replaces the record whole.
    const std::vector<uint8_t> shorter = Bytes("v2");
    ASSERT_EQ(StoreToFileStorage(8, "CallersAliasesV1.dat", shorter.data(), shorter.size(), 1), 1);
    info = Info("CallersAliasesV1.dat");
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(info.size, 2u);
    EXPECT_EQ(info.version, 8u);
    EXPECT_EQ(ReadFile(RecordPath("CallersAliasesV1.dat")).size(), kFileStorageHeaderSize + 2);
}

TEST_F(FileStorageRecordsTest, ReadFailsOnWrongVersionOrSmallBufferWithoutTouchingIt) {
    const std::vector<uint8_t> body = Bytes("0123456789");
    ASSERT_EQ(StoreToFileStorage(5, "TimeSettings.cfg", body.data(), body.size(), 0), 1);

    struct Case {
        const char* what;
        uint32_t version;
        uint32_t size;
        int result;
    } cases[] = {
        {"exact", 5, 10, 1},
        {"other version", 6, 10, 0},
        {"buffer one short", 5, 9, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(16, 0xEE);
        EXPECT_EQ(ReadFromFileStorage(c.version, "TimeSettings.cfg", buffer.data(), c.size, 0),
                  c.result)
            << c.what;
        if (c.result == 0) {
            EXPECT_EQ(buffer, std::vector<uint8_t>(16, 0xEE)) << c.what;
        }
    }
}

TEST_F(FileStorageRecordsTest, EmptyBodyIsPresentAndClearRemoves) {
    ASSERT_EQ(StoreToFileStorage(3, "Empty.dat", nullptr, 0, 0), 1);
    FileStorageInfo info = Info("Empty.dat");
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.version, 3u);
    EXPECT_EQ(ReadFromFileStorage(3, "Empty.dat", nullptr, 0, 0), 1);

    EXPECT_EQ(ClearFileStorage("Empty.dat", 0), 1);
    info = Info("Empty.dat");
    EXPECT_EQ(info.present, 0u);
    EXPECT_EQ(info.size, 0u);
    EXPECT_EQ(info.version, 0u);
    EXPECT_FALSE(std::filesystem::exists(RecordPath("Empty.dat")));
    // Clearing what is not there leaves it not there.
    EXPECT_EQ(ClearFileStorage("Empty.dat", 0), 1);
}

TEST_F(FileStorageRecordsTest, DamagedFilesAreAbsentAndUnreadable) {
    const std::vector<uint8_t> body(300, 0x5A);
    ASSERT_EQ(StoreToFileStorage(9, "Net.cfg", body.data(), body.size(), 0), 1);
    const std::vector<uint8_t> good = ReadFile(RecordPath("Net.cfg"));

    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&);
    } cases[] = {
        {"body byte flipped",
         [](std::vector<uint8_t>& f) { f[kFileStorageHeaderSize + 150] ^= 0x01; }},
        {"last byte flipped", [](std::vector<uint8_t>& f) { f.back() ^= 0x80; }},
        {"version changed", [](std::vector<uint8_t>& f) { f[4] ^= 0x01; }},
        {"magic broken", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"truncated body", [](std::vector<uint8_t>& f) { f.resize(f.size() - 1); }},
        {"extra byte", [](std::vector<uint8_t>& f) { f.push_back(0); }},
        {"header only", [](std::vector<uint8_t>& f) { f.resize(kFileStorageHeaderSize); }},
        {"half header", [](std::vector<uint8_t>& f) { f.resize(8); }},
        {"empty file", [](std::vector<uint8_t>& f) { f.clear(); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> file = good;
        c.damage(file);
        WriteFile(RecordPath("Net.cfg"), file);
        EXPECT_EQ(Info("Net.cfg").present, 0u) << c.what;
        std::vector<uint8_t> buffer(400);
        EXPECT_EQ(ReadFromFileStorage(9, "Net.cfg", buffer.data(), buffer.size(), 0), 0) << c.what;
    }
    // A store over a damaged file repairs it.
    ASSERT_EQ(StoreToFileStorage(9, "Net.cfg", body.data(), body.size(), 0), 1);
    EXPECT_EQ(Info("Net.cfg").present, 1u);
}

// The header lookup trusts the header (the read checks the body) and its stamp tells every
// rewrite of the file, in place or replaced, from the file it was taken of.
TEST_F(FileStorageRecordsTest, HeaderLookupAndStamp) {
    const std::vector<uint8_t> body(300, 0x5A);
    ASSERT_EQ(StoreToFileStorage(9, "Net.cfg", body.data(), body.size(), 0), 1);
    FileStorageInfo info{};
    FileStorageStamp first;
    ASSERT_TRUE(GetFileStorageHeader("Net.cfg", &info, &first));
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(info.size, 300u);
    EXPECT_EQ(info.version, 9u);
    FileStorageStamp again;
    ASSERT_TRUE(GetFileStorageHeader("Net.cfg", nullptr, &again));
    EXPECT_EQ(first, again);

    // In place, same size, the body damaged: present by its header, yet unreadable.
    std::vector<uint8_t> file = ReadFile(RecordPath("Net.cfg"));
    file[kFileStorageHeaderSize + 10] ^= 0x01;
    {
        std::ofstream out(RecordPath("Net.cfg"), std::ios::binary | std::ios::in | std::ios::out);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
    }
    FileStorageStamp damaged;
    ASSERT_TRUE(GetFileStorageHeader("Net.cfg", &info, &damaged));
    EXPECT_EQ(info.present, 1u);
    EXPECT_EQ(Info("Net.cfg").present, 0u);
    EXPECT_NE(first, damaged);

    // Stored again with the same bytes: another file.
    ASSERT_EQ(StoreToFileStorage(9, "Net.cfg", body.data(), body.size(), 0), 1);
    FileStorageStamp stored;
    ASSERT_TRUE(GetFileStorageHeader("Net.cfg", &info, &stored));
    EXPECT_NE(damaged, stored);
    EXPECT_EQ(0, memcmp(first.header, stored.header, sizeof first.header));

    // A header whose size is not the file's, and no file at all.
    file = ReadFile(RecordPath("Net.cfg"));
    file.push_back(0);
    WriteFile(RecordPath("Net.cfg"), file);
    EXPECT_TRUE(GetFileStorageHeader("Net.cfg", &info, nullptr));
    EXPECT_EQ(info.present, 0u);
    EXPECT_FALSE(GetFileStorageHeader("Missing.cfg", &info, &stored));
    EXPECT_EQ(info.present, 0u);
    EXPECT_FALSE(GetFileStorageHeader("../Net.cfg", &info, &stored));
}

TEST_F(FileStorageRecordsTest, NamesThatLeaveTheFolderAreRefused) {
    // A record one level up, which a path escape would reach.
    ASSERT_EQ(StoreToFileStorage(1, "Seed.dat", "x", 1, 0), 1);
    std::filesystem::copy_file(RecordPath("Seed.dat"), root_.Path() + "/Outside.dat");

    const char* names[] = {"", ".", "..", "../Outside.dat", "sub/file", "/etc/passwd", "a..b"};
    for (const char* name : names) {
        EXPECT_EQ(StoreToFileStorage(1, name, "y", 1, 0), 0) << name;
        EXPECT_EQ(Info(name).present, 0u) << name;
        char buffer[4];
        EXPECT_EQ(ReadFromFileStorage(1, name, buffer, sizeof buffer, 0), 0) << name;
        EXPECT_EQ(ClearFileStorage(name, 0), 0) << name;
    }
    EXPECT_EQ(StoreToFileStorage(1, nullptr, "y", 1, 0), 0);
    EXPECT_TRUE(std::filesystem::exists(root_.Path() + "/Outside.dat"));
    EXPECT_EQ(ReadFile(RecordPath("Seed.dat")).size(), kFileStorageHeaderSize + 1);
}

// Body of generation g: a pattern that shows any mix of two generations.
std::vector<uint8_t> Generation(int g) {
    std::vector<uint8_t> body((g % 2 == 0 ? 3 : 4) * 1024 * 1024 + g);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i * 31 + i / 4096 + g);
    }
    return body;
}

// Names of the temporary files in the folder.
std::vector<std::string> TempFilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// True while some file of the folder has neither complete size: a store is half written.
bool HalfWrittenFileIn(const std::string& folder, uintmax_t full0, uintmax_t full1) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code sizeError;
        uintmax_t size = std::filesystem::file_size(it->path(), sizeError);
        if (!sizeError && size != full0 && size != full1) {
            return true;
        }
    }
    return false;
}

TEST_F(FileStorageRecordsTest, KilledWriterLeavesOldOrNewRecordWhole) {
    const std::vector<uint8_t> gens[2] = {Generation(0), Generation(1)};
    ASSERT_EQ(StoreToFileStorage(1, "Big.dat", gens[0].data(), gens[0].size(), 0), 1);
    const uintmax_t full0 = kFileStorageHeaderSize + gens[0].size();
    const uintmax_t full1 = kFileStorageHeaderSize + gens[1].size();

    // Kills at fixed moments, then kills as soon as a file is seen half written (-1).
    int caughtMidWrite = 0;
    for (int delayUs : {300, 3000, 20000, -1, -1, -1, -1}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Version 1 holds generation 0, version 2 generation 1.
            for (int i = 1;; ++i) {
                const std::vector<uint8_t>& body = gens[i % 2];
                StoreToFileStorage(static_cast<uint32_t>(1 + i % 2), "Big.dat", body.data(),
                                   body.size(), 0);
            }
        }
        if (delayUs >= 0) {
            usleep(static_cast<useconds_t>(delayUs));
        } else {
            for (int poll = 0; poll < 200000; ++poll) {
                if (HalfWrittenFileIn(root_.Path() + "/storage0", full0, full1)) {
                    ++caughtMidWrite;
                    break;
                }
            }
        }
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);

        FileStorageInfo info = Info("Big.dat");
        ASSERT_EQ(info.present, 1u) << "kill after " << delayUs << " us";
        const std::vector<uint8_t>& expected = gens[info.version == 2 ? 1 : 0];
        ASSERT_EQ(info.size, expected.size()) << "kill after " << delayUs << " us";
        std::vector<uint8_t> buffer(info.size);
        ASSERT_EQ(ReadFromFileStorage(info.version, "Big.dat", buffer.data(), info.size, 0), 1);
        EXPECT_TRUE(buffer == expected) << "kill after " << delayUs << " us";
        // What the killed writer left is gone once the record was read.
        EXPECT_EQ(TempFilesIn(root_.Path() + "/storage0"), std::vector<std::string>())
            << "kill after " << delayUs << " us";
    }
    EXPECT_GT(caughtMidWrite, 0) << "no kill landed in the middle of a write";
}

// The id of a process that has ended.
pid_t EndedProcess() {
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(FileStorageRecordsTest, StaleTemporariesOfTheRecordGoOnItsNextStoreOrRead) {
    const std::string dead = std::to_string(EndedProcess());
    const std::string self = std::to_string(getpid());
    const std::string alive = std::to_string(getppid());
    struct Case {
        std::string file;
        bool stale;
    };
    const Case cases[] = {
        {".A.dat." + dead + ".0.tmp", true},
        {".A.dat." + dead + ".4711.tmp", true},
        // An earlier process with this one's id (after a restart): not being written now.
        {".A.dat." + self + ".999999.tmp", true},
        // Maybe being written right now by another process.
        {".A.dat." + alive + ".3.tmp", false},
        // Other records' and other files.
        {".A.dat.x." + dead + ".0.tmp", false},
        {".A.datx." + dead + ".0.tmp", false},
        {".B.dat." + dead + ".0.tmp", false},
        {".a.dat." + dead + ".0.tmp", false},
        {"A.dat." + dead + ".0.tmp", false},
        {".A.dat." + dead + ".0.tmp.keep", false},
        {".A.dat." + dead + ".tmp", false},
        {".A.dat.." + dead + ".0.tmp", false},
        {".A.dat.1" + dead + "x.0.tmp", false},
    };
    ASSERT_EQ(StoreToFileStorage(1, "A.dat", "a", 1, 0), 1);
    ASSERT_EQ(StoreToFileStorage(1, "A.dat.x", "x", 1, 0), 1);
    for (const char* next : {"store", "read"}) {
        SCOPED_TRACE(next);
        for (const Case& c : cases) {
            WriteFile(RecordPath(c.file), {1, 2, 3});
        }
        char buffer[4];
        if (std::string(next) == "store") {
            ASSERT_EQ(StoreToFileStorage(2, "A.dat", "b", 1, 0), 1);
        } else {
            ASSERT_EQ(ReadFromFileStorage(2, "A.dat", buffer, sizeof buffer, 0), 1);
        }
        for (const Case& c : cases) {
            EXPECT_EQ(std::filesystem::exists(RecordPath(c.file)), !c.stale) << c.file;
        }
        EXPECT_EQ(ReadFromFileStorage(1, "A.dat.x", buffer, sizeof buffer, 0), 1);
    }
}

// A store never takes the temporary file of another store of the same record in this process.
TEST_F(FileStorageRecordsTest, ConcurrentStoresOfOneRecordAllSucceed) {
    const std::vector<uint8_t> body(64 * 1024, 0x3C);
    std::vector<std::thread> writers;
    std::vector<int> failures(4, 0);
    for (size_t t = 0; t < failures.size(); ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                failures[t] +=
                    StoreToFileStorage(1, "Shared.dat", body.data(), body.size(), 0) == 0;
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
    EXPECT_EQ(TempFilesIn(root_.Path() + "/storage0"), std::vector<std::string>());
}

}  // namespace
