/*
 * Checks how the route and VLAN lists load, convert, search, change and store their JSON text
 * records. Small builders make the exact text of an item or a list, so results are compared
 * character by character rather than field by field. The fixture tests put a record file under a
 * scratch folder, run a list on it, then read the record back through the file storage calls and
 * look at the captured log. The step tests skip files and run the migration tables on memory
 * buffers. A record has to be written before Load, and where log lines are counted or matched
 * again the log is cleared first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "storage/ListMigrationText.h"
#include "storage/RouteList.h"
#include "storage/RouteListMigrations.h"
#include "storage/VLanList.h"
#include "storage/VLanListMigrations.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

using record_fixture::PutU32;
using record_fixture::RecordFile;

std::string ReadAll(const std::string& path) {
    return test_support::ReadBytes(path);
}

// Route text of the stored layouts: the five fields, then the layout's extra member, if any.
std::string Route(int n, const std::string& extra = "", const std::string& iface = "eth1") {
    return "{\"gateway\":\"10.0." + std::to_string(n % 250) + ".1\",\"subnet\":\"10.1." +
           std::to_string(n / 250) + "." + std::to_string(n % 250) +
           "\",\"netmask\":\"255.255.255.0\",\"metric\":" + std::to_string(n) + ",\"iface\":\"" +
           iface + "\"" + extra + "}";
}

// Items are numbered from 0 and joined without spaces, so the result equals the stored text of a
// list holding them in that order. A count of 0 gives "[]".
std::string Routes(int count, const std::string& extra = "", const std::string& iface = "eth1") {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i > 0 ? "," : "") + Route(i, extra, iface);
    }
    return text + "]";
}

// Only the number varies between items; extra goes after mtu, as the last member, where the
// layouts with an additional member have it.
std::string Vlan(int number, const std::string& extra = "") {
    return "{\"number\":" + std::to_string(number) +
           ",\"dhcpEnabled\":true,\"ip\":\"10.2.0.5\",\"broadcast\":\"10.2.0.255\","
           "\"netmask\":\"255.255.255.0\",\"mtu\":1400" +
           extra + "}";
}

// gtest builds a new fixture object for each test, so every test starts with its own scratch
// folder and log capture.
class ListRecordTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return root.Path() + "/storage0/" + name; }
    void WriteRecord(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before a following Load opens it.
        std::ofstream(root.Make("/storage0/" + name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> LinesStartingWith(const std::string& prefix) {
        std::vector<std::string> found;
        for (const std::string& line : log.Lines()) {
            // rfind with position 0 can match only at the start of the line, which makes it a
            // prefix test.
            if (line.rfind(prefix, 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }
    // Reads the record with the version it carries itself, so a test can look at a record of any
    // layout and check the version separately. An absent record gives "" and version 0. A record
    // that is present but fails to read also gives "", yet version is then the one the info call
    // reported.
    std::string StoredText(const char* name, uint32_t* version) {
        FileStorageInfo info{};
        GetFileStorageInfo(name, &info, 0);
        *version = info.present != 0 ? info.version : 0;
        std::string text(info.size, '\0');
        if (info.present == 0 ||
            ReadFromFileStorage(info.version, name, text.data(), info.size, 0) == 0) {
            return "";
        }
        return text;
    }

    ScratchRoot root;
    LogCapture log;
};

// Layouts 2, 4 and 6 each bring an extra member and layouts 3, 5 and 7 drop it again, so after six
// steps the text must equal the layout 1 text it started from.
TEST_F(ListRecordTest, RouteLayout1LoadsThroughEveryStepWithFieldsUnchanged) {
    WriteRecord("RouteStorage.dat", RecordFile(1, Routes(3)));
    RouteList list;
    list.Load();

    EXPECT_EQ(
        LinesStartingWith("[I] RouteList."),
        (std::vector<std::string>{
            "[I] RouteList. MigrateUp to v00000002", "[I] RouteList. MigrateUp to v00000003",
            "[I] RouteList. MigrateUp to v00000004", "[I] RouteList. MigrateUp to v00000005",
            "[I] RouteList. MigrateUp to v00000006", "[I] RouteList. MigrateUp to v00000007"}));
    EXPECT_TRUE(log.Contains("[I] List::Load. Migrate from v00000001 to v00000007"));
    ASSERT_EQ(3u, list.items.size());
    EXPECT_EQ(3, list.totalCount);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Route(i), JsonText(*list.items[i]));
    }
    uint32_t version = 0;
    // No Store is called here: Load itself writes the converted record back, now as layout 7.
    EXPECT_EQ(Routes(3), StoredText("RouteStorage.dat", &version));
    EXPECT_EQ(7u, version);
}

TEST_F(ListRecordTest, VlanLayout2LoadsThroughStepsInOrder) {
    // Starting from layout 2 leaves four steps up to 6, and the log must not name the step to 2.
    WriteRecord("VLanStorage.dat", RecordFile(2, "[" + Vlan(10) + "," + Vlan(20) + "]"));
    VLanList list;
    list.Load();

    EXPECT_EQ(LinesStartingWith("[I] VLanList."),
              (std::vector<std::string>{
                  "[I] VLanList. MigrateUp to v00000003", "[I] VLanList. MigrateUp to v00000004",
                  "[I] VLanList. MigrateUp to v00000005", "[I] VLanList. MigrateUp to v00000006"}));
    ASSERT_EQ(2u, list.items.size());
    EXPECT_EQ(Vlan(10), JsonText(*list.items[0]));
    EXPECT_EQ(Vlan(20), JsonText(*list.items[1]));
}

// Each step on its own, checked against the text its target layout must hold.
TEST(ListMigrationSteps, EachStepWritesItsTargetLayout) {
    // One step of one table. Source and expected hold a single item; the loop puts the list
    // brackets around both.
    struct Case {
        const MigrationTable* table;
        uint32_t from;
        uint32_t to;
        std::string source;
        std::string expected;
    };
    const MigrationTable* r = &RouteListMigrations;
    const MigrationTable* v = &VLanListMigrations;
    // A step that adds a member fills in a fixed value, and a step that drops one loses what it
    // held. The value depends on the direction: going up from 3 to 4 gives a route test 42, going
    // down from 5 to 4 gives it 19. A route with test 7 taken from 4 to 5 and back would therefore
    // return with 19.
    const Case cases[] = {
        {r, 1, 2, Route(1), Route(1, ",\"test\":\"hello from migrate\"")},
        {r, 2, 1, Route(1, ",\"test\":\"x\""), Route(1)},
        {r, 2, 3, Route(1, ",\"test\":\"x\""), Route(1)},
        {r, 3, 2, Route(1), Route(1, ",\"test\":\"\"")},
        {r, 3, 4, Route(1), Route(1, ",\"test\":42")},
        {r, 4, 3, Route(1, ",\"test\":7"), Route(1)},
        {r, 4, 5, Route(1, ",\"test\":7"), Route(1)},
        {r, 5, 4, Route(1), Route(1, ",\"test\":19")},
        {r, 5, 6, Route(1), Route(1, ",\"test2\":123")},
        {r, 6, 5, Route(1, ",\"test2\":5"), Route(1)},
        {r, 6, 7, Route(1, ",\"test2\":5"), Route(1)},
        {r, 7, 6, Route(1), Route(1, ",\"test2\":123")},
        {v, 1, 2, Vlan(3), Vlan(3)},
        {v, 2, 3, Vlan(3), Vlan(3, ",\"test\":19")},
        {v, 3, 4, Vlan(3, ",\"test\":1"), Vlan(3)},
        {v, 4, 3, Vlan(3), Vlan(3, ",\"test\":42")},
        {v, 4, 5, Vlan(3), Vlan(3, ",\"test2\":45678")},
        {v, 5, 6, Vlan(3, ",\"test2\":1"), Vlan(3)},
        {v, 6, 5, Vlan(3), Vlan(3, ",\"test2\":45678")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " " + c.source);
        // A record in memory is a whole text buffer of its layout.
        std::vector<char> source(kListTextSize, '\0');
        std::string text = "[" + c.source + "]";
        std::copy(text.begin(), text.end(), source.begin());
        // Filled with 'x' instead of zeros so that the comparison below, which reads up to the
        // first zero byte, passes only if the step ends its text itself.
        std::vector<char> out(kListTextSize, 'x');
        ASSERT_EQ(kMigrationConverted,
                  MigrateInMemory(c.from, static_cast<uint32_t>(source.size()), source.data(), c.to,
                                  out.data(), static_cast<uint32_t>(out.size()), *c.table));
        EXPECT_EQ("[" + c.expected + "]", std::string(out.data()));
    }
}

// Version 0 with a null source of size 0 stands for no record at all. The chain then begins with
// the table's initial step and runs every later step on an empty list, which must still be "[]" at
// the newest layout.
TEST(ListMigrationSteps, ChainFromNothingGivesAnEmptyList) {
    struct Case {
        const MigrationTable* table;
        uint32_t to;
        const char* initialLine;
    };
    const Case cases[] = {
        {&RouteListMigrations, 7, "[I] RouteList. Initial migrate to v00000001"},
        {&VLanListMigrations, 6, "[I] NetworkSettings. Initial migrate to v00000001"},
    };
    for (const Case& c : cases) {
        // A capture for each case keeps the line of one table from being found in the log of the
        // other.
        LogCapture log;
        std::vector<char> out(kListTextSize, 'x');
        ASSERT_EQ(kMigrationConverted,
                  MigrateInMemory(0, 0, nullptr, c.to, out.data(),
                                  static_cast<uint32_t>(out.size()), *c.table));
        EXPECT_STREQ("[]", out.data());
        EXPECT_TRUE(log.Contains(c.initialLine)) << c.initialLine;
    }
}

TEST_F(ListRecordTest, LoadWindowHoldsTheFirstThousandAndCountsTheRest) {
    // Also when the record is converted first: the converted record keeps every item.
    WriteRecord("RouteStorage.dat", RecordFile(6, Routes(1500, ",\"test2\":1")));
    RouteList converted;
    converted.Load();
    EXPECT_EQ(1000u, converted.items.size());
    EXPECT_EQ(1500, converted.totalCount);
    uint32_t version = 0;
    EXPECT_EQ(Routes(1500), StoredText("RouteStorage.dat", &version));
    EXPECT_EQ(7u, version);

    // A second list reads the record that is already at layout 7, so the same window and total are
    // checked without a conversion in between.
    RouteList list;
    list.Load();
    ASSERT_EQ(1000u, list.items.size());
    EXPECT_EQ(1500, list.totalCount);
    EXPECT_EQ(Route(999), JsonText(*list.items.back()));

    RouteItem probe;
    probe.FromJsonString(Route(10).c_str(), -1);
    // The probe is a separate object with the text of route 10, so Remove has to find the held
    // item by comparing contents, not by address.
    EXPECT_TRUE(list.Remove(&probe));
    EXPECT_EQ(1499, list.totalCount);
    EXPECT_EQ(999u, list.items.size());
    // With the equal item gone a second removal finds nothing and must not lower the total again.
    // The later items have moved up, so index 10 now holds route 11.
    EXPECT_FALSE(list.Remove(&probe));
    EXPECT_EQ(1499, list.totalCount);
    EXPECT_EQ(Route(11), JsonText(*list.items[10]));
}

TEST_F(ListRecordTest, AStoreAfterALoadFromTheFirstItemKeepsTheItemsItLeftOut) {
    WriteRecord("RouteStorage.dat", RecordFile(7, Routes(1500)));
    std::string without10 = Routes(1500);
    // Route 10 is not the last item, so taking the comma after it along leaves valid list text.
    const std::string route10 = Route(10) + ",";
    without10.erase(without10.find(route10), route10.size());
    struct Case {
        int count;      // of the window from the first item
        bool remove10;  // before the store
        std::string stored;
    };
    // What is stored must be the held items followed by those beyond the window. With a window of
    // 20 and route 10 removed, 19 held items and the 1480 left out make 1499.
    const Case cases[] = {{100, false, Routes(1500)},
                          {1000, false, Routes(1500)},
                          {1000, true, without10},
                          {20, true, without10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.remove10 ? " remove" : ""));
        // The store of the previous case changed the record, so each case starts from the full
        // 1500 again.
        WriteRecord("RouteStorage.dat", RecordFile(7, Routes(1500)));
        RouteList list(0, c.count);
        list.Load();
        if (c.remove10) {
            RouteItem probe;
            probe.FromJsonString(Route(10).c_str(), -1);
            ASSERT_TRUE(list.Remove(&probe));
        }
        ASSERT_TRUE(list.Store());
        uint32_t version = 0;
        // Compared inside EXPECT_TRUE, so a mismatch does not print two texts of 1500 routes.
        EXPECT_TRUE(StoredText("RouteStorage.dat", &version) == c.stored);
    }
    // A list that held nothing of the record writes the items it left out alone.
    WriteRecord("RouteStorage.dat", RecordFile(7, "[" + Route(0) + "," + Route(1) + "]"));
    // The window covers route 0 alone. Removing it leaves nothing held, and the stored text must
    // then start with route 1 without a stray comma before it.
    RouteList single(0, 1);
    single.Load();
    RouteItem probe;
    probe.FromJsonString(Route(0).c_str(), -1);
    ASSERT_TRUE(single.Remove(&probe));
    ASSERT_TRUE(single.Store());
    uint32_t version = 0;
    EXPECT_EQ("[" + Route(1) + "]", StoredText("RouteStorage.dat", &version));
}

TEST_F(ListRecordTest, AWindowWiderThanTheListTakesWhatItCanAndLeavesTheRecord) {
    const std::vector<uint8_t> file = RecordFile(7, Routes(1500));
    WriteRecord("RouteStorage.dat", file);
    struct Case {
        int offset;
        int count;
        size_t held;
        int first;
    };
    // The held count is the smallest of the requested count, 1000 and what remains after the
    // offset. From 400, a request for 2000 holds routes 400 to 1399; from 1400 only 100 remain.
    const Case cases[] = {
        {0, 5000, 1000, 0}, {0, 1001, 1000, 0}, {400, 2000, 1000, 400}, {1400, 1001, 100, 1400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.count));
        RouteList list(c.offset, c.count);
        list.Load();
        ASSERT_EQ(c.held, list.items.size());
        EXPECT_EQ(1500, list.totalCount);
        EXPECT_EQ(Route(c.first), JsonText(*list.items.front()));
    }
    // Asking for too much is no damage to the record: the file stays byte for byte the same, no
    // copy is set aside and no error is logged.
    EXPECT_EQ(std::string(file.begin(), file.end()), ReadAll(Path("RouteStorage.dat")));
    EXPECT_FALSE(std::filesystem::exists(Path("RouteStorage.dat.bad")));
    EXPECT_TRUE(LinesStartingWith("[E]").empty());
}

TEST_F(ListRecordTest, OlderRecordsLongerThanAQuarterMegabyteConvertWhole) {
    // 900 routes on 255-character interface names: about 330000 characters at every layout.
    const std::string longName(255, 'i');
    WriteRecord("RouteStorage.dat", RecordFile(1, Routes(900, "", longName)));
    RouteList list;
    list.Load();
    EXPECT_EQ(900u, list.items.size());
    EXPECT_EQ(900, list.totalCount);
    uint32_t version = 0;
    const std::string stored = StoredText("RouteStorage.dat", &version);
    // Makes sure the text really is past the quarter megabyte, since a shorter one would pass
    // without testing the long case.
    EXPECT_GT(stored.size(), 262143u);
    EXPECT_EQ(Routes(900, "", longName), stored);
    EXPECT_EQ(7u, version);
    EXPECT_FALSE(std::filesystem::exists(Path("RouteStorage.dat.bad")));
}

TEST_F(ListRecordTest, AddRefusesHeldItemsAndTheThousandFirst) {
    VLanList vlans;
    ASSERT_TRUE(vlans.Add(new VLanInterfaceModel(10, false, "10.0.0.1", "", "", 1500)));
    // Shares only the number 10 with the held item and differs in every other field, so the
    // refusal shows that VLAN items are compared by number alone.
    VLanInterfaceModel same(10, true, "10.9.9.9", "10.9.9.255", "255.0.0.0", 9000);
    EXPECT_FALSE(vlans.Add(&same));
    EXPECT_TRUE(log.Contains("[E] List::Add. already exists " + JsonText(same)));
    EXPECT_EQ(1u, vlans.items.size());
    EXPECT_FALSE(same.Equals(nullptr));

    RouteList routes;
    auto* first = new RouteItem();
    ASSERT_TRUE(routes.Add(first));
    auto* otherMetric = new RouteItem();
    // A different metric is enough to make a route another item, while the default-built duplicate
    // below equals the first one and is refused.
    otherMetric->metric->value = 101;
    EXPECT_TRUE(routes.Add(otherMetric));
    // Refused items remain the caller's. This one and the others refused here live on the stack,
    // so Add must not delete what it turns down.
    RouteItem duplicate;
    EXPECT_FALSE(routes.Add(&duplicate));

    // Adds 997 items with metrics 1002 to 1998, which makes 999 with the two already held. No
    // metric repeats, so none is refused as a duplicate.
    for (int i = 2; i < 999; ++i) {
        auto* item = new RouteItem();
        item->metric->value = 1000u + i;
        ASSERT_TRUE(routes.Add(item));
    }
    auto* last = new RouteItem();
    last->metric->value = 5000;
    EXPECT_TRUE(routes.Add(last));  // the 1000th
    RouteItem over;
    // 5001 is held by no item, so the refusal can come only from the limit of 1000.
    over.metric->value = 5001;
    EXPECT_FALSE(routes.Add(&over));
    EXPECT_TRUE(log.Contains("[E] List::Add. Limit exceeded"));
    EXPECT_EQ(1000u, routes.items.size());
}

TEST_F(ListRecordTest, StoreWritesTextsLongerThanAStepBufferWhole) {
    const std::string longName(255, 'i');
    RouteList list;
    for (int i = 0; i < 1000; ++i) {
        auto* item = new RouteItem();
        item->FromJsonString(Route(i, "", longName).c_str(), -1);
        ASSERT_TRUE(list.Add(item));
    }
    ASSERT_TRUE(list.Store());
    uint32_t version = 0;
    std::string stored = StoredText("RouteStorage.dat", &version);
    EXPECT_GT(stored.size(), 262144u);
    EXPECT_EQ(Routes(1000, "", longName), stored);
    EXPECT_EQ(7u, version);

    VLanList vlans;
    vlans.Add(new VLanInterfaceModel(4, false, "", "", "", 1500));
    // Store also takes a layout and a record name, here a name other than the list's usual one.
    // Empty strings are written as "" and not left out.
    ASSERT_TRUE(vlans.Store(6, "VLanBackup.dat"));
    EXPECT_EQ(
        "[{\"number\":4,\"dhcpEnabled\":false,\"ip\":\"\",\"broadcast\":\"\",\"netmask\":"
        "\"\",\"mtu\":1500}]",
        StoredText("VLanBackup.dat", &version));
    EXPECT_EQ(6u, version);
}

// Records that cannot be read as the list's layout are never taken as it, and never lost: the
// file is kept aside whole before anything is stored under the name again.
TEST_F(ListRecordTest, UnusableRecordsAreKeptAsideAndNotReadAsCurrent) {
    const std::string longName(255, 'i');
    // held is the number of items the list keeps after Load, and line is the log entry that tells
    // this failure from the others.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        size_t held;
        const char* line;
    };
    // How much is kept depends on where reading stops. At the current layout items are taken one
    // by one, so the two good routes before the broken third stay held. In an older layout one bad
    // item, here a second route without test, fails the whole conversion and nothing is held.
    const Case cases[] = {
        // 3500 long routes: about 1250000 characters at layout 2, more than a step carries.
        {"too long to convert", RecordFile(1, Routes(3500, "", longName)), 0,
         "[E] RouteList. MigrateUp to v00000002. size is too big"},
        {"damaged", RecordFile(7, Routes(3), true), 0,
         "[E] List::Load. damaged record 'RouteStorage.dat'"},
        {"unknown layout", RecordFile(9, Routes(3)), 0,
         "[E] List::Load. 'RouteStorage.dat' has unknown layout v00000009"},
        {"third item lacks a member",
         RecordFile(7, "[" + Route(0) + "," + Route(1) + ",{\"gateway\":\"1.1.1.1\"}]"), 2,
         "[E] List::Load. 'RouteStorage.dat' does not parse"},
        {"old layout lacks a member",
         RecordFile(2, "[" + Route(0, ",\"test\":\"t\"") + "," + Route(1) + "]"), 0,
         "[E] List::Load. Migrate from v00000002 to v00000007 failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the kept copy of the previous case too, so the ".bad" file checked below can come
        // only from this one.
        std::filesystem::remove_all(root.Path() + "/storage0");
        log.Clear();
        WriteRecord("RouteStorage.dat", c.file);
        RouteList list;
        list.Load();
        EXPECT_EQ(c.held, list.items.size());
        EXPECT_TRUE(log.Contains(c.line));
        // The unusable file has left the record's name by the time Load returns, before any store
        // could overwrite it.
        EXPECT_FALSE(std::filesystem::exists(Path("RouteStorage.dat")));
        EXPECT_EQ(std::string(c.file.begin(), c.file.end()), ReadAll(Path("RouteStorage.dat.bad")));

        // The next store writes the held items and leaves the kept copy alone.
        ASSERT_TRUE(list.Store());
        EXPECT_EQ(std::string(c.file.begin(), c.file.end()), ReadAll(Path("RouteStorage.dat.bad")));
    }
}

TEST_F(ListRecordTest, FindPagesThroughTheStoredList) {
    WriteRecord("RouteStorage.dat", RecordFile(7, Routes(1500)));
    RouteList list;
    list.Load();
    // Gives the page count from the Find line of the log. Exactly one such line must be there,
    // hence the Clear before each further search; otherwise the returned text says what was found
    // and the comparison fails with it.
    auto pages = [&]() {
        std::smatch m;
        std::vector<std::string> lines = LinesStartingWith("[I] List::Find  elapsed=");
        // The doubled backslash in the raw string matches a backslash followed by the letter r,
        // not a carriage return.
        static const std::regex kLine(R"(\[I\] List::Find  elapsed=\d+ mS, iter:(\d+)\\r)");
        if (lines.size() != 1 || !std::regex_match(lines[0], m, kLine)) {
            return std::string("no line: ") + (lines.empty() ? "" : lines[0]);
        }
        return m[1].str();
    };

    RouteItem probe;
    probe.FromJsonString(Route(5).c_str(), -1);
    JsonObject* found = list.Find(&probe);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(Route(5), JsonText(*found));
    // Route 5 is within the 1000 items already held, so no page has to be loaded.
    EXPECT_EQ("0", pages());

    log.Clear();
    probe.FromJsonString(Route(1250).c_str(), -1);
    found = list.Find(&probe);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(Route(1250), JsonText(*found));
    EXPECT_EQ("13", pages());  // offsets 0 to 1200
    // Find pages by moving the list's own window, so after the hit the list holds the 100 items
    // from offset 1200 and no longer the first 1000.
    EXPECT_EQ(100u, list.items.size());
    EXPECT_EQ(Route(1200), JsonText(*list.items.front()));

    log.Clear();
    // No stored route has this metric, so the search goes through all 1500 items in 15 pages of
    // 100 and returns null.
    probe.metric->value = 77777;
    EXPECT_EQ(nullptr, list.Find(&probe));
    EXPECT_EQ("15", pages());
}

}  // namespace
