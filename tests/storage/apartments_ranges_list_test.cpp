// The apartment-range list: loading through the window (layout 1 converted, unusable files kept
// aside without losing the good ranges), storing, adding, removing, updating, the search and the
// search thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/ApartmentsRangeFinder.h"
#include "storage/ApartmentsRangesList.h"
#include "tests/storage/ApartmentsRangeFixtures.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using namespace range_fixture;
using record_fixture::RecordFile;

// The layout number that a load or a store leaves in the file; the conversion line in the log
// spells the same number as vA0221028.
constexpr uint32_t kCurrent = 0xA0221028;

// GoogleTest builds a new fixture for each test, so a test starts with its own storage root and
// its own captured log, and has to write any record file it wants to load.
class ApartmentsRangesListTest : public ::testing::Test {
protected:
    std::string RecordPath() const { return root_.Make("/storage0/ApartmentsRangesV1.dat"); }
    void WriteFile(const Bytes& file) const { WriteAll(RecordPath(), file); }
    // Drops the 16 bytes ahead of the ranges. A shorter file gives an empty body as well, so an
    // empty result alone does not show that a file was stored; StoredVersion tells the two apart.
    Bytes StoredBody() const {
        Bytes file = ReadAll(RecordPath());
        return file.size() >= 16 ? Bytes(file.begin() + 16, file.end()) : Bytes{};
    }
    // info starts zeroed and a record that is not present gives 0, which differs from every layout
    // number these tests expect.
    uint32_t StoredVersion() const {
        FileStorageInfo info{};
        GetFileStorageInfo("ApartmentsRangesV1.dat", &info, 0);
        return info.present != 0 ? info.version : 0;
    }
    // The index is checked by at(), which throws past the end, but the cast is not: it relies on
    // the list holding nothing but ApartmentsRange objects.
    static ApartmentsRange* At(ApartmentsRangesList& list, size_t i) {
        return static_cast<ApartmentsRange*>(list.items.at(i));
    }

    ScratchRoot root_;
    LogCapture log_;
};

TEST_F(ApartmentsRangesListTest, Layout1FileIsConvertedStoredAndReadWithCallTypeZero) {
    // The false flag writes the range without a call type byte, as layout 1 has it; the expected
    // body below has the byte, with value 0.
    Bytes a1 = Record("1", "A", 1, 10, "XXXXYYYY", 1, false);
    Bytes b1 = Record("22", "Main 5", 100, 199, "8YYYY", 7, false);
    WriteFile(RecordFile(1, Join({a1, b1})));

    ApartmentsRangesList list;
    list.Load();
    EXPECT_TRUE(log_.WaitFor("[I] ApartmentsRangesList. Migrate from v00000001 to vA0221028"));
    EXPECT_EQ(StoredVersion(), kCurrent);
    // Nothing here calls Store, so this body was written back by Load itself.
    EXPECT_EQ(StoredBody(), Join({Record("1", "A", 1, 10, "XXXXYYYY", 1, true, 0),
                                  Record("22", "Main 5", 100, 199, "8YYYY", 7, true, 0)}));
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.total, 2);
    EXPECT_STREQ(At(list, 1)->Adr(), "Main 5");
    EXPECT_EQ(At(list, 1)->fields.ct->value, 0);
    EXPECT_EQ(At(list, 1)->fields.os->value, 7);
    EXPECT_FALSE(std::filesystem::exists(RecordPath() + ".bad"));
}

