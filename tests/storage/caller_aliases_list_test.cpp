// The caller-alias list: loading (with older layouts and damaged files), storing, adding with its
// journal, updating, the whole-file searches and the finder threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/JsonText.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAliasFinder.h"
#include "storage/CallerAliasSettings.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/CallersAliasesList.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using record_fixture::PutU32;
using record_fixture::RecordFile;

using Bytes = std::vector<uint8_t>;

// One alias item from the layout table: L, then "k", "v", "uc", "akc" each as length and bytes,
// ct, os, and in layout 0x20241028 dtuc as four bytes, low first.
Bytes Item(const std::string& k, const std::string& v, const std::string& uc,
           const std::string& akc, uint8_t ct, uint8_t os, bool withDtuc, uint32_t dtuc = 0) {
    // Byte 0 is a placeholder for L, which is known only once the rest of the item is in place and
    // is patched just before returning.
    Bytes item{0};
    for (const std::string* text : {&k, &v, &uc, &akc}) {
        // The length prefix is one byte, so a text longer than 255 bytes would wrap here and make
        // the item unreadable. The texts used in these tests stay at 64 or below.
        item.push_back(static_cast<uint8_t>(text->size()));
        item.insert(item.end(), text->begin(), text->end());
    }
    item.push_back(ct);
    item.push_back(os);
    if (withDtuc) {
        PutU32(item, dtuc);
    }
    // L does not count itself. Key "12", value "1001", code "1234" and no card without dtuc make
    // 17 bytes, so L is 16; with dtuc the item is 21 bytes and L is 20.
    item[0] = static_cast<uint8_t>(item.size() - 1);
    return item;
}

// Items are laid end to end with no separator, so a reader finds the next one only through L. The
// damaged-file cases below rely on that.
Bytes Join(const std::vector<Bytes>& items) {
    Bytes body;
    for (const Bytes& item : items) {
        body.insert(body.end(), item.begin(), item.end());
    }
    return body;
}

// Current items of key "<n>", value "<1000 + n>", code "<10000 + n>".
Bytes Numbered(int count) {
    // The digits grow with n, so items differ in length and a record cannot be reached by
    // multiplying its index by a fixed size.
    Bytes body;
    for (int n = 0; n < count; ++n) {
        Bytes item = Item(std::to_string(n), std::to_string(1000 + n), std::to_string(10000 + n),
                          "", 1, 1, true);
        body.insert(body.end(), item.begin(), item.end());
    }
    return body;
}

