// Deletes and updates of single records made on the directory file's checked body: each gives the
// file, the answer and the lines that the same change made on the decoded records gives, at the
// first, a middle and the last record, for records that are not there, and for a file that cannot
// be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "storage/CallersAliasesList.h"
#include "tests/storage/RecordFileFixture.h"
#include "tests/storage/StorageFaults.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchRoot.h"

namespace {

using record_fixture::PutU32;
using record_fixture::RecordFile;
using Bytes = std::vector<uint8_t>;
using storage_test::StorageFault;
using storage_test::StorageFaultKind;

struct Fields {
    const char* k;
    const char* v;
    int ct;
    const char* uc;
    const char* akc;
    int os;
};

// One current-layout item from the layout table: L, "k", "v", "uc", "akc" as length and bytes,
// ct, os, dtuc (four bytes, low first).
Bytes Item(const Fields& f) {
    Bytes item{0};
    for (const char* text : {f.k, f.v, f.uc, f.akc}) {
        const std::string s = text;
        item.push_back(static_cast<uint8_t>(s.size()));
        item.insert(item.end(), s.begin(), s.end());
    }
    item.push_back(static_cast<uint8_t>(f.ct));
    item.push_back(static_cast<uint8_t>(f.os));
    PutU32(item, 0);
    item[0] = static_cast<uint8_t>(item.size() - 1);
    return item;
}

// Apartment 1 with its line, code and card; public codes and keys between the apartments, one key
// in the letter case of an old file that was never normalised; the last record has a key, a line,
// a code and a card.
const Fields kDirectory[] = {
    {"1", "1001", 1, "", "", 1},
    {"1", "", 1, "1111", "", 1},
    {"1", "", 1, "", "00000000A1B2C3", 1},
    {"", "", 0, "5555", "", 1},
    {"", "", 0, "", "a1b2c4", 3},
    {"2", "1002", 1, "", "", 1},
    {"2", "", 1, "", "00000000D4E5F6", 1},
    {"3", "1003", 0, "", "", 1},
    {"", "", 0, "7777", "", 2},
    {"4", "1004", 1, "4444", "000000000000FF", 1},
};
constexpr int kRecords = static_cast<int>(std::size(kDirectory));

Bytes DirectoryBody() {
    Bytes body;
    for (const Fields& f : kDirectory) {
        const Bytes item = Item(f);
        body.insert(body.end(), item.begin(), item.end());
    }
    return body;
}

// The directory as a current-layout record file at path.
void WriteDirectory(const std::string& path) {
    const Bytes file = RecordFile(0x20241028, DirectoryBody());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record asked for by its key alone.
Fields KeyOf(const char* k) {
    return {k, "", 0, "", "", 0};
}

CallerAlias* AliasOf(const Fields& f) {
    return new CallerAlias(f.k, f.v, static_cast<unsigned char>(f.ct), f.uc, f.akc,
                           static_cast<unsigned char>(f.os), 0);
}

enum class Kind { kUpdate, kDelete, kDeleteByKey };

struct EditCase {
    const char* name;
    Kind kind;
    // Update: the old and the new record. Delete: the records asked for. By key: their keys.
    std::vector<Fields> records;
    bool done;
    // Records on file afterwards.
    int left;
};

void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<EditCase> Cases() {
    return {
        {"UpdateFirst",
         Kind::kUpdate,
         {{"1", "1001", 1, "", "", 1}, {"1", "1001", 1, "", "", 2}},
         true,
         kRecords},
        {"UpdateMiddlePublicCode",
         Kind::kUpdate,
         {{"", "", 0, "5555", "", 1}, {"", "", 0, "5556", "", 3}},
         true,
         kRecords},
        {"UpdateLastByItsCardAsTyped",
         Kind::kUpdate,
         {{"4", "1004", 1, "4444", "ff", 1}, {"4", "1004", 1, "4444", " ff", 2}},
         true,
         kRecords},
        {"UpdateMovesTheKey",
         Kind::kUpdate,
         {{"3", "1003", 0, "", "", 1}, {"30", "1030", 0, "", "", 1}},
         true,
         kRecords},
        {"UpdateNotFound",
         Kind::kUpdate,
         {{"9", "1009", 1, "", "", 1}, {"9", "1", 1, "", "", 1}},
         false,
         kRecords},
        {"UpdateToACardHeldElsewhere",
         Kind::kUpdate,
         {{"1", "", 1, "1111", "", 1}, {"1", "", 1, "", "d4e5f6", 1}},
         false,
         kRecords},
        {"UpdateToItsOwnCard",
         Kind::kUpdate,
         {{"4", "1004", 1, "4444", "FF", 1}, {"4", "1004", 1, "4445", "FF", 1}},
         true,
         kRecords},
        {"UpdateNotValid",
         Kind::kUpdate,
         {{"2", "1002", 1, "", "", 1}, {"2", "1002", 1, "12", "", 1}},
         false,
         kRecords},
        {"DeleteFirst", Kind::kDelete, {{"1", "1001", 1, "", "", 1}}, true, kRecords - 1},
        {"DeleteMiddlePublicCode", Kind::kDelete, {{"", "", 0, "5555", "", 0}}, true, kRecords - 1},
        {"DeleteLastByItsCard", Kind::kDelete, {{"", "", 0, "", "ff", 0}}, true, kRecords - 1},
        // The card is not held; the key with a line is.
        {"DeleteByKeyAndLineWithAnotherCard",
         Kind::kDelete,
         {{"2", "1002", 1, "", "99", 0}},
         true,
         kRecords - 1},
        {"DeleteNotFound", Kind::kDelete, {{"", "", 0, "9999", "", 0}}, false, kRecords},
        // The file's key was never normalised: a delete's normalised card does not meet it.
        {"DeleteAnUnnormalisedCard",
         Kind::kDelete,
         {{"", "", 0, "", "a1b2c4", 0}},
         false,
         kRecords},
        // The same record asked twice goes once; the second finds nothing more.
        {"DeleteTheSameTwiceAndAnother",
         Kind::kDelete,
         {{"1", "", 0, "", "", 0}, {"1", "", 0, "", "", 0}, {"", "", 0, "7777", "", 0}},
         true,
         kRecords - 2},
        {"DeleteByKeyFirstApartment", Kind::kDeleteByKey, {KeyOf("1")}, true, kRecords - 3},
        {"DeleteByKeyLast", Kind::kDeleteByKey, {KeyOf("4")}, true, kRecords - 1},
        {"DeleteByKeyMissing", Kind::kDeleteByKey, {KeyOf("8")}, false, kRecords},
        {"DeleteByKeyEmptyTakesThePublicRecords",
         Kind::kDeleteByKey,
         {KeyOf("")},
         true,
         kRecords - 3},
        {"DeleteByKeyTwiceAndAnother",
         Kind::kDeleteByKey,
         {KeyOf("2"), KeyOf("2"), KeyOf("3")},
         true,
         kRecords - 3},
    };
}

struct Outcome {
    bool done = false;
    int removed = 0;
    bool stored = false;
    std::vector<std::string> lines;
    Bytes file;
    int left = -1;
};

class CallersAliasesEditTest : public ::testing::TestWithParam<EditCase> {
protected:
    std::string RecordPath() const { return root_.Make("/storage0/CallersAliasesV1.dat"); }

    // The change as the service makes it: on the body (an open change) or on every record
    // decoded; stored when the service would store it.
    Outcome Run(const EditCase& c, bool onBody, StorageFault* fault = nullptr) {
        WriteDirectory(RecordPath());
        Outcome out;
        {
            CallersAliasesList list;
            if (onBody) {
                EXPECT_TRUE(list.BeginEdit());
                EXPECT_TRUE(list.items.empty());
            } else {
                list.LoadWindow(0, CallersAliasesList::kLimit);
                EXPECT_EQ(list.items.size(), static_cast<size_t>(kRecords));
            }
            log_.Clear();
            std::vector<std::unique_ptr<CallerAlias>> probes;
            for (const Fields& f : c.records) {
                probes.emplace_back(AliasOf(f));
            }
            if (c.kind == Kind::kUpdate) {
                probes[1]->Trim();
                out.done = list.Update(probes[0].get(), probes[1].get());
            } else {
                for (const auto& probe : probes) {
                    probe->Trim();
                    if (c.kind == Kind::kDelete) {
                        out.removed += list.Remove(probe.get()) ? 1 : 0;
                    } else {
                        list.RemoveByKey(probe->Key(), &out.removed);
                    }
                }
                out.done = out.removed > 0;
            }
            if (fault != nullptr) {
                EXPECT_TRUE(fault->Break());
            }
            if (out.done || c.kind != Kind::kUpdate) {
                out.stored = list.Store();
            }
            if (fault != nullptr) {
                fault->Mend();
            }
            out.lines = log_.Lines();
        }
        out.file = ReadBytes(RecordPath());
        CallersAliasesList stored;
        stored.LoadWindow(0, 0);
        out.left = stored.total;
        return out;
    }

    ScratchRoot root_;
    LogCapture log_;
};

TEST_P(CallersAliasesEditTest, OnTheBodyAsOnTheDecodedRecords) {
    const EditCase& c = GetParam();
    const Outcome decoded = Run(c, false);
    const Outcome body = Run(c, true);
    EXPECT_EQ(body.done, c.done);
    EXPECT_EQ(body.left, c.left);
    EXPECT_EQ(body.done, decoded.done);
    EXPECT_EQ(body.removed, decoded.removed);
    EXPECT_EQ(body.stored, decoded.stored);
    EXPECT_EQ(body.lines, decoded.lines);
    EXPECT_EQ(body.file, decoded.file);
    EXPECT_EQ(body.left, decoded.left);
}

TEST_P(CallersAliasesEditTest, NotWrittenLeavesTheFileAndTheListAsTheyWere) {
    const EditCase& c = GetParam();
    StorageFault fault(StorageFaultKind::kFolderTaken, root_.Path());
    const Outcome body = Run(c, true, &fault);
    if (c.done || c.kind != Kind::kUpdate) {
        EXPECT_FALSE(body.stored);
        EXPECT_NE(std::find(body.lines.begin(), body.lines.end(),
                            "[E] CallersAliasesList::Store. write error"),
                  body.lines.end());
    }
    EXPECT_EQ(body.file, RecordFile(0x20241028, DirectoryBody()));
    EXPECT_EQ(body.left, kRecords);
}

INSTANTIATE_TEST_SUITE_P(Changes, CallersAliasesEditTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<EditCase>& tested) {
                             return std::string(tested.param.name);
                         });

// A list whose change was not written reads the file again and changes it from what it holds.
TEST(CallersAliasesEditTest, AChangeAfterOneNotWrittenStartsFromTheFile) {
    ScratchRoot root;
    LogCapture log;
    WriteDirectory(root.Make("/storage0/CallersAliasesV1.dat"));
    CallersAliasesList list;
    StorageFault fault(StorageFaultKind::kFolderTaken, root.Path());
    ASSERT_TRUE(list.BeginEdit());
    int removed = 0;
    list.RemoveByKey("1", &removed);
    ASSERT_EQ(removed, 3);
    ASSERT_TRUE(fault.Break());
    ASSERT_FALSE(list.Store());
    fault.Mend();

    ASSERT_TRUE(list.BeginEdit());
    EXPECT_EQ(list.total, kRecords);
    std::unique_ptr<CallerAlias> last(AliasOf({"", "", 0, "", "FF", 0}));
    ASSERT_TRUE(list.Remove(last.get()));
    ASSERT_TRUE(list.Store());
    list.LoadWindow(0, CallersAliasesList::kLimit);
    ASSERT_EQ(list.total, kRecords - 1);
    EXPECT_STREQ(static_cast<CallerAlias*>(list.items.front())->Key(), "1");
    EXPECT_STREQ(static_cast<CallerAlias*>(list.items.back())->UnlockCode(), "7777");
}

// A window load closes an open change unwritten: a later store writes the records it holds.
TEST(CallersAliasesEditTest, ALoadClosesTheChange) {
    ScratchRoot root;
    LogCapture log;
    WriteDirectory(root.Make("/storage0/CallersAliasesV1.dat"));
    CallersAliasesList list;
    ASSERT_TRUE(list.BeginEdit());
    int removed = 0;
    list.RemoveByKey("1", &removed);
    ASSERT_EQ(removed, 3);
    list.LoadWindow(0, CallersAliasesList::kLimit);
    EXPECT_EQ(list.total, kRecords);
    ASSERT_TRUE(list.Store());
    EXPECT_EQ(list.total, kRecords);
}

}  // namespace