// Whatever cannot be used whole is kept aside before anything rewrites it, and the good ranges are
// still there on every later load.
TEST_F(ApartmentsRangesListTest, UnusableFileIsKeptAsideAndTheGoodRangesStay) {
    Bytes good = Numbered(3);
    // Call type 5 is what makes this record unusable; the ranges accepted in these tests carry 0,
    // 64 or 100.
    Bytes badCt = Record("9", "A", 1, 2, "YYYY", 0, true, 5);
    Bytes v1Good = Record("1", "A", 1, 10, "XXXXYYYY", 1, false);
    Bytes v1Cut = Record("2", "A", 1, 10, "XXXXYYYY", 1, false);
    v1Cut[0] = 60;  // runs past the end of the body
    // A house of five characters fails the validity test, the same one that makes Add refuse
    // "12345".
    Bytes v1Invalid = Record("12345", "A", 1, 10, "XXXXYYYY", 1, false);
    struct Case {
        const char* name;
        Bytes file;
        size_t kept;  // good ranges held then and after a reload
    };
    // Reading ends at the first record that cannot be used. Two good ranges, the damaged one and
    // three more good ones keep 2, not 5, and a body cut by 3 bytes loses its third record. A
    // wrong checksum or an unknown layout keeps nothing, since no record can be relied on.
    const Case cases[] = {
        {"checksum wrong", RecordFile(kCurrent, good, true), 0},
        {"unknown layout", RecordFile(5, good), 0},
        {"damaged current record", RecordFile(kCurrent, Join({Numbered(2), badCt, good})), 2},
        {"current body cut", RecordFile(kCurrent, Bytes(good.begin(), good.end() - 3)), 2},
        {"layout 1 record past the end", RecordFile(1, Join({v1Good, v1Cut})), 1},
        {"layout 1 record not valid", RecordFile(1, Join({v1Good, v1Invalid, v1Good})), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the aside copy of the previous case along with the record, so the .bad file
        // compared below can only come from this load.
        std::filesystem::remove_all(root_.Path() + "/storage0");
        WriteFile(c.file);
        log_.Clear();

        ApartmentsRangesList list;
        list.Load();
        EXPECT_EQ(list.items.size(), c.kept);
        EXPECT_EQ(list.total, static_cast<int>(c.kept));
        // The aside copy is the whole file byte for byte, header included, not just the records
        // that failed.
        EXPECT_EQ(ReadAll(RecordPath() + ".bad"), c.file);
        bool errorLine = false;
        for (const std::string& line : log_.Lines()) {
            // rfind with position 0 is a test for the start of the line; the rest of the text is
            // left open because the cases fail for different reasons.
            errorLine = errorLine || line.rfind("[E] ApartmentsRangesList", 0) == 0;
        }
        EXPECT_TRUE(errorLine);
        // The conversion line stands for a complete conversion, so the two damaged layout 1 files
        // must not log it either.
        EXPECT_FALSE(
            log_.Contains("[I] ApartmentsRangesList. Migrate from v00000001 to vA0221028"));

        // The second load must find a record it can use whole: the same ranges, no second aside
        // copy, and the first copy not overwritten.
        ApartmentsRangesList again;
        again.Load();
        EXPECT_EQ(again.items.size(), c.kept);
        EXPECT_FALSE(std::filesystem::exists(RecordPath() + ".bad.1"));
        EXPECT_EQ(ReadAll(RecordPath() + ".bad"), c.file);
    }
}

TEST_F(ApartmentsRangesListTest, WindowHoldsItsRangesAndTheTotalCountsTheWalk) {
    WriteFile(RecordFile(kCurrent, Numbered(25)));
    ApartmentsRangesList list;
    // SetWindow loads by itself. Offset 5 and count 2 give the houses "5" and "6", as Numbered
    // counts from 0, while total covers all 25 ranges of the file.
    list.SetWindow(5, 2);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_STREQ(At(list, 0)->House(), "5");
    EXPECT_STREQ(At(list, 1)->House(), "6");
    EXPECT_EQ(list.total, 25);

    WriteFile(RecordFile(kCurrent, Numbered(1200)));
    // A window of exactly 1000 is still within the limit: the walk goes on past it just to count,
    // so total is 1200 and nothing is logged.
    list.SetWindow(0, 1000);
    EXPECT_EQ(list.items.size(), 1000u);
    EXPECT_EQ(list.total, 1200);
    EXPECT_FALSE(log_.Contains("[E] ApartmentsRangesList::Migrate. Limit exceeded"));

    // Asking for more than 1000 makes the walk stop at the limit, so total falls to 1000 although
    // the file still has 1200 ranges.
    list.SetWindow(0, 2000);
    EXPECT_EQ(list.items.size(), 1000u);
    EXPECT_EQ(list.total, 1000);
    EXPECT_TRUE(log_.WaitFor("[E] ApartmentsRangesList::Migrate. Limit exceeded"));

    log_.Clear();
    list.LoadFromBinary(nullptr, 0);
    EXPECT_TRUE(log_.WaitFor("[E] ApartmentsRangesList::LoadFromBinary. read error"));
}

// A file of more ranges than the list holds loses none of them: not by a conversion, not by a
// store after a load (the ranges the window left out follow the held ones), not by a store of a
// changed list.
TEST_F(ApartmentsRangesListTest, RangesBeyondTheLimitSurviveConversionAndStores) {
    WriteFile(RecordFile(1, Numbered(1200, false)));
    ApartmentsRangesList list;
    list.Load();
    EXPECT_EQ(list.items.size(), 1000u);
    EXPECT_EQ(list.total, 1200);
    // The file holds all 1200 converted ranges although the list kept 1000, so the conversion does
    // not write from the held items alone.
    EXPECT_TRUE(StoredBody() == Numbered(1200));
    EXPECT_FALSE(std::filesystem::exists(RecordPath() + ".bad"));

    ASSERT_TRUE(list.Store());
    EXPECT_TRUE(StoredBody() == Numbered(1200));
    // The list holds plain pointers and erase frees nothing, so the range is deleted first.
    delete list.items[0];
    list.items.erase(list.items.begin());
    ASSERT_TRUE(list.Store());
    Bytes rest = Numbered(1200);
    // The first byte of a record counts the bytes after it, so the record takes rest[0] + 1 bytes.
    // What remains is 1199 ranges: 999 held ones and the 200 beyond the window.
    rest.erase(rest.begin(), rest.begin() + rest[0] + 1);
    EXPECT_TRUE(StoredBody() == rest);

    // Delete-all drops them on purpose.
    list.Load();
    // The load has just left 199 of the 1199 ranges outside the list. Clear must make the next
    // Store forget those too, or they would be written again.
    list.Clear();
    ASSERT_TRUE(list.Store());
    EXPECT_TRUE(StoredBody().empty());
}

TEST_F(ApartmentsRangesListTest, ParsedItemsFollowTheWindow) {
    ApartmentsRangesList list;
    // The window is set through its fields because SetWindow would load the file; here the items
    // come from JSON text.
    list.window.offset->value = 1;
    list.window.count->value = 1;
    const char* item = R"({"house":"%d","adr":"","start":1,"end":2,"call":"YYYY","os":0,"ct":0})";
    std::string text = "[";
    for (int i = 0; i < 3; ++i) {
        char one[128];
        // One item takes 67 characters and its NUL, so 128 bytes leave room to spare.
        snprintf(one, sizeof one, item, i);
        text += (i > 0 ? "," : "") + std::string(one);
    }
    ASSERT_TRUE(list.FromJsonString((text + "]").c_str(), -1));
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_STREQ(At(list, 0)->House(), "1");
    EXPECT_EQ(list.total, 3);
    // Every member is required.
    ApartmentsRangesList strict;
    // The item differs from the accepted ones just by its missing ct.
    EXPECT_FALSE(strict.FromJsonString(
        R"([{"house":"1","adr":"","start":1,"end":2,"call":"YYYY","os":0}])", -1));
}

TEST_F(ApartmentsRangesListTest, StoreWritesEveryEncodableRange) {
    ApartmentsRangesList list;
    list.items.push_back(new ApartmentsRange("1", "A", 1, 10, "XXXXYYYY", 1, 0));
    // Not storable (L 213); the range after it is still written.
    list.items.push_back(new ApartmentsRange(std::string(8, 'h').c_str(),
                                             std::string(128, 'a').c_str(), 1, 2,
                                             std::string(64, 'c').c_str(), 0, 0));
    list.items.push_back(new ApartmentsRange("2", "B", 5, 6, "8YYYY", 0, 64));
    // Store still returns true when a range has to be left out. The loss shows in the log alone,
    // and the 3 there counts the held ranges, not the two written.
    EXPECT_TRUE(list.Store());
    EXPECT_TRUE(log_.WaitFor("[I] ApartmentsRangesList::Store (3)"));
    EXPECT_TRUE(log_.WaitFor("[E] Couldn't store all records: need too much space"));
    EXPECT_EQ(StoredBody(), Join({Record("1", "A", 1, 10, "XXXXYYYY", 1, true, 0),
                                  Record("2", "B", 5, 6, "8YYYY", 0, true, 64)}));
    list.Clear();
    EXPECT_TRUE(list.Store());
    // Storing an empty list leaves a record with the current layout number and no body; it does
    // not remove the record.
    EXPECT_EQ(StoredVersion(), kCurrent);
    EXPECT_TRUE(StoredBody().empty());
    list.Load();
    EXPECT_TRUE(list.items.empty());
    EXPECT_EQ(list.total, 0);
}

TEST_F(ApartmentsRangesListTest, AddRefusesWithTheRangeTextCutTo128) {
    ApartmentsRangesList list;
    auto* first = new ApartmentsRange("1", "A", 1, 10, "XXXXYYYY", 1, 0);
    ASSERT_TRUE(list.Add(first));
    struct Case {
        ApartmentsRange* range;
        bool added;
        const char* line;
    };
    // The duplicate test is not a plain overlap test. Beside 1 to 10, the range 10 to 20 is
    // refused for meeting it at 10 and 3 to 4 for lying inside it, while 5 to 20 is added. The
    // order of the cases matters, as an added range stays for the later ones.
    const Case cases[] = {
        {new ApartmentsRange("1", "A", 10, 20, "XXXXYYYY", 1, 0), false,
         R"([E] ApartmentsRangesList::Add. already exists {"house":"1","adr":"A","start":10,"end":20,"call":"XXXXYYYY","os":1,"ct":0})"},
        {new ApartmentsRange("1", "A", 5, 20, "XXXXYYYY", 1, 0), true, nullptr},
        {new ApartmentsRange("1", "A", 3, 4, "XXXXYYYY", 1, 0), false, nullptr},
        {new ApartmentsRange("12345", "A", 1, 10, "XXXXYYYY", 1, 0), false,
         R"([E] ApartmentsRangesList::Add. not valid {"house":"12345","adr":"A","start":1,"end":10,"call":"XXXXYYYY","os":1,"ct":0})"},
    };
    for (const Case& c : cases) {
        log_.Clear();
        bool added = list.Add(c.range);
        EXPECT_EQ(added, c.added) << c.range->Start();
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.WaitFor(c.line)) << c.line;
        }
        // A refused range still belongs to the caller; an added one belongs to the list and must
        // not be deleted here.
        if (!added) {
            delete c.range;
        }
    }
    EXPECT_EQ(list.items.size(), 2u);
    EXPECT_FALSE(list.Add(nullptr));

    log_.Clear();
    // This range may live on the stack because Add has to refuse it and so does not take it over.
    ApartmentsRange longAdr("12345", std::string(128, 'a').c_str(), 1, 10, "XXXXYYYY", 1, 0);
    EXPECT_FALSE(list.Add(&longAdr));
    ASSERT_EQ(log_.Lines().size(), 2u);
    const std::string head = R"({"house":"12345","adr":")";
    // The head is 24 characters long, so 104 letters of the address fill the text up to 128 and
    // everything after them is cut off.
    EXPECT_EQ(log_.Lines()[1], "[E] ApartmentsRangesList::Add. not valid " + head +
                                   std::string(128 - head.size(), 'a'));

    // Adds 998 ranges directly, past the checks of Add, to the two already held, which brings the
    // list to its limit of 1000.
    for (int n = 2; n < 1000; ++n) {
        list.items.push_back(
            new ApartmentsRange(std::to_string(n).c_str(), "", 1, 1, "YYYY", 0, 0));
    }
    ApartmentsRange more("x", "", 1, 1, "YYYY", 0, 0);
    EXPECT_FALSE(list.Add(&more));
    EXPECT_TRUE(log_.WaitFor("[E] ApartmentsRangesList::Add. Limit exceeded"));
}