// A file that cannot be opened gives an empty vector rather than an error, so comparing the result
// with the expected bytes also fails when the file is missing.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// googletest builds a new fixture for each test, so each one starts with its own scratch root and
// log capture. Tests that loop over several cases have to reset these themselves.
class CallersAliasesListTest : public ::testing::Test {
protected:
    std::string RecordPath() const { return root_.Make("/storage0/CallersAliasesV1.dat"); }
    void WriteFile(const Bytes& file) const {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete when the method returns. An existing file is truncated and
        // rewritten in place, which the test for a file changed under the list depends on.
        std::ofstream(RecordPath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    Bytes StoredBody() const {
        Bytes file = ReadAll(RecordPath());
        // The body starts after the 16-byte record header. A missing or shorter file also yields
        // an empty body, so a test expecting emptiness has to check StoredVersion as well.
        return file.size() >= 16 ? Bytes(file.begin() + 16, file.end()) : Bytes{};
    }
    uint32_t StoredVersion() const {
        FileStorageInfo info{};
        GetFileStorageInfo("CallersAliasesV1.dat", &info, 0);
        // Zero stands for an absent record. No test here expects layout 0, so the two cannot be
        // confused.
        return info.present != 0 ? info.version : 0;
    }
    static CallerAlias* At(CallersAliasesList& list, size_t i) {
        // The downcast is unchecked and relies on the list holding CallerAlias records, while at()
        // throws on a bad index, so a list that is too short fails the test instead of reading
        // past its end.
        return static_cast<CallerAlias*>(list.items.at(i));
    }

    ScratchRoot root_;
    LogCapture log_;
};

// Loading a layout-8 file must both fill the list and rewrite the file. The test therefore checks
// the records in memory and then the exact bytes left on disk.
TEST_F(CallersAliasesListTest, Layout8FileIsMigratedStoredAndReadAgain) {
    Bytes a8 = Item("12", "1001", "1234", "", 1, 1, false);
    Bytes b8 = Item("9", "9", "", "00000000A1B2C3", 0, 3, false);
    WriteFile(RecordFile(8, Join({a8, b8})));

    CallersAliasesList list;
    list.Load();
    EXPECT_TRUE(log_.WaitFor("[I] CallersAliasesList. Migrate from v00000008 to v20241028"));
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
    // The size by hand: 1 for L, 3 for "12", 5 for "1001", 5 for "1234", 1 for the empty card, 2
    // for ct and os, 4 for dtuc, which is 21. L leaves itself out, so it is 20, or 0x14.
    EXPECT_EQ(a.size(), 21u);
    EXPECT_EQ(a[0], 0x14);
}

// Each case loads a damaged or unknown file and expects three things: the intact leading records
// are held, the original bytes are kept beside the file as ".bad", and an error line is logged.
TEST_F(CallersAliasesListTest, UnusableFileIsKeptAsideAndNeverReadAsCurrent) {
    Bytes good8 = Item("12", "1001", "1234", "", 1, 1, false);
    Bytes cut8 = good8;
    cut8[0] = 40;  // runs past the end of the body
    Bytes current = Numbered(3);
    // Dropping two bytes leaves the third item's L pointing two bytes past the end of the body.
    // The first two items are untouched, hence the 2 expected in the table.
    Bytes currentCut(current.begin(), current.end() - 2);
    struct Case {
        const char* name;
        Bytes file;
        size_t held;  // records that are still good
    };
    const Case cases[] = {
        // The good record before the damage is converted; the damaged one never read.
        {"layout 8 item past the end", RecordFile(8, Join({good8, cut8})), 1},
        {"unknown layout", RecordFile(5, good8), 0},
        {"checksum wrong", RecordFile(0x20241028, current, true), 0},
        {"current item past the end", RecordFile(0x20241028, currentCut), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the ".bad" copy of the previous case would still be there and could hide a
        // load that set nothing aside. The log is cleared below for the same reason.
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
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test and the rest of the message may differ between the cases.
            errorLine = errorLine || line.rfind("[E] CallersAliasesList", 0) == 0;
        }
        EXPECT_TRUE(errorLine);
        // What was good is on file at once: a later load, with no store between, still has it.
        CallersAliasesList again;
        again.Load();
        EXPECT_EQ(again.items.size(), c.held);
        // With nothing held, the test makes no claim about which layout is on file, or whether
        // there is a file.
        if (c.held > 0) {
            EXPECT_EQ(StoredVersion(), 0x20241028u);
        }
        // The second load must not replace the kept copy. If it set the repaired file aside, the
        // original bytes would be lost.
        EXPECT_EQ(ReadAll(RecordPath() + ".bad"), c.file);
    }
}

// The two arguments are the offset and the number of records. Items hold just the window, while
// total keeps counting the records in the whole file.
TEST_F(CallersAliasesListTest, LoadWindowHoldsItsRecordsAndCountsTheFile) {
    WriteFile(RecordFile(0x20241028, Numbered(30)));
    CallersAliasesList list;
    list.LoadWindow(10, 5);
    ASSERT_EQ(list.items.size(), 5u);
    EXPECT_STREQ(At(list, 0)->Key(), "10");
    EXPECT_STREQ(At(list, 4)->Key(), "14");
    EXPECT_EQ(list.total, 30);

    // Offset 28 plus 5 would end at 33, past the 30 records, so the window is cut to records 28
    // and 29. It replaces the earlier window rather than adding to it.
    list.LoadWindow(28, 5);
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.total, 30);
}

// A record that does not fit its layout is skipped and logged, and the store still succeeds with
// the others. Callers cannot take a true result from Store to mean that each record was written.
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
    // With dtuc this item takes 1 + 17 + 65 + 17 + 33 + 2 + 4 = 139 bytes, so its L would be 138.
    // It goes in just before key "5", which lets the test see whether skipping it disturbs its
    // neighbours.
    list.items.insert(list.items.begin() + 5,
                      new CallerAlias(k.c_str(), v.c_str(), 0, uc.c_str(), akc.c_str(), 0, 0));
    EXPECT_TRUE(list.Store());
    // The number logged is the length of the list, so it includes the record that is then left
    // out.
    EXPECT_TRUE(log_.WaitFor("[I] CallersAliasesList::Store (20001)"));
    EXPECT_TRUE(log_.WaitFor("[E] Couldn't store all records: need too much space"));
    // 2097152 is 2 * 1024 * 1024, the size the body has to pass for this test to prove anything.
    EXPECT_GT(StoredBody().size(), 2097152u);

    CallersAliasesList again;
    again.Load();
    ASSERT_EQ(again.items.size(), static_cast<size_t>(count));
    EXPECT_EQ(again.total, count);
    // Key "5" is back at index 5, so the skipped record left neither a gap nor a blank item
    // behind.
    EXPECT_STREQ(At(again, 5)->Key(), "5");
    EXPECT_STREQ(At(again, count - 1)->Key(), std::to_string(count - 1).c_str());
}

TEST_F(CallersAliasesListTest, EmptyListStoresAnEmptyBody) {
    // The file starts with three records, so the empty body checked below can only come from the
    // store.
    WriteFile(RecordFile(0x20241028, Numbered(3)));
    CallersAliasesList list;
    list.Clear();
    EXPECT_TRUE(list.Store());
    // This tells a record with an empty body from a missing file, because StoredBody returns the
    // same for both.
    EXPECT_EQ(StoredVersion(), 0x20241028u);
    EXPECT_TRUE(StoredBody().empty());
    list.Load();
    EXPECT_TRUE(list.items.empty());
    EXPECT_TRUE(log_.WaitFor("[I] CallersAliasesList::Store (0)"));
}