// Whether the directory holds a record that a probe conflicts with answers as the comparison with
// every decoded record does, without decoding them.
TEST(CallersAliasesHoldsTest, AnswersAsTheDecodedRecordsDo) {
    ScratchRoot root;
    LogCapture log;
    WriteDirectory(root.Make("/storage0/CallersAliasesV1.dat"));
    const Fields probes[] = {
        {"1", "1001", 1, "", "", 1},  {"1", "999", 1, "", "", 1},
        {"1", "", 0, "", "", 0},      {"5", "", 0, "1111", "", 0},
        {"", "", 0, "", "a1b2c4", 0}, {"", "", 0, "", "A1B2C4", 0},
        {"", "", 0, "", "d4e5f6", 0}, {"", "", 0, "", "00000000D4E5F6", 0},
        {"4", "", 0, "", "", 0},      {"9", "1009", 1, "", "", 1},
        {"", "", 0, "9999", "", 0},   {"", "", 0, "", "", 0},
    };
    CallersAliasesList decoded;
    decoded.LoadWindow(0, CallersAliasesList::kLimit);
    CallersAliasesList list;
    for (const Fields& f : probes) {
        SCOPED_TRACE(std::string(f.k) + "|" + f.v + "|" + f.uc + "|" + f.akc);
        std::unique_ptr<CallerAlias> probe(AliasOf(f));
        const bool expected = decoded.Find(probe.get()) != nullptr;
        EXPECT_EQ(list.Holds(probe.get()), expected);
        EXPECT_TRUE(list.items.empty());
    }
    std::unique_ptr<CallerAlias> held(AliasOf({"", "", 0, "", "a1b2c4", 0}));
    std::unique_ptr<CallerAlias> missing(AliasOf({"", "", 0, "", "d4e5f6", 0}));
    EXPECT_TRUE(list.Holds(held.get()));
    EXPECT_FALSE(list.Holds(missing.get()));
}