TEST_F(ApartmentsRangesListTest, UpdateAndRemoveGoByTheDuplicateTest) {
    ApartmentsRangesList list;
    list.items.push_back(new ApartmentsRange("1", "A", 1, 10, "XXXXYYYY", 1, 0));
    list.items.push_back(new ApartmentsRange("1", "A", 20, 30, "XXXXYYYY", 1, 0));
    struct Case {
        ApartmentsRange from;
        ApartmentsRange to;
        bool done;
        const char* line;
    };
    // The first three cases must leave the list as it was, since the last one needs the range 1 to
    // 10: its 3 to 4 lies inside and so finds it. The new 2 to 12 stays clear of 20 to 30.
    Case cases[] = {
        {{"9", "A", 1, 10, "XXXXYYYY", 1, 0},
         {"9", "A", 1, 10, "XXXXYYYY", 1, 0},
         false,
         "[I] UpdateAlias. alias not found '9'"},
        {{"1", "A", 1, 10, "XXXXYYYY", 1, 0},
         {"1", "A", 1, 10, "XXXX", 1, 0},
         false,
         R"([E] ApartmentsRangesList::Update. not valid {"house":"1","adr":"A","start":1,"end":10,"call":"XXXX","os":1,"ct":0})"},
        // Touches the other range.
        {{"1", "A", 1, 10, "XXXXYYYY", 1, 0},
         {"1", "A", 5, 20, "XXXXYYYY", 1, 0},
         false,
         R"([E] ApartmentsRangesList::Update. already exists {"house":"1","adr":"A","start":5,"end":20,"call":"XXXXYYYY","os":1,"ct":0})"},
        {{"1", "A", 3, 4, "XXXXYYYY", 1, 0}, {"1", "A", 2, 12, "9YYYY", 3, 100}, true, nullptr},
    };
    for (Case& c : cases) {
        log_.Clear();
        EXPECT_EQ(list.Update(&c.from, &c.to), c.done);
        if (c.line != nullptr) {
            EXPECT_TRUE(log_.WaitFor(c.line)) << c.line;
        }
    }
    // The changed range keeps its place at the front of the list.
    EXPECT_EQ(At(list, 0)->Start(), 2u);
    EXPECT_STREQ(At(list, 0)->Call(), "9YYYY");
    EXPECT_EQ(At(list, 0)->fields.ct->value, 100);
    EXPECT_FALSE(list.Update(nullptr, nullptr));

    // A probe without a template removes the first range of its house and address.
    ApartmentsRange probe("1", "A", 0, 0, "", 0, 0);
    EXPECT_TRUE(list.Remove(&probe));
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(At(list, 0)->Start(), 20u);
    ApartmentsRange other("1", "B", 0, 0, "", 0, 0);
    EXPECT_FALSE(list.Remove(&other));
}