// A batch as the service hands it over: a list that does not own its parsed records.
std::unique_ptr<CallersAliasesList> Batch(const std::vector<CallerAlias*>& records) {
    auto batch = std::make_unique<CallersAliasesList>(false);
    for (CallerAlias* r : records) {
        batch->items.push_back(r);
    }
    return batch;
}

// Of five records two are added. The first card is cleaned to 00000000A1B2C3, which makes the
// third a duplicate of it; "123" is refused as a code; the long record needs 139 bytes against the
// 134 allowed.
TEST_F(CallersAliasesListTest, AddRangeNormalisesRefusesAndDropsDuplicates) {
    CallersAliasesList list;
    list.items.push_back(new CallerAlias("1", "101", 1, "", "", 1, 0));
    std::string longKey(16, 'k'), longV(64, 'v'), longUc(16, '7');
    auto batch = Batch({
        new CallerAlias("30", "3001", 1, "", "  a1 b2c3 ", 1, 0),
        new CallerAlias("30", "3001", 1, "123", "", 1, 0),
        new CallerAlias("31", "3101", 1, "", "A1B2C3", 1, 0),
        // Valid, but its item would take more than 134 bytes.
        new CallerAlias(longKey.c_str(), longV.c_str(), 0, longUc.c_str(),
                        std::string(32, 'F').c_str(), 0, 0),
        new CallerAlias("32", "3201", 1, "5678", "", 1, 0),
    });
    CallersAliasesSettingsList settings;
    // The source argument 2 is journaled as "From:Api"; the limit test below passes 1 and gets
    // "From:Web".
    EXPECT_TRUE(list.AddRange(batch.get(), &settings, nullptr, 2, "admin"));
    // The batch ends up empty whether its records were added or refused, so a caller cannot reach
    // them through it after the call.
    EXPECT_TRUE(batch->items.empty());

    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_STREQ(At(list, 1)->AccessKey(), "00000000A1B2C3");
    EXPECT_STREQ(At(list, 2)->Key(), "32");
    // Only the new handset-line records get settings.
    std::vector<std::string> ensured;
    for (JsonObject* item : settings.items) {
        ensured.push_back(static_cast<CallerAliasSettings*>(item)->fields.k->value);
    }
    EXPECT_EQ(ensured, (std::vector<std::string>{"30", "32"}));
    // Refused records are journaled with their cleaned values: the third was given as A1B2C3 and
    // appears with its leading zeros. Only the duplicate counts in the closing warning; the two
    // invalid ones do not.
    for (const char* line : {
             "[N] RFID added, value: 00000000A1B2C3 alias: 30. Username:admin, From:Api",
             "[N] Code not added (invalid data), value: 123, alias: 30. Username:admin, From:Api",
             "[N] RFID not added (dublicate found), value: 00000000A1B2C3, alias: 31. "
             "Username:admin, From:Api",
             "[N] Code not added (invalid data), value: 7777777777777777, alias: kkkkkkkkkkkkkkkk. "
             "Username:admin, From:Api",
             "[N] Code added, value: 5678, alias: 32. Username:admin, From:Api",
             "[W] CallersAliasesList::AddRange. Remove non-unique recs: 1",
         }) {
        EXPECT_TRUE(log_.WaitFor(line)) << line;
    }
    EXPECT_FALSE(list.AddRange(nullptr, nullptr, nullptr, 2, "admin"));

    // A record that conflicts with one held before the batch.
    log_.Clear();
    auto again = Batch({new CallerAlias("1", "999", 1, "", "", 1, 0)});
    // The result is true although nothing was added, so it says that the batch was handled and not
    // that the list grew.
    EXPECT_TRUE(list.AddRange(again.get(), nullptr, nullptr, 2, "admin"));
    EXPECT_EQ(list.items.size(), 3u);
    EXPECT_TRUE(log_.WaitFor("[W] CallersAliasesList::AddRange. Remove non-unique recs: 1"));
}

