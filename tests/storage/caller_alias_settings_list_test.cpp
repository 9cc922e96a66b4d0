/*
 * Exercises the list of per-alias settings against real record files in a scratch folder, covering
 * storing, loading, layout upgrade and downgrade, and edits in memory. The helpers build the
 * expected bytes by hand, so the list's own encoder is never its own reference. Each test puts a
 * file in place or fills a list, runs one operation, then compares the stored body, the held keys
 * and the captured log lines. The fixture's main settings supply the values that new or upgraded
 * records are expected to take. The list's two views, items and keyMap, are checked together where
 * they could drift apart.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/MainSettingsRecord.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProgramUnderTest.h"
#include "tests/support/ScratchRoot.h"

namespace {

using record_fixture::PutU32;

std::vector<uint8_t> RecordFile(uint32_t version, const std::vector<uint8_t>& body,
                                bool damaged = false) {
    // The last argument, 1, is also what the storage calls in this fixture pass for the record; a
    // file built with another value would not describe the record those calls ask for.
    return record_fixture::RecordFile(version, body, damaged, 1);
}

using Bytes = std::vector<uint8_t>;

// The record file as the storage library lays it out: "OR", format 1, kind 1, version, body size,
// CRC of header bytes 0..11 and the body; then the body.
// One stored settings item: L, key length, key, then the layout's members.
Bytes Item(const std::string& key, const Bytes& members) {
    // L counts what follows it and not itself. Key "10" with the 13 members of the current layout
    // gives L = 1 + 2 + 13 = 16, so the item takes 17 bytes. L is one byte, so the key and members
    // together must stay within 254 bytes.
    Bytes item{static_cast<uint8_t>(1 + key.size() + members.size()),
               static_cast<uint8_t>(key.size())};
    item.insert(item.end(), key.begin(), key.end());
    item.insert(item.end(), members.begin(), members.end());
    return item;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Members of layout 0x20240524: rt, rv, ai, al, ab, dl (LE16), um, uv, pv.
Bytes Current(uint8_t rt, uint8_t rv, uint16_t ai, uint16_t al, uint16_t ab, uint16_t dl,
              uint8_t um, uint8_t uv, uint8_t pv) {
    // Each 16-bit value goes in low byte first: the cast keeps the low eight bits and the shift
    // brings down the high ones. 600 is 0x0258 and becomes 0x58, 0x02. The result is 13 bytes: two
    // single bytes, four pairs, three single bytes.
    return {rt,
            rv,
            static_cast<uint8_t>(ai),
            static_cast<uint8_t>(ai >> 8),
            static_cast<uint8_t>(al),
            static_cast<uint8_t>(al >> 8),
            static_cast<uint8_t>(ab),
            static_cast<uint8_t>(ab >> 8),
            static_cast<uint8_t>(dl),
            static_cast<uint8_t>(dl >> 8),
            um,
            uv,
            pv};
}

std::string ReadAll(const std::string& path) {
    return test_support::ReadBytes(path);
}

class AliasSettingsListTest : public ::testing::Test {
protected:
    AliasSettingsListTest() : main_(new MainSettingsRecord) {
        // Plain new leaves simple members without a defined value, so the record is zeroed before
        // the chosen fields are set. The values below differ from the step defaults in every
        // matching field, which lets a test tell from a stored byte where it came from. They must
        // agree with mainMembers, which repeats them by hand.
        memset(static_cast<void*>(main_.get()), 0, sizeof(MainSettingsRecord));
        main_->ukd_device.ringType = 2;
        main_->ukd_device.ringVolume = 5;
        main_->ukd_device.analogLineVoltageIdle = 600;
        main_->ukd_device.analogLineVoltageLifted = 1100;
        main_->ukd_device.analogLineVoltageButtonPressed = 1600;
        main_->ukd_device.digiLineVoltageLifted = 900;
        main_->app_audio.ukdMic = 7;
        main_->app_audio.ukdVolume = 11;
        main_->app_audio.sipProxyVolume = 9;
    }

    std::string FilePath() const { return root.Make("/storage0/CallersAliasesSettingsV1.dat"); }
    void WriteFile(const Bytes& file) const {
        // Writes header and body exactly as given, bypassing the storage library, so that a file
        // with a wrong checksum can be put in place. The stream is a temporary: it closes at the
        // end of the statement, and the file is complete before a Load reads it.
        std::ofstream(FilePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
    }
    // The stored body, checked to be of the current layout.
    Bytes StoredBody(uint32_t version = kCallerAliasSettingsVersion) const {
        // Zeroed first, so a lookup that fills nothing in reads as absent with size 0. The checks
        // here are EXPECT, so a missing record or a wrong version is reported and the caller still
        // gets a body to compare.
        FileStorageInfo info{};
        GetFileStorageInfo(kCallerAliasSettingsName, &info, 1);
        EXPECT_NE(info.present, 0u);
        EXPECT_EQ(info.version, version);
        Bytes body(info.size);
        // An empty vector may have a null data pointer, so a record without a body is not read at
        // all.
        if (info.size > 0) {
            EXPECT_NE(
                ReadFromFileStorage(version, kCallerAliasSettingsName, body.data(), info.size, 1),
                0);
        }
        return body;
    }
    bool Stored(uint32_t version, const Bytes& body) const {
        return StoreToFileStorage(version, kCallerAliasSettingsName, body.data(),
                                  static_cast<uint32_t>(body.size()), 1) != 0;
    }
    std::vector<std::string> HeldKeys(CallersAliasesSettingsList& list) const {
        std::vector<std::string> keys;
        // Walks the index and not items, so the keys come out in string order and a key held twice
        // in items appears once.
        for (auto& entry : list.keyMap) {
            keys.push_back(entry.first);
        }
        return keys;
    }

    // Members are destroyed in reverse order, so the scratch folder outlives the log and the main
    // settings. Lists are locals of the tests and go before all three, which keeps the main
    // settings pointer given to them valid.
    ScratchRoot root;
    LogCapture log;
    std::unique_ptr<MainSettingsRecord> main_;
    // The main settings as a stored record of key "".
    const Bytes mainMembers = Current(2, 5, 600, 1100, 1600, 900, 7, 11, 9);
};

TEST_F(AliasSettingsListTest, SettingsBuiltFromHandsetLineAliasesAreStoredInKeyOrder) {
    CallersAliasesSettingsList list(main_.get());
    // Three aliases get settings: "9", "10" and "1", with third arguments 1, 12 and 2. The others
    // are refused: "2" and "5" have 0 and 13 there, just outside the accepted values, "3" has only
    // a separator as its value and "4" has an empty one.
    const CallerAlias aliases[] = {
        {"9", "1009", 1, "", "", 0, 0},    {"10", "1010", 12, "", "", 0, 0},
        {"1", "1001;12", 2, "", "", 0, 0}, {"2", "1002", 0, "", "", 0, 0},
        {"3", ";", 1, "", "", 0, 0},       {"4", "", 1, "", "", 0, 0},
        {"5", "1005", 13, "", "", 0, 0},
    };
    int built = 0;
    for (const CallerAlias& alias : aliases) {
        built += list.EnsureSettings(&alias, main_.get()) ? 1 : 0;
    }
    EXPECT_EQ(built, 3);
    EXPECT_FALSE(list.EnsureSettings(&aliases[0], main_.get())) << "a key holds one record";
    ASSERT_TRUE(list.Store());
    EXPECT_TRUE(log.Contains("[I] CallersAliasesSettingsList::Store (3)"));

    // Keys sort as text and not as numbers, hence "1", "10", "9", whatever order they were added
    // in.
    EXPECT_EQ(StoredBody(),
              Join({Item("1", mainMembers), Item("10", mainMembers), Item("9", mainMembers)}));

    // This list gets no main settings and the test never calls Load on it, so the 2, 1600 and 9
    // found below can only come from the file that Store wrote. GetSettings looks up by the
    // probe's key and fills the probe itself.
    CallersAliasesSettingsList again(nullptr);
    CallerAliasSettings probe("10", nullptr);
    ASSERT_TRUE(again.GetSettings(&probe));
    EXPECT_EQ(probe.fields.rt->value, 2);
    EXPECT_EQ(probe.fields.ab->value, 1600u);
    EXPECT_EQ(probe.fields.pv->value, 9);
    CallerAliasSettings missing("2", nullptr);
    EXPECT_FALSE(again.GetSettings(&missing));
}

TEST_F(AliasSettingsListTest, OlderLayoutsUpgradeAndFillWhatTheirLayoutLacked) {
    // The main settings' members are rt 2, rv 5, ai 600, al 1100, ab 1600, dl 900, um 7, uv 11,
    // pv 9; step defaults are rv 6, ai 531, al 1084, ab 1577, dl 1084, um 4, uv 15, pv 4.
    struct Case {
        const char* name;
        uint32_t version;
        Bytes members;
        Bytes expected;
    } cases[] = {
        {"layout 1 keeps the step defaults",
         1,
         {3},
         Current(3, 6, 531, 1084, 1577, 1084, 4, 15, 4)},
        {"layout 8 fills rv, voltages, volumes",
         8,
         {3},
         Current(3, 5, 600, 1100, 1600, 900, 7, 11, 9)},
        {"0x20240314 fills voltages, volumes",
         0x20240314,
         {3, 1},
         Current(3, 1, 600, 1100, 1600, 900, 7, 11, 9)},
        {"0x20240327 fills volumes",
         0x20240327,
         {3, 1, 0x13, 0x02, 0x3C, 0x04, 0x29, 0x06, 0x3C, 0x04},
         Current(3, 1, 0x213, 0x43C, 0x629, 0x43C, 7, 11, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        // The items go in as "9", "10" so that the checks below also show the rewritten file in
        // key order. In the last case the bytes 0x13, 0x02 read as 0x213 = 531; they stay 531 and
        // do not become the main settings' 600, because that layout already held voltages.
        ASSERT_TRUE(Stored(c.version, Join({Item("9", c.members), Item("10", c.members)})));
        CallersAliasesSettingsList list(main_.get());
        list.Load();
        char line[128];
        // The version is printed as eight hex digits, so layout 1 appears as v00000001.
        snprintf(line, sizeof line,
                 "[I] RunUpgrade::CallersAliasesSettingsList. Migrate from v%08X to v20240524",
                 c.version);
        EXPECT_TRUE(log.Contains(line));
        EXPECT_EQ(list.total, 2);
        EXPECT_EQ(HeldKeys(list), (std::vector<std::string>{"10", "9"}));
        // No Store is called: Load itself has rewritten the file in the current layout, which is
        // the version StoredBody asks for by default.
        EXPECT_EQ(StoredBody(), Join({Item("10", c.expected), Item("9", c.expected)}));
    }
}

TEST_F(AliasSettingsListTest, UnusableRecordsAreKeptAsideAndNeverReadAsCurrent) {
    // The same sound item serves several cases. Under an unknown version it is still refused, so
    // the version decides how a body is read even when the bytes would fit the current layout. An
    // old layout converts whole or not at all, while a current one keeps the items before the
    // break.
    const Bytes good = Item("7", mainMembers);
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::string> held;
        const char* line;
    } cases[] = {
        {"damaged checksum",
         RecordFile(0x20240524, good, true),
         {},
         "[E] CallersAliasesSettingsList::Load. damaged record 'CallersAliasesSettingsV1.dat'"},
        // The second item's L runs past the end of the body.
        {"old layout cut short",
         RecordFile(8, Join({Item("1", {3}), Bytes{9, 1, '2'}})),
         {},
         "[E] RunUpgrade::CallersAliasesSettingsList. v00000008 record cannot be converted"},
        {"old layout item too big",
         RecordFile(8, Join({Item("1", {3}), Bytes(24, 23)})),
         {},
         "[E] RunUpgrade::CallersAliasesSettingsList. v00000008 record cannot be converted"},
        {"unknown layout",
         RecordFile(0x20250101, good),
         {},
         "[E] RunUpgrade::CallersAliasesSettingsList. v20250101 record cannot be converted"},
        {"current layout cut short",
         RecordFile(0x20240524, Join({good, Bytes{14, 1, '8', 0}})),
         {"7"},
         "[E] CallersAliasesSettingsList::Load. damaged record 'CallersAliasesSettingsV1.dat'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Clear();
        // Removes the copy left by the previous case; otherwise a Load that set nothing aside
        // could pass on an old file.
        std::filesystem::remove(FilePath() + ".bad");
        WriteFile(c.file);
        CallersAliasesSettingsList list(main_.get());
        list.Load();
        EXPECT_EQ(HeldKeys(list), c.held);
        EXPECT_TRUE(log.Contains(c.line));
        const std::string aside = ReadAll(FilePath() + ".bad");
        EXPECT_EQ(aside, std::string(c.file.begin(), c.file.end()));
        // What was good is back on file at once: a later load with no store between has it.
        EXPECT_EQ(std::filesystem::exists(FilePath()), !c.held.empty());
        // A second list reads what the first Load left behind. Where nothing was held there is no
        // file any more, and it comes up empty.
        CallersAliasesSettingsList again(main_.get());
        again.Load();
        EXPECT_EQ(HeldKeys(again), c.held);
    }
}

TEST_F(AliasSettingsListTest, DuplicateKeysOnFileAreHeldOnceIndexedAndStoredOnce) {
    ASSERT_TRUE(Stored(0x20240524, Join({Item("5", Current(1, 1, 500, 1000, 1500, 900, 1, 1, 1)),
                                         Item("5", mainMembers)})));
    CallersAliasesSettingsList list(main_.get());
    list.Load();
    // items keeps both records read from the file while keyMap has one entry, so the two sizes may
    // differ after a load. The store below writes a key once, with the indexed record's values.
    EXPECT_EQ(list.items.size(), 2u);
    ASSERT_EQ(list.keyMap.size(), 1u);
    EXPECT_EQ(list.FindByKey("5")->fields.rt->value, 1) << "the first stays indexed";
    ASSERT_TRUE(list.Store());
    EXPECT_EQ(StoredBody(), Item("5", Current(1, 1, 500, 1000, 1500, 900, 1, 1, 1)));
}

TEST_F(AliasSettingsListTest, LoadHoldsAThousandAtMost) {
    Bytes body;
    // Keys "0" to "1000" make 1001 distinct records, one over the limit, so the shortfall cannot
    // come from duplicates.
    for (int i = 0; i < 1001; ++i) {
        Bytes item = Item(std::to_string(i), mainMembers);
        body.insert(body.end(), item.begin(), item.end());
    }
    ASSERT_TRUE(Stored(0x20240524, body));
    CallersAliasesSettingsList list(main_.get());
    list.Load();
    EXPECT_EQ(list.items.size(), 1000u);
    EXPECT_EQ(list.total, 1001) << "the window counts what it skips";
    // Asking for a window larger than the limit does not lift it.
    list.LoadWindow(0, 2000);
    EXPECT_EQ(list.items.size(), 1000u);
    EXPECT_TRUE(log.Contains("[E] CallersAliasesSettingsList::Migrate. Limit exceeded"));
    CallerAliasSettings* extra = new CallerAliasSettings("x", nullptr);
    EXPECT_FALSE(list.Add(extra));
    // A refused Add leaves the record with the caller, who must delete it. Elsewhere in these
    // tests an accepted Add is given a new record that the test never frees.
    delete extra;
}

TEST_F(AliasSettingsListTest, DowngradeWritesTheRequestedLayout) {
    const Bytes current = Join({Item("1", mainMembers), Item("2", mainMembers)});
    // The requested version and the written one can differ. 0x20240229 lies between two layouts
    // and is written as the older one, 8. 7 is not rounded down to 1 in the same way: the
    // downgrade fails and the file stays current. Layouts 1 and 8 keep only rt, so each item
    // shrinks to {2}; 0x20240314 keeps rt and rv, {2, 5}.
    struct Case {
        uint32_t requested;
        uint32_t written;
        Bytes body;
        const char* line;
    } cases[] = {
        {1, 1, Join({Item("1", {2}), Item("2", {2})}),
         "[I] CallersAliasesSettingsList:: Downgrade success"},
        {8, 8, Join({Item("1", {2}), Item("2", {2})}),
         "[I] CallersAliasesSettingsList:: Downgrade success"},
        {0x20240229, 8, Join({Item("1", {2}), Item("2", {2})}),
         "[I] CallersAliasesSettingsList:: Downgrade success"},
        {0x20240314, 0x20240314, Join({Item("1", {2, 5}), Item("2", {2, 5})}),
         "[I] CallersAliasesSettingsList:: Downgrade success"},
        {0x20240524, 0x20240524, current, "[I] CallersAliasesSettingsList:: Downgrade skipped"},
        {7, 0x20240524, current, "[I] CallersAliasesSettingsList:: Downgrade fail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        log.Clear();
        // Each round needs a current file again, since the round before may have left an older
        // layout in its place.
        ASSERT_TRUE(Stored(0x20240524, current));
        CallersAliasesSettingsList list(main_.get());
        list.Downgrade(c.requested);
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(StoredBody(c.written), c.body);
    }
}

TEST_F(AliasSettingsListTest, UpdateItemRefusesUnknownKeysAndInvalidRecords) {
    CallersAliasesSettingsList list(main_.get());
    ASSERT_TRUE(list.Add(new CallerAliasSettings("12", main_.get())));

    CallerAliasSettings unknown("13", main_.get());
    EXPECT_FALSE(list.UpdateItem(&unknown));
    EXPECT_TRUE(log.Contains("[I] UpdateAliasSettings. alias not found '13'"));

    CallerAliasSettings invalid("12", main_.get());
    // 4 is refused as a ring type, while 3 is accepted further down. The refusal must leave the
    // held record at 2, the value it took from the main settings.
    invalid.fields.rt->value = 4;
    EXPECT_FALSE(list.UpdateItem(&invalid));
    char text[128];
    invalid.ToJsonString(text, sizeof text);
    EXPECT_TRUE(log.Contains(std::string("[I] UpdateAliasSettings. not valid ") + text));
    EXPECT_EQ(list.FindByKey("12")->fields.rt->value, 2);

    CallerAliasSettings changed("12", main_.get());
    changed.fields.rt->value = 3;
    ASSERT_TRUE(list.UpdateItem(&changed));
    CallerAliasSettings* held = list.FindByKey("12");
    // The argument lives on the stack, so the list must not keep its address. The checks after
    // this one make sure that items and keyMap still refer to the same single record.
    EXPECT_NE(held, &changed);
    EXPECT_EQ(held->fields.rt->value, 3);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0], held);
}

TEST_F(AliasSettingsListTest, AliasChangesKeepTheSettingsInStep) {
    CallersAliasesSettingsList list(main_.get());
    const CallerAlias line12("12", "1012", 1, "", "", 0, 0);
    const CallerAlias line13("13", "1013", 1, "", "", 0, 0);
    const CallerAlias plain12("12", "1012", 0, "", "", 0, 0);
    ASSERT_TRUE(list.EnsureSettings(&line12, main_.get()));
    // Sets a value that differs from the main settings' 2, so that a record rebuilt from them can
    // be told from one left alone.
    list.FindByKey("12")->fields.rt->value = 0;

    // The same alias on both sides changes nothing: the answer is false and the custom 0 survives.
    // A true answer below goes with a record removed, added or both.
    EXPECT_FALSE(list.SyncOnAliasUpdate(&line12, &line12, main_.get()));
    EXPECT_EQ(list.FindByKey("12")->fields.rt->value, 0);

    EXPECT_TRUE(list.SyncOnAliasUpdate(&line12, &line13, main_.get()));
    EXPECT_EQ(list.FindByKey("12"), nullptr);
    ASSERT_NE(list.FindByKey("13"), nullptr);
    EXPECT_EQ(list.FindByKey("13")->fields.rt->value, 2) << "custom values are not carried";

    // The new alias has 0 as its third argument, which takes no settings, so the old record goes
    // and none replaces it. It must leave both keyMap and items.
    EXPECT_TRUE(list.SyncOnAliasUpdate(&line13, &plain12, main_.get()));
    EXPECT_TRUE(list.keyMap.empty());
    EXPECT_TRUE(list.items.empty());

    EXPECT_TRUE(list.SyncOnAliasUpdate(&plain12, &line12, main_.get()));
    EXPECT_NE(list.FindByKey("12"), nullptr);
    EXPECT_FALSE(list.SyncOnAliasUpdate(&plain12, &plain12, main_.get()));
}

TEST_F(AliasSettingsListTest, UpdateAllCopiesOnlyTheFlaggedFields) {
    CallersAliasesSettingsList list(nullptr);
    ASSERT_TRUE(list.Add(new CallerAliasSettings("1", nullptr)));
    // A new mask has no field flagged, so the first UpdateAll has nothing to copy and answers
    // false.
    AliasSettingsUpdateMaskModel mask;
    EXPECT_FALSE(list.UpdateAll(mask, main_.get()));
    EXPECT_EQ(list.FindByKey("1")->fields.rt->value, 0);

    mask.ringTypeEnable->value = true;
    mask.analogPressButtonEnable->value = true;
    mask.proxyMicrophoneEnable->value = true;
    ASSERT_TRUE(list.UpdateAll(mask, main_.get()));
    // The buffer is larger than needed and is cut to the size ToBinary returns, here 16 bytes: L,
    // key length, one key byte and 13 members. Without the cut the trailing zeros would break the
    // comparison.
    Bytes stored(35);
    int size = list.FindByKey("1")->ToBinary(stored.data());
    stored.resize(static_cast<size_t>(size));
    // Only rt, ab and pv take the main settings' 2, 1600 and 9. The rest keep the defaults of a
    // record built without main settings, such as rv 6 where the main settings have 5.
    EXPECT_EQ(stored, Item("1", Current(2, 6, 531, 1084, 1600, 1084, 4, 15, 9)));
}

}  // namespace