// A replace (the records of one kind dropped and a batch added in one store) made on the body
// gives the file, the answer and the lines of the same replace on the decoded records.
TEST(CallersAliasesReplaceTest, OnTheBodyAsOnTheDecodedRecords) {
    enum class Replace { kKeys, kCodes, kAliases };
    struct ReplaceCase {
        const char* name;
        Replace kind;
        std::vector<Fields> batch;
        // Records on file afterwards.
        int left;
    };
    const ReplaceCase cases[] = {
        // The public key goes; one new key is an apartment's card and is refused.
        {"Keys",
         Replace::kKeys,
         {{"", "", 0, "", "A1B2C3", 1}, {"", "", 0, "", "a1b2c4", 1}, {"", "", 0, "", "112233", 2}},
         kRecords + 1},
        // The public codes go; one new code is an apartment's.
        {"Codes",
         Replace::kCodes,
         {{"", "", 0, "5555", "", 1}, {"", "", 0, "1111", "", 1}, {"", "", 0, "8888", "", 1}},
         kRecords},
        // Every record with a key goes; the public code is kept and refuses its copy.
        {"Aliases",
         Replace::kAliases,
         {{"1", "1001", 1, "", "", 1}, {"", "", 0, "7777", "", 1}, {"7", "", 0, "", "a1b2c4", 1}},
         5},
    };
    ScratchRoot root;
    LogCapture log;
    const std::string path = root.Make("/storage0/CallersAliasesV1.dat");
    struct Outcome {
        bool grew = false;
        Bytes file;
        std::vector<std::string> lines;
        int left = -1;
    };
    for (const ReplaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = [&](bool onBody) {
            WriteDirectory(path);
            Outcome out;
            CallersAliasesList list;
            CallersAliasesList batch(false);
            std::vector<std::unique_ptr<CallerAlias>> records;
            for (const Fields& f : c.batch) {
                records.emplace_back(AliasOf(f));
                batch.items.push_back(records.back().get());
            }
            EXPECT_EQ(list.BeginEdit(), true);
            if (!onBody) {
                list.LoadWindow(0, CallersAliasesList::kLimit);
            }
            log.Clear();
            switch (c.kind) {
                case Replace::kKeys:
                    list.ClearForKeysReplace();
                    break;
                case Replace::kCodes:
                    list.ClearForCodesReplace();
                    break;
                case Replace::kAliases:
                    list.ClearForAliasesReplace();
                    break;
            }
            if (onBody) {
                EXPECT_TRUE(list.items.empty());
                EXPECT_EQ(list.AppendRange(&batch, nullptr, nullptr, 2, "admin", &out.grew),
                          CallersAliasesList::AppendResult::kStored);
            } else {
                const size_t before = list.items.size();
                list.AddRange(&batch, nullptr, nullptr, 2, "admin", false);
                EXPECT_TRUE(list.Store());
                out.grew = list.items.size() > before;
                list.LogAddedRecords(before, 2, "admin");
            }
            // The records the batch did not keep were deleted by it; those kept are the list's.
            for (auto& record : records) {
                record.release();
            }
            out.lines = log.Lines();
            out.file = ReadBytes(path);
            CallersAliasesList stored;
            stored.LoadWindow(0, 0);
            out.left = stored.total;
            return out;
        };
        const Outcome decoded = run(false);
        const Outcome body = run(true);
        EXPECT_EQ(body.left, c.left);
        EXPECT_EQ(body.grew, decoded.grew);
        EXPECT_EQ(body.lines, decoded.lines);
        EXPECT_EQ(body.file, decoded.file);
        EXPECT_EQ(body.left, decoded.left);
    }
}