// 49995 records plus 10 would make 50005, five over the limit. The batch is taken in order, so
// 90000 to 90004 go in and 90005 to 90009 are journaled as refused.
TEST_F(CallersAliasesListTest, AddRangeKeepsWhatFitsUnderTheLimit) {
    CallersAliasesList list;
    for (int n = 0; n < 49995; ++n) {
        list.items.push_back(new CallerAlias(std::to_string(n).c_str(), "1", 1, "", "", 1, 0));
    }
    std::vector<CallerAlias*> records;
    for (int n = 0; n < 10; ++n) {
        records.push_back(new CallerAlias("", "", 0, std::to_string(90000 + n).c_str(), "", 0, 0));
    }
    auto batch = Batch(records);
    EXPECT_TRUE(list.AddRange(batch.get(), nullptr, nullptr, 1, "u"));
    EXPECT_EQ(list.items.size(), 50000u);
    EXPECT_STREQ(At(list, 49999)->UnlockCode(), "90004");
    EXPECT_TRUE(log_.WaitFor("[W] CallersAliasesList::AddRange. Limit exceeded: 5"));
    EXPECT_TRUE(
        log_.WaitFor("[N] Code not added (limit exceeded), value: 90009. Username:u, From:Web"));
    CallerAlias refused("x", "1", 0, "", "", 0, 0);
    // AddRange trims a batch to the room left and returns true, while Add on a full list returns
    // false and logs an error.
    EXPECT_FALSE(list.Add(&refused));
    EXPECT_TRUE(log_.WaitFor("[E] CallersAliasesList::Add. Limit exceeded"));
}

// Batches added to the checked file as it is give the file, settings and journal that loading the
// whole directory, adding and storing give: conflicts with the file's records and within the
// batch, refused records, the limit beside the file's records, and a file replaced between two
// batches.
TEST_F(CallersAliasesListTest, AppendRangeAddsAsTheWholeDirectoryWould) {
    // The file starts with 49990 numbered records and three special ones, 49993 in all, which
    // leaves room for seven before the limit.
    auto initial = [] {
        Bytes body = Numbered(49990);
        for (const Bytes& item :
             {Item("a", "7001", "", "", 1, 1, true), Item("", "", "555", "", 0, 1, true),
              Item("b", "", "", "00000004AABBCC", 1, 1, true)}) {
            body.insert(body.end(), item.begin(), item.end());
        }
        return RecordFile(0x20241028, body);
    };
    std::string longKey(16, 'k'), longV(64, 'v'), longUc(16, '7');
    // The records are built anew on each call, because a run uses up its batch and the two runs
    // must not share pointers.
    auto batches = [&] {
        std::vector<std::vector<CallerAlias*>> all;
        all.push_back({
            // Met by the key alone (both have a value; neither has one), though each has a card.
            new CallerAlias("a", "997", 1, "", "05aabbcc", 1, 0),
            new CallerAlias("b", "", 1, "", "06aabbcc", 1, 0),
            new CallerAlias("a", "999", 1, "", "", 1, 0),
            new CallerAlias("", "", 0, "555", "", 0, 0),
            new CallerAlias("c", "", 1, "", "04aabbcc", 1, 0),
            new CallerAlias("d", "401", 1, "", "", 1, 0),
            new CallerAlias("d", "402", 1, "", "", 1, 0),
            new CallerAlias("a", "", 1, "777", "", 1, 0),
            new CallerAlias(longKey.c_str(), longV.c_str(), 0, longUc.c_str(), "", 0, 0),
            new CallerAlias("e", "501", 0, "", "", 1, 0),
        });
        // After the file is replaced: "a" is gone, so its key is free again; past the limit.
        std::vector<CallerAlias*> second{new CallerAlias("a", "998", 1, "", "", 1, 0)};
        for (int n = 0; n < 10; ++n) {
            second.push_back(
                new CallerAlias("", "", 0, std::to_string(90000 + n).c_str(), "", 0, 0));
        }
        all.push_back(second);
        return all;
    };
    struct Outcome {
        std::vector<Bytes> bodies;
        std::vector<std::string> settings;
        std::vector<std::string> lines;
    };
    // Runs the same two batches from the same starting file, once through AppendRange and once
    // through load, add and store, and gathers what each leaves behind so that the two can be
    // compared.
    auto run = [&](bool append) {
        Outcome outcome;
        WriteFile(initial());
        log_.Clear();
        CallersAliasesList list;
        CallersAliasesSettingsList settings;
        int step = 0;
        for (std::vector<CallerAlias*>& records : batches()) {
            // Another list rewrites the file between the batches. An AppendRange that trusted what
            // it remembered from the first batch would still refuse "a" here, or write back the
            // old contents.
            if (step++ == 1) {
                CallersAliasesList other;
                other.LoadWindow(0, CallersAliasesList::kLimit);
                int removed = 0;
                other.RemoveByKey("a", &removed);
                EXPECT_EQ(removed, 1);
                EXPECT_TRUE(other.Store());
            }
            auto batch = Batch(records);
            if (append) {
                bool grew = false;
                // AppendRange checks against the file and stores by itself, so no Store follows
                // and the list's own items stay empty.
                EXPECT_EQ(list.AppendRange(batch.get(), &settings, nullptr, 2, "admin", &grew),
                          CallersAliasesList::AppendResult::kStored);
                EXPECT_TRUE(grew);
                EXPECT_TRUE(list.items.empty());
            } else {
                // The records added are journaled once stored.
                list.LoadWindow(0, CallersAliasesList::kLimit);
                // New records go to the end of the list, so its length before the call is the
                // index of the first one to journal.
                const size_t first = list.items.size();
                // The last argument holds the journal back, and LogAddedRecords writes it after
                // the store. Journaling here would put the lines in a different order from those
                // of AppendRange.
                EXPECT_TRUE(list.AddRange(batch.get(), &settings, nullptr, 2, "admin", false));
                EXPECT_TRUE(list.Store());
                list.LogAddedRecords(first, 2, "admin");
            }
            EXPECT_TRUE(batch->items.empty());
            outcome.bodies.push_back(StoredBody());
        }
        for (JsonObject* item : settings.items) {
            outcome.settings.push_back(static_cast<CallerAliasSettings*>(item)->fields.k->value);
        }
        // The lines are taken before the searches below, so that nothing those may log can enter
        // the comparison.
        outcome.lines = log_.Lines();
        CallerAlias out;
        // The second batch ends exactly at the limit. "a" and the codes 90000 to 90004 are six
        // records, so the file held 49994 before it: 49993 at the start, two from the first batch,
        // less the removed "a".
        EXPECT_TRUE(list.FindUnlockCode(&out, "90004", true));
        EXPECT_FALSE(list.FindUnlockCode(&out, "90005", true));
        EXPECT_EQ(list.total, CallersAliasesList::kLimit);
        return outcome;
    };
    const Outcome whole = run(false);
    const Outcome appended = run(true);
    ASSERT_EQ(whole.bodies.size(), 2u);
    EXPECT_TRUE(whole.bodies == appended.bodies);
    EXPECT_EQ(appended.settings, whole.settings);
    EXPECT_EQ(appended.lines, whole.lines);
    // Equal logs could both lack these lines, so they are looked for by themselves.
    for (const char* line : {
             "[W] CallersAliasesList::AddRange. Limit exceeded: 5",
             "[I] CallersAliasesList::Store (50000)",
         }) {
        EXPECT_NE(std::find(appended.lines.begin(), appended.lines.end(), line),
                  appended.lines.end())
            << line;
    }
}