TEST_F(ApartmentsRangesListTest, FindReloadsAndTakesTheFirstRangeOfTheHouse) {
    WriteFile(RecordFile(kCurrent, Join({Record("1", "A", 1, 10, "XXXXYYYY", 1, true),
                                         Record("2", "A", 1, 10, "8YYYY", 1, true),
                                         Record("1", "B", 20, 30, "9YYYY", 2, true)})));
    ApartmentsRangesList list;
    // Leaves the list holding just the range of address B, so the first case can be answered only
    // if Find loads the file again with a wider window.
    list.SetWindow(2, 1);
    struct Case {
        const char* house;
        int apartment;
        const char* call;  // null: none
    };
    // Both ends of a range belong to it: 10 is found and 11 is not. House "10" must not match "1",
    // and kAnyApartment takes the first range of the house whatever its numbers.
    const Case cases[] = {
        {"1", 5, "XXXXYYYY"},
        {"1", 25, "9YYYY"},
        {"1", ApartmentsRangesList::kAnyApartment, "XXXXYYYY"},
        {"2", 10, "8YYYY"},
        {"1", 11, nullptr},
        {"10", 5, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.house) + " " + std::to_string(c.apartment));
        ApartmentsRange out;
        EXPECT_EQ(list.Find(c.house, c.apartment, &out), c.call != nullptr);
        EXPECT_STREQ(out.Call(), c.call != nullptr ? c.call : "");
    }
    EXPECT_EQ(list.items.size(), 3u);
    // The line ends with an elapsed time that differs from run to run, so its start and the elps
    // label are checked instead of the whole text.
    bool logged = false;
    for (const std::string& line : log_.Lines()) {
        logged = logged || (line.rfind("[I] Find ('1')->", 0) == 0 &&
                            line.find(", elps=") != std::string::npos);
    }
    EXPECT_TRUE(logged);
    log_.Clear();
    // An empty or null house is refused before anything is logged, and a null output is accepted
    // in that case.
    EXPECT_FALSE(list.Find("", 1, nullptr));
    EXPECT_FALSE(list.Find(nullptr, 1, nullptr));
    EXPECT_TRUE(log_.Lines().empty());

    EXPECT_FALSE(list.HasSingleHouse());
    WriteFile(RecordFile(kCurrent, Join({Record("7", "A", 1, 10, "YYYY", 1, true),
                                         Record("7", "B", 1, 10, "YYYY", 1, true)})));
    // The list is not reloaded here, so the answer comes from the file just written. Two addresses
    // of house 7 still count as a single house, and an empty body does not.
    EXPECT_TRUE(list.HasSingleHouse());
    WriteFile(RecordFile(kCurrent, Bytes{}));
    EXPECT_FALSE(list.HasSingleHouse());
}

