// The caller-alias list: loading (with older layouts and damaged files), storing, adding with its
// journal, updating, the whole-file searches and the finder threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAliasFinder.h"
#include "storage/CallersAliasesList.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t Crc32(const Bytes& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// A record file as the storage library lays it out: "OR", format 1, kind 0, version, body size,
// CRC-32 of header bytes 0..11 and the body; then the body.
Bytes RecordFile(uint32_t version, const Bytes& body, bool damaged = false) {
    Bytes file{'O', 'R', 1, 0};
    PutU32(file, version);
    PutU32(file, static_cast<uint32_t>(body.size()));
    Bytes checked(file);
    checked.insert(checked.end(), body.begin(), body.end());
    PutU32(file, Crc32(checked) ^ (damaged ? 1u : 0u));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// One alias item from the layout table: L, then "k", "v", "uc", "akc" each as length and bytes,
// ct, os, and in layout 0x20241028 dtuc as four bytes, low first.
Bytes Item(const std::string& k, const std::string& v, const std::string& uc,
           const std::string& akc, uint8_t ct, uint8_t os, bool withDtuc, uint32_t dtuc = 0) {
    Bytes item{0};
    for (const std::string* text : {&k, &v, &uc, &akc}) {
        item.push_back(static_cast<uint8_t>(text->size()));
        item.insert(item.end(), text->begin(), text->end());
    }
    item.push_back(ct);
    item.push_back(os);
    if (withDtuc) {
        PutU32(item, dtuc);
    }
    item[0] = static_cast<uint8_t>(item.size() - 1);
    return item;
}

Bytes Join(const std::vector<Bytes>& items) {
    Bytes body;
    for (const Bytes& item : items) {
        body.insert(body.end(), item.begin(), item.end());
    }
    return body;
}

// Current items of key "<n>", value "<1000 + n>", code "<10000 + n>".
Bytes Numbered(int count) {
    Bytes body;
    for (int n = 0; n < count; ++n) {
        Bytes item = Item(std::to_string(n), std::to_string(1000 + n), std::to_string(10000 + n),
                          "", 1, 1, true);
        body.insert(body.end(), item.begin(), item.end());
    }
    return body;
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CallersAliasesListTest : public ::testing::Test {
protected:
    std::string RecordPath() const { return root_.Make("/storage0/CallersAliasesV1.dat"); }
    void WriteFile(const Bytes& file) const {
        std::ofstream(RecordPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    Bytes StoredBody() const {
        Bytes file = ReadAll(RecordPath());
        return file.size() >= 16 ? Bytes(file.begin() + 16, file.end()) : Bytes{};
    }
    uint32_t StoredVersion() const {
        FileStorageInfo info{};
        GetFileStorageInfo("CallersAliasesV1.dat", &info, 0);
        return info.present != 0 ? info.version : 0;
    }
    static CallerAlias* At(CallersAliasesList& list, size_t i) {
        return static_cast<CallerAlias*>(list.items.at(i));
    }

    ScratchRoot root_;
    LogCapture log_;
};

TEST_F(CallersAliasesListTest, Layout8FileIsMigratedStoredAndReadAgain) {
    Bytes a8 = Item("12", "1001", "1234", "", 1, 1, false);
    Bytes b8 = Item("9", "9", "", "00000000A1B2C3", 0, 3, false);
    WriteFile(RecordFile(8, Join({a8, b8})));

    CallersAliasesList list;
    list.Load();
    EXPECT_TRUE(log_.Contains("[I] CallersAliasesList. Migrate from v00000008 to v20241028"));
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.total, 2);
    EXPECT_STREQ(At(list, 1)->AccessKey(), "00000000A1B2C3");
    // Each item grows by the four dtuc bytes: L + 4, zeros appended.
    Bytes a = a8, b = b8;
    a[0] += 4;
    b[0] += 4;
    a.insert(a.end(), 4, 0);
    b.insert(b.end(), 4, 0);
    EXPECT_EQ(StoredVersion(), 0x20241028u);
    EXPECT_EQ(StoredBody(), Join({a, b}));
    EXPECT_EQ(a.size(), 21u);
    EXPECT_EQ(a[0], 0x14);
}

TEST_F(CallersAliasesListTest, UnusableFileIsKeptAsideAndNeverReadAsCurrent) {
    Bytes good8 = Item("12", "1001", "1234", "", 1, 1, false);
    Bytes cut8 = good8;
    cut8[0] = 40;  // runs past the end of the body
    Bytes current = Numbered(3);
    Bytes currentCut(current.begin(), current.end() - 2);
    struct Case {
        const char* name;
        Bytes file;
        size_t held;  // records that are still good
    };
    const Case cases[] = {
        {"layout 8 item past the end", RecordFile(8, Join({good8, cut8})), 0},
        {"unknown layout", RecordFile(5, good8), 0},
        {"checksum wrong", RecordFile(0x20241028, current, true), 0},
        {"current item past the end", RecordFile(0x20241028, currentCut), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root_.Path() + "/storage0");
        root_.Make("/storage0/x");
        WriteFile(c.file);
        log_.Clear();

        CallersAliasesList list;
        list.Load();
        EXPECT_EQ(list.items.size(), c.held);
        EXPECT_EQ(ReadAll(RecordPath() + ".bad"), c.file);
        bool errorLine = false;
        for (const std::string& line : log_.Lines()) {
            errorLine = errorLine || line.rfind("[E] CallersAliasesList", 0) == 0;
            EXPECT_EQ(line.find("Migrate from v00000008 to v20241028"), std::string::npos) << line;
        }
        EXPECT_TRUE(errorLine);
        // The next store writes what was good; the original stays beside it.
        EXPECT_TRUE(list.Store());
        EXPECT_EQ(ReadAll(RecordPath() + ".bad"), c.file);
    }
}

TEST_F(CallersAliasesListTest, LoadWindowHoldsItsRecordsAndCountsTheFile) {
    WriteFile(RecordFile(0x20241028, Numbered(30)));
    CallersAliasesList list;
    list.LoadWindow(10, 5);
    ASSERT_EQ(list.items.size(), 5u);
    EXPECT_STREQ(At(list, 0)->Key(), "10");
    EXPECT_STREQ(At(list, 4)->Key(), "14");
    EXPECT_EQ(list.total, 30);

    list.LoadWindow(28, 5);
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.total, 30);
}

TEST_F(CallersAliasesListTest, StoreKeepsEveryStorableRecordBeyondTwoMebibytes) {
    // 20000 records of 119 bytes: about 2.3 MiB of body.
    CallersAliasesList list;
    const int count = 20000;
    for (int n = 0; n < count; ++n) {
        std::string k = std::to_string(n);
        list.items.push_back(new CallerAlias(k.c_str(), std::string(64, 'v').c_str(), 1,
                                             std::to_string(100000 + n).c_str(),
                                             std::string(24, 'C').c_str(), 1, 0));
    }
    // One record whose layout cannot hold it (L over 133) in the middle.
    std::string k(16, 'k'), v(64, 'v'), uc(16, 'u'), akc(32, 'a');
    list.items.insert(list.items.begin() + 5,
                      new CallerAlias(k.c_str(), v.c_str(), 0, uc.c_str(), akc.c_str(), 0, 0));
    EXPECT_TRUE(list.Store());
    EXPECT_TRUE(log_.Contains("[I] CallersAliasesList::Store (20001)"));
    EXPECT_TRUE(log_.Contains("[E] Couldn't store all records: need too much space"));
    EXPECT_GT(StoredBody().size(), 2097152u);

    CallersAliasesList again;
    again.Load();
    ASSERT_EQ(again.items.size(), static_cast<size_t>(count));
    EXPECT_EQ(again.total, count);
    EXPECT_STREQ(At(again, 5)->Key(), "5");
    EXPECT_STREQ(At(again, count - 1)->Key(), std::to_string(count - 1).c_str());
}

TEST_F(CallersAliasesListTest, EmptyListStoresAnEmptyBody) {
    WriteFile(RecordFile(0x20241028, Numbered(3)));
    CallersAliasesList list;
    list.Clear();
    EXPECT_TRUE(list.Store());
    EXPECT_EQ(StoredVersion(), 0x20241028u);
    EXPECT_TRUE(StoredBody().empty());
    list.Load();
    EXPECT_TRUE(list.items.empty());
    EXPECT_TRUE(log_.Contains("[I] CallersAliasesList::Store (0)"));
}

}  // namespace