// The window also applies to parsed text: offset 1 and count 2 keep the second and third of four
// items, while total counts all four. Null or absent texts are written as empty strings and absent
// numbers as 0.
TEST_F(CallersAliasesListTest, ParsedItemsFollowTheWindowAndWriteEmptyTexts) {
    CallersAliasesList list;
    list.window->offset->value = 1;
    list.window->count->value = 2;
    ASSERT_TRUE(list.FromJsonString(
        R"([{"k":"0","v":"1"},{"k":"1","v":null,"uc":null},{"k":"2","v":"3"},{"k":"3","v":"4"}])",
        -1));
    EXPECT_EQ(list.total, 4);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(JsonText(list), R"([{"k":"1","v":"","ct":0,"uc":"","akc":"","os":0,"dtuc":0},)"
                              R"({"k":"2","v":"3","ct":0,"uc":"","akc":"","os":0,"dtuc":0}])");
}

TEST_F(CallersAliasesListTest, UpdateReplacesOneRecordOrSaysWhyNot) {
    CallersAliasesList list;
    list.items.push_back(new CallerAlias("1", "101", 1, "1111", "", 1, 0));
    list.items.push_back(new CallerAlias("2", "102", 1, "2222", "", 1, 0));
    struct Case {
        CallerAlias from;
        CallerAlias to;
        bool done;
        const char* line;
    };
    // The first three cases must leave the list as it was, since the last one still has to find
    // record "1" with code 1111. That one keeps its own key and value, so the record being
    // replaced must not count as a duplicate of its successor.
    Case cases[] = {
        {{"9", "109", 1, "9999", "", 1, 0},
         {"9", "1", 1, "", "", 1, 0},
         false,
         "[I] UpdateAlias. alias not found '9'"},
        {{"1", "101", 1, "1111", "", 1, 0},
         {"1", "101", 1, "11", "", 1, 0},
         false,
         R"([E] CallersAliasesList::Update. not valid {"k":"1","v":"101","ct":1,"uc":"11","akc":"","os":1,"dtuc":0})"},
        {{"1", "101", 1, "1111", "", 1, 0},
         {"1", "101", 1, "2222", "", 1, 0},
         false,
         R"([E] CallersAliasesList::Update. already exists {"k":"1","v":"101","ct":1,"uc":"2222","akc":"","os":1,"dtuc":0})"},
        {{"1", "101", 1, "1111", "", 1, 0}, {"1", "101", 1, "", "ab12", 1, 0}, true, nullptr},
    };
    for (Case& c : cases) {
        log_.Clear();
        EXPECT_EQ(list.Update(&c.from, &c.to), c.done);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.WaitFor(c.line)) << c.line;
        }
    }
    // The card is cleaned on update as it is on adding: "ab12" is put in capitals and filled with
    // zeros on the left to 14 characters.
    EXPECT_STREQ(At(list, 0)->AccessKey(), "0000000000AB12");
    // Valid, but its item would not fit the 134 bytes of the stored layout.
    std::string k(16, 'k'), v(64, 'v'), uc(16, '7'), akc(32, 'F');
    CallerAlias second("2", "102", 1, "2222", "", 1, 0);
    CallerAlias tooLong(k.c_str(), v.c_str(), 0, uc.c_str(), akc.c_str(), 0, 0);
    log_.Clear();
    EXPECT_FALSE(list.Update(&second, &tooLong));
    ASSERT_EQ(log_.Lines().size(), 1u);
    EXPECT_EQ(log_.Lines()[0].rfind("[E] CallersAliasesList::Update. not valid {\"k\":\"kkkk", 0),
              0u);
    // The message up to the brace is 42 characters long, and the JSON after it is cut to 127.
    EXPECT_EQ(log_.Lines()[0].size(), 42u + 127u);
    EXPECT_STREQ(At(list, 1)->Key(), "2");
    // The update replaces the whole record: the new one had no code, so 1111 is gone and not
    // merged in.
    EXPECT_STREQ(At(list, 0)->UnlockCode(), "");

    // The probe has nothing but a card, so Remove must match on that alone, and "ab12" must meet
    // the held 0000000000AB12.
    CallerAlias probe("", "", 0, "", "ab12", 0, 0);
    EXPECT_TRUE(list.Remove(&probe));
    ASSERT_EQ(list.items.size(), 1u);
    int removed = 0;
    // Records pushed straight into items do not change total, so it is set by hand to let
    // RemoveByKey count it down from 1 to 0.
    list.total = 1;
    list.RemoveByKey("2", &removed);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(list.total, 0);
    EXPECT_TRUE(list.items.empty());
}