// Written by several search threads at once: the mutex guards the two vectors, while count is
// atomic so that the test can poll it without the lock.
struct FinderResult {
    std::mutex mutex;
    std::vector<std::string> calls;  // "" for none
    std::vector<int> apartments;
    std::atomic<int> count{0};
};

// Runs on a search thread. The call text is copied into a string, so nothing of found is kept
// after the return, and count goes up last: whoever sees it at 2 also sees both results in the
// vectors.
void Collect(void* userData, ApartmentsRange* found, int apartment) {
    auto* result = static_cast<FinderResult*>(userData);
    std::lock_guard<std::mutex> guard(result->mutex);
    result->calls.push_back(found != nullptr ? found->Call() : "");
    result->apartments.push_back(apartment);
    ++result->count;
}

TEST_F(ApartmentsRangesListTest, FinderCallsBackWithACopyFromItsThread) {
    WriteFile(RecordFile(kCurrent, Record("1", "A", 1, 10, "XXXXYYYY", 1, true)));
    ApartmentsRangesList list;
    FinderResult result;
    EXPECT_TRUE(StartApartmentsRangeFinder("1", 5, &list, Collect, &result));
    EXPECT_TRUE(StartApartmentsRangeFinder("1", 11, &list, Collect, &result));
    // Polls for at most 500 times 10 ms, about five seconds, since the searches run on threads of
    // their own.
    for (int i = 0; i < 500 && result.count < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(result.count, 2);
    std::vector<std::string> calls = result.calls;
    // The two searches may finish in either order; sorted, the empty text of the failed one comes
    // first.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"", "XXXXYYYY"}));
    EXPECT_TRUE(log_.WaitFor("[I] ApartmentsRangeFinder. not found, house:'1', app_num:11"));
    EXPECT_FALSE(StartApartmentsRangeFinder("1", 5, nullptr, Collect, &result));
}

TEST_F(ApartmentsRangesListTest, DeletedListWaitsForItsSearchThreads) {
    WriteFile(RecordFile(kCurrent, Numbered(1000)));
    // Declared outside the block so that it outlives the list and every search thread that writes
    // to it.
    FinderResult result;
    {
        ApartmentsRangesList list;
        // House 999 is the last of the 1000 ranges, so each search has the whole file to walk and
        // some are likely still running when the block ends.
        for (int i = 0; i < 8; ++i) {
            EXPECT_TRUE(StartApartmentsRangeFinder("999", 9995, &list, Collect, &result));
        }
    }
    // There is no polling here: the list's destructor has to have waited, so all eight results
    // must be in already.
    EXPECT_EQ(result.count, 8);
    EXPECT_EQ(result.calls, std::vector<std::string>(8, "XXXXYYYY"));
}

}  // namespace