TEST_F(CallersAliasesListTest, FindAliasTakesDotForStarAndReportsPartialKeys) {
    WriteFile(RecordFile(
        0x20241028,
        Join({Item("7", "", "", "", 1, 1, true), Item("12.5", "1205", "", "", 1, 1, true),
              Item("125", "1250", "", "", 1, 1, true), Item("7", "701", "", "", 1, 1, true),
              Item("7", "702", "", "", 1, 1, true)})));
    CallersAliasesList list;
    list.Load();
    struct Case {
        const char* number;
        bool found;
        const char* value;
        bool partial;
    };
    // "12*5" is looked up as "12.5". "12" equals no key but begins two of them, so it is not found
    // and is reported as partial. For "7" the first record has no value and is passed over, so
    // 701, the first with a value, is the answer.
    for (Case c : {Case{"12*5", true, "1205", false}, Case{"125", true, "1250", false},
                   Case{"12", false, "", true}, Case{"12.5", true, "1205", false},
                   Case{"7", true, "701", false}}) {
        SCOPED_TRACE(c.number);
        CallerAlias out;
        bool partial = false;
        EXPECT_EQ(list.FindAlias(&out, c.number, &partial), c.found);
        EXPECT_STREQ(out.Value(), c.value);
        EXPECT_EQ(partial, c.partial);
    }
    EXPECT_FALSE(list.FindAlias(nullptr, "", nullptr));
}

// The search goes through the index of the file; its log line still counts the windows of 12500
// a scan of the file would have taken, and the held window is left as it was.
TEST_F(CallersAliasesListTest, WholeFileSearchFindsTheLastWindowsRecords) {
    WriteFile(RecordFile(0x20241028, Numbered(30000)));
    CallersAliasesList list;
    list.LoadWindow(10, 3);
    CallerAlias out;
    EXPECT_TRUE(list.FindAlias(&out, "29000", nullptr));
    EXPECT_STREQ(out.Value(), "30000");
    bool iter3 = false;
    std::string lines;
    for (const std::string& line : log_.Lines()) {
        lines += line + "\n";
        // The length is checked before 6 is subtracted, because size() is unsigned and a shorter
        // line would wrap to a huge position.
        iter3 = iter3 || (line.rfind("[I] FindAlias ('29000')->", 0) == 0 &&
                          line.find(", cancel:0, elps=") != std::string::npos && line.size() > 6 &&
                          line.compare(line.size() - 6, 6, "iter:3") == 0);
    }
    EXPECT_TRUE(iter3) << lines;
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_STREQ(At(list, 0)->Key(), "10");
    EXPECT_EQ(list.total, 30000);

    EXPECT_TRUE(list.FindUnlockCode(&out, "10007", true));
    EXPECT_STREQ(out.Key(), "7");
    // The codes run from 10000 to 39999 and the keys from 0 to 29999, so both searches here miss.
    // "30000" does occur in the file, but as a value.
    EXPECT_FALSE(list.FindUnlockCode(&out, "99999", false));
    EXPECT_FALSE(list.FindAlias(&out, "30000", nullptr));
}

// The body read once answers later windows and searches; a file rewritten under the list, in
// place or replaced, byte for byte or by a store of another list, is read again.
TEST_F(CallersAliasesListTest, FileChangedUnderTheListIsReadAgain) {
    WriteFile(RecordFile(0x20241028, Numbered(40)));
    CallersAliasesList list;
    list.LoadWindow(0, 5);
    ASSERT_EQ(list.items.size(), 5u);
    EXPECT_EQ(list.total, 40);

    // In place, same size: "7" now has the value 2007 and the code 20007.
    Bytes changed = Numbered(40);
    Bytes seven = Item("7", "2007", "20007", "", 1, 1, true);
    Bytes old = Item("7", "1007", "10007", "", 1, 1, true);
    // The search is for the whole encoded item, so it cannot stop at a stray "1007" inside another
    // record. The new item has the same length, which leaves the file size and the other items
    // unchanged.
    auto at = std::search(changed.begin(), changed.end(), old.begin(), old.end());
    ASSERT_NE(at, changed.end());
    std::copy(seven.begin(), seven.end(), at);
    WriteFile(RecordFile(0x20241028, changed));
    list.LoadWindow(7, 1);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_STREQ(At(list, 0)->Value(), "2007");
    CallerAlias out;
    EXPECT_TRUE(list.FindUnlockCode(&out, "20007", true));
    // The old code must be gone too: an index kept from the earlier body would still find it.
    EXPECT_FALSE(list.FindUnlockCode(&out, "10007", true));

    // Replaced by another list's store: one record fewer.
    {
        CallersAliasesList other;
        other.LoadWindow(0, CallersAliasesList::kLimit);
        int removed = 0;
        other.RemoveByKey("0", &removed);
        ASSERT_EQ(removed, 1);
        ASSERT_TRUE(other.Store());
    }
    list.LoadWindow(0, 2);
    EXPECT_EQ(list.total, 39);
    EXPECT_STREQ(At(list, 0)->Key(), "1");
    EXPECT_FALSE(list.FindAlias(&out, "0", nullptr));
    EXPECT_TRUE(list.FindAlias(&out, "39", nullptr));

    // Damaged under the list: set aside as before, nothing answered from memory.
    Bytes file = ReadAll(RecordPath());
    // Flipping bits in the last body byte leaves the size and the stored header alone, so it has
    // to be the checksum that gives the damage away.
    file.back() ^= 0x55;
    WriteFile(file);
    list.LoadWindow(0, 2);
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.total, 0);
    EXPECT_TRUE(
        log_.WaitFor("[E] CallersAliasesList::Load. damaged record 'CallersAliasesV1.dat'"));
    // Key "39" was found just before the damage, so a hit now could only come from data kept in
    // memory.
    EXPECT_FALSE(list.FindAlias(&out, "39", nullptr));
}

// "11 22 33" is cleaned to 00000000112233 and matches directly. A1B2C3 matches nothing until its
// bytes are reversed to C3B2A1, which meets the card stored as "c3b2a1". Reversal is tried only
// when the last argument is true.
TEST_F(CallersAliasesListTest, FindAccessKeyNormalisesAndTriesTheReversedCard) {
    WriteFile(RecordFile(0x20241028, Join({Item("1", "101", "", "c3b2a1", 1, 1, true),
                                           Item("2", "102", "", "00000000112233", 1, 1, true)})));
    CallersAliasesList list;
    list.Load();
    CallerAlias out;
    EXPECT_TRUE(list.FindAccessKey(&out, "11 22 33", false, false));
    EXPECT_STREQ(out.Key(), "2");
    EXPECT_FALSE(list.FindAccessKey(&out, "A1B2C3", false, false));
    // This has to be checked before the next search, which logs that very line.
    EXPECT_FALSE(log_.Contains("[I] Found inverse card code"));
    EXPECT_TRUE(list.FindAccessKey(&out, "A1B2C3", false, true));
    EXPECT_STREQ(out.Key(), "1");
    EXPECT_TRUE(log_.WaitFor("[I] Found inverse card code"));
    bool logged = false;
    for (const std::string& line : log_.Lines()) {
        logged =
            logged ||
            line.rfind("[I] FindAccessKey ('A1B2C3'->'00000000C3B2A1'), cancel:0, elps=", 0) == 0;
    }
    EXPECT_TRUE(logged);
}

TEST_F(CallersAliasesListTest, FilteredListsCopyMatchingRecords) {
    WriteFile(RecordFile(0x20241028, Join({Item("1", "101", "1234", "ab", 1, 1, true),
                                           Item("2", "102", "1234", "", 1, 1, true),
                                           Item("1", "103", "", "", 1, 1, true)})));
    // The list is never loaded: the filters read the file themselves. Each returns a new list that
    // the caller must delete, holding the matches while total still counts the three records on
    // file.
    CallersAliasesList list;
    std::unique_ptr<CallersAliasesList> byAlias(list.CreateFilteredListByAlias("1"));
    EXPECT_EQ(byAlias->items.size(), 2u);
    EXPECT_EQ(byAlias->total, 3);
    std::unique_ptr<CallersAliasesList> byCode(list.CreateFilteredListByUnlockCode("1234"));
    EXPECT_EQ(byCode->items.size(), 2u);
    std::unique_ptr<CallersAliasesList> byCard(list.CreateFilteredListByAccessKey("AB"));
    ASSERT_EQ(byCard->items.size(), 1u);
    EXPECT_STREQ(At(*byCard, 0)->Key(), "1");
}

TEST_F(CallersAliasesListTest, DowngradeWritesTheOlderLayout) {
    Bytes a = Item("12", "1001", "1234", "", 1, 1, true);
    WriteFile(RecordFile(0x20241028, a));
    CallersAliasesList list;
    list.Downgrade(8);
    EXPECT_TRUE(log_.WaitFor("[I] CallersAliasesList:: Downgrade success"));
    EXPECT_EQ(StoredVersion(), 8u);
    // The stored item shrinks from 21 to 17 bytes: the four dtuc bytes go and L drops from 20 to
    // 16.
    EXPECT_EQ(StoredBody(), Item("12", "1001", "1234", "", 1, 1, false));
    // Loading converts the layout-8 file back up first.
    list.Downgrade(0x20241028);
    EXPECT_TRUE(log_.WaitFor("[I] CallersAliasesList:: Downgrade skipped"));
    EXPECT_EQ(StoredVersion(), 0x20241028u);
    // No conversion to this layout exists, so the request ends in the failure line.
    list.Downgrade(0x20240229);
    EXPECT_TRUE(log_.WaitFor("[I] CallersAliasesList:: Downgrade fail"));
}

struct FinderResult {
    // Written on finder threads under the mutex. The tests read it without the lock, but only once
    // the expected calls have arrived or the list has been destroyed.
    std::mutex mutex;
    std::vector<std::string> values;  // "" for none
    std::atomic<int> calls{0};
};

void Collect(void* context, CallerAlias* found) {
    auto* result = static_cast<FinderResult*>(context);
    std::lock_guard<std::mutex> guard(result->mutex);
    // The value is copied into a string, so the result does not depend on the record once the
    // callback returns. A null record means that nothing was found or the search was cancelled.
    result->values.push_back(found != nullptr ? found->Value() : "");
    // The counter goes up after the push: a waiter that sees the new count must also see the value
    // that belongs to it.
    ++result->calls;
}

void WaitForCalls(FinderResult& result, int calls) {
    // Polls for at most 3000 * 10 ms, about 30 seconds, then returns without an error. The
    // caller's own checks have to notice a missing call.
    for (int i = 0; i < 3000 && result.calls < calls; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST_F(CallersAliasesListTest, FinderCallsBackFromItsThread) {
    WriteFile(RecordFile(0x20241028, Join({Item("12", "1001", "", "a1", 1, 1, true)})));
    CallersAliasesList list;
    FinderResult result;
    EXPECT_TRUE(CallerAliasFinder::StartByKey("12", &list, Collect, &result));
    // Each search is waited for before the next starts, because a new finder cancels the running
    // one. It also fixes the order of the collected values.
    WaitForCalls(result, 1);
    EXPECT_TRUE(CallerAliasFinder::StartByAccessKey("a1", &list, Collect, &result, false));
    WaitForCalls(result, 2);
    EXPECT_TRUE(CallerAliasFinder::StartByKey("99", &list, Collect, &result));
    WaitForCalls(result, 3);
    EXPECT_EQ(result.values, (std::vector<std::string>{"1001", "1001", ""}));
    EXPECT_TRUE(log_.WaitFor("[I] CallerAliasFinder. not found, key:'99', accessCode:''"));
}

TEST_F(CallersAliasesListTest, NewFinderCancelsTheRunningOne) {
    WriteFile(RecordFile(0x20241028, Numbered(30000)));
    // Declared outside the list's block, so it outlives the list and a callback made while the
    // list is being destroyed still has somewhere to write.
    FinderResult result;
    {
        CallersAliasesList list;
        // A miss scans the whole file; the later search for record 29999 stops it.
        EXPECT_TRUE(CallerAliasFinder::StartByKey("nothing", &list, Collect, &result));
        EXPECT_TRUE(CallerAliasFinder::StartByKey("29999", &list, Collect, &result));
        WaitForCalls(result, 2);
    }
    EXPECT_EQ(result.calls, 2);
    std::vector<std::string> values = result.values;
    // The two callbacks come from different threads and may arrive in either order, so the values
    // are sorted before comparing. A cancelled search still calls back, with nothing found.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<std::string>{"", "30999"}));
}

TEST_F(CallersAliasesListTest, DestroyedListCancelsItsFinder) {
    WriteFile(RecordFile(0x20241028, Numbered(30000)));
    FinderResult result;
    {
        CallersAliasesList list;
        EXPECT_TRUE(CallerAliasFinder::StartByKey("nothing", &list, Collect, &result));
    }
    // There is no wait here on purpose: the list's destructor must not return before the finder
    // has made its one callback, otherwise the thread could go on using a destroyed list.
    EXPECT_EQ(result.calls, 1);
}
}  // namespace
