// The apartment-range model: validation, the duplicate test, the calling number, its stored record
// in both layouts and the steps between them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/ApartmentsRange.h"
#include "storage/ApartmentsRangeLayouts.h"
#include "storage/ApartmentsRangeModels.h"
#include "tests/storage/ApartmentsRangeFixtures.h"
#include "tests/support/LogCapture.h"

namespace {

using range_fixture::Bytes;
using range_fixture::Record;

// Follows an apartment range from its field rules through duplicate matching and number building
// to its stored bytes and the conversion between layouts 1 and 0xA0221028. Most tests are tables
// of cases, run in a loop with a fresh LogCapture where lines matter, so that each case is held to
// its own log output. Expected records come from the Record fixture, which one test ties to
// literal bytes. The binary tests share one size rule: the first byte, L, counts the bytes after
// it, so a record takes L + 1 bytes.
TEST(ApartmentsRangeTest, ValidationRulesInOrderWithTheirLines) {
    struct Case {
        const char* name;
        ApartmentsRange range;
        const char* line;  // null: refused without a line, "" accepted
    };
    // Some rows break several rules to fix the order of the checks. "house empty" also has an
    // empty call and call type 5, yet only the house line may appear; "end below start" has the
    // same two faults and must stay silent, so the bounds are tested before the calling number.
    Case cases[] = {
        {"accepted", {"1234", "A", 1, 10, "XXXXYYYY", 1, 0}, ""},
        {"ct 64", {"1", "", 5, 5, "YYYY", 0, 64}, ""},
        {"ct 100", {"1", "", 5, 5, "YYYY", 0, 100}, ""},
        {"house too long",
         {"12345", "A", 1, 10, "XXXXYYYY", 1, 0},
         "[E] ApartmentsRange::Validate, 'House' length is longer than template 'XXXX'"},
        {"house empty",
         {"", "A", 1, 10, "", 1, 5},
         "[E] ApartmentsRange::Validate, 'House' requried"},
        {"end below start", {"1", "A", 10, 9, "", 1, 5}, nullptr},
        {"call empty",
         {"1", "A", 1, 10, "", 1, 0},
         "[E] ApartmentsRange::Validate, 'CallingNumber' requried"},
        {"call without YYYY",
         {"1", "A", 1, 10, "XXXX", 1, 0},
         "[E] ApartmentsRange::Validate, 'CallingNumber' must contain YYYY"},
        {"ct 5",
         {"1", "A", 1, 10, "XXXXYYYY", 1, 5},
         "[E] ApartmentsRange::Validate, 'CallsTypes' error"},
        // Longer than their fields: cut, they would call or name something else.
        {"call of 65 bytes",
         {"1", "A", 1, 10, ("YYYY@" + std::string(60, 'h')).c_str(), 1, 0},
         "[E] ApartmentsRange::Validate, 'CallingNumber' is longer than its field"},
        {"address of 129 bytes",
         {"1", std::string(129, 'a').c_str(), 1, 10, "XXXXYYYY", 1, 0},
         "[E] ApartmentsRange::Validate, 'Address' is longer than its field"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // An empty line means accepted and null means refused silently; both expect an empty log,
        // so the return value is what tells them apart.
        bool accepted = c.line != nullptr && c.line[0] == '\0';
        EXPECT_EQ(c.range.Validate(), accepted);
        if (c.line == nullptr || accepted) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
        }
    }
}

// Tabs, line breaks and spaces go from the ends only; the blank inside "XXXX YYYY" stays.
TEST(ApartmentsRangeTest, TrimDropsBlanksAtBothEndsOfTheTexts) {
    ApartmentsRange range(" \t1\r\n", "  Main street 5 ", 1, 2, "\nXXXX YYYY\t", 0, 0);
    range.Trim();
    EXPECT_STREQ(range.House(), "1");
    EXPECT_STREQ(range.Adr(), "Main street 5");
    EXPECT_STREQ(range.Call(), "XXXX YYYY");
}

TEST(ApartmentsRangeTest, DuplicateTestTakesTouchingAndNestedRanges) {
    ApartmentsRange held("1", "A", 1, 10, "XXXXYYYY", 1, 0);
    struct Case {
        ApartmentsRange probe;
        bool equal;
    };
    // Sharing apartments is not enough to be equal: 5..20 overlaps 1..10 but crosses its end, so
    // it passes as a different range, while 10..20 meets it exactly at 10 and counts as a
    // duplicate. In the last row the probe has no template, so 50..60 matches although the numbers
    // are far apart.
    Case cases[] = {
        {{"1", "A", 5, 20, "XXXXYYYY", 1, 0}, false},   // partial overlap
        {{"1", "A", 10, 20, "XXXXYYYY", 1, 0}, true},   // touches the end
        {{"1", "A", 0, 1, "XXXXYYYY", 1, 0}, true},     // touches the start
        {{"1", "A", 3, 4, "XXXXYYYY", 1, 0}, true},     // inside
        {{"1", "A", 0, 20, "XXXXYYYY", 1, 0}, true},    // around
        {{"1", "A", 1, 5, "XXXXYYYY", 1, 0}, true},     // same start
        {{"1", "A", 11, 20, "XXXXYYYY", 1, 0}, false},  // next to it
        {{"1", "B", 1, 10, "XXXXYYYY", 1, 0}, false},   // other address
        {{"2", "A", 1, 10, "XXXXYYYY", 1, 0}, false},   // other house
        {{"1", "A", 50, 60, "", 0, 0}, true},           // no template: house and address
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.probe.Start());
        EXPECT_EQ(held.Equals(&c.probe), c.equal) << c.probe.End();
    }
    EXPECT_FALSE(held.Equals(nullptr));
    ApartmentsRangeV1 other;
    EXPECT_FALSE(held.Equals(&other));
}

TEST(ApartmentsRangeTest, CallingNumberFromTheTemplate) {
    struct Case {
        const char* house;
        const char* call;
        uint32_t apartment;
        size_t size;
        const char* number;  // null: refused
    };
    // XXXX becomes the house padded with zeros to four digits, and YYYY the apartment without
    // padding: house 7 and apartment 15 turn "XXXXYYYY" into "000715". Only the first YYYY is
    // replaced. With size 7 the template is cut to "XXXXYY", which has no YYYY left, so the call
    // is refused; with size 6 "8YYYY" still fits, and the result "8123456789" is cut to "81234".
    const Case cases[] = {
        {"7", "XXXXYYYY", 15, 32, "000715"},
        {"7", "8YYYY", 15, 32, "815"},
        {"1", "99YYYY", 3, 32, "993"},
        {"1234", "*XXXX#YYYY*", 4000000000u, 32, "*1234#4000000000*"},
        {"7", "YYYYXXXXYYYY", 15, 32, "150007YYYY"},
        {"7", "XXXX", 15, 32, nullptr},
        // Cut at the destination: the template first, then the number.
        {"7", "XXXXYYYY", 15, 7, nullptr},
        {"7", "8YYYY", 123456789, 6, "81234"},
        {"7", "8YYYY", 15, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " size " + std::to_string(c.size));
        ApartmentsRange range(c.house, "", 0, 0, c.call, 0, 0);
        char buffer[40];
        // The buffer is larger than any size passed in, and its '#' filling exposes a write beyond
        // c.size in the loop below.
        memset(buffer, '#', sizeof buffer);
        LogCapture log;
        EXPECT_EQ(range.BuildResultCallingNumber(c.apartment, buffer, c.size), c.number != nullptr);
        if (c.number != nullptr) {
            EXPECT_STREQ(buffer, c.number);
        } else {
            EXPECT_TRUE(
                log.Contains("[E] ApartmentsRange::BuildResultCallingNumber, 'CallingNumber' must "
                             "contain YYYY"));
        }
        for (size_t i = c.size; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], '#') << "written at " << i;
        }
    }
    // The template is valid here, so the refusals come from the destination alone: a null buffer,
    // then a size of 0, which leaves no room even for the terminator.
    ApartmentsRange range("7", "", 0, 0, "YYYY", 0, 0);
    EXPECT_FALSE(range.BuildResultCallingNumber(1, nullptr, 10));
    char one = '#';
    EXPECT_FALSE(range.BuildResultCallingNumber(1, &one, 0));
    EXPECT_EQ(one, '#');
}

TEST(ApartmentsRangeTest, StoredRecordIsTheTableLayout) {
    ApartmentsRange range("1", "A", 1, 10, "XXXXYYYY", 1, 0);
    // 0x17 is 23, the bytes that follow. Each text has a length byte in front, the two apartment
    // numbers take four bytes each, low byte first, and the last two bytes are os and ct.
    const Bytes expected = {0x17, 0x01, 0x31, 0x01, 0x41, 0x01, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00,
                            0x00, 0x08, 0x58, 0x58, 0x58, 0x58, 0x59, 0x59, 0x59, 0x59, 0x01, 0x00};
    Bytes buffer(kApartmentsRangeRecordBytes, 0xEE);
    ASSERT_EQ(range.ToBinary(buffer.data()), 24);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 24), expected);
    // Ties the fixture to the literal bytes, since other tests take their expected records from
    // it.
    EXPECT_EQ(Record("1", "A", 1, 10, "XXXXYYYY", 1, true), expected);

    ApartmentsRange read;
    EXPECT_EQ(read.FromBinary(expected.data()), 24);
    EXPECT_TRUE(read.Equals(&range));
    EXPECT_EQ(read.fields.os->value, 1);

    // Largest texts: L would be 8 + 128 + 64 + 13 = 213.
    ApartmentsRange full(std::string(8, 'h').c_str(), std::string(128, 'a').c_str(), 1, 2,
                         std::string(64, 'c').c_str(), 0, 0);
    // Filling the buffer again makes it visible that the refused record leaves its first byte
    // untouched.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(full.ToBinary(buffer.data()), 0);
    EXPECT_EQ(buffer[0], 0xEE);
    // The largest valid range (house of 4) fits.
    ApartmentsRange largest("1234", std::string(128, 'a').c_str(), 1, 2,
                            (std::string(60, '9') + "YYYY").c_str(), 0, 100);
    // L is 4 + 128 + 64 + 13 = 209, and the length byte makes 210.
    EXPECT_EQ(largest.ToBinary(buffer.data()), 210);
    EXPECT_EQ(read.FromBinary(buffer.data()), 210);
    EXPECT_STREQ(read.Adr(), std::string(128, 'a').c_str());
}

TEST(ApartmentsRangeTest, DamagedRecordsAreRefusedWithTheirLines) {
    Bytes good = Record("1", "A", 1, 10, "XXXXYYYY", 1, true);
    Bytes tooBig = good;
    // One above the largest L accepted, 212.
    tooBig[0] = 213;
    Bytes longHouse = Record("123456789", "A", 1, 10, "XXXXYYYY", 1, true);
    Bytes extra = good;
    extra.push_back(0);
    // L grows along with the added byte, so the record is consistent in length but its fields end
    // one byte early.
    extra[0] += 1;
    Bytes short1 = good;
    // House and address take bytes 1 to 4 and the start 5 to 8, so a record ending at byte 10 cuts
    // the end number in half.
    short1[0] = 10;  // ends inside the apartment numbers
    // The layout is intact and only the call type is wrong, which shows that FromBinary validates
    // what it has read.
    Bytes badCt = Record("1", "A", 1, 10, "XXXXYYYY", 1, true, 5);
    struct Case {
        const char* name;
        Bytes record;
        const char* line;  // null: no line
    };
    const Case cases[] = {
        {"length byte over 212", tooBig, "[E] ApartmentsRange::FromBinary, size is too big"},
        {"house over 8", longHouse, nullptr},
        {"a byte left over", extra, "[E] ApartmentsRange::FromBinary, size wrong"},
        {"fields past the record", short1, "[E] ApartmentsRange::FromBinary, size wrong"},
        {"not valid", badCt, "[E] ApartmentsRange::Validate, 'CallsTypes' error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes padded = c.record;
        // Zeros after the record give a reader that follows a wrong length further bytes to read
        // within the vector.
        padded.resize(kApartmentsRangeRecordBytes + 16, 0);
        LogCapture log;
        ApartmentsRange range;
        EXPECT_EQ(range.FromBinary(padded.data()), 0);
        if (c.line == nullptr) {
            EXPECT_TRUE(log.Lines().empty());
        } else {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
        }
    }
}

TEST(ApartmentsRangeTest, LayoutStepsAddAndDropTheCallType) {
    Bytes v1 = Record("7", "Main 5", 1, 99, "8YYYY", 3, false);
    // Same fields plus a call type of 0, the value the upgrade step has to supply; L goes from 24
    // to 25.
    Bytes current = Record("7", "Main 5", 1, 99, "8YYYY", 3, true, 0);
    ASSERT_EQ(ApartmentsRangeMigrations.count, 3u);
    const VarDataMigrationEntry* entries = ApartmentsRangeMigrations.Var();
    EXPECT_EQ(entries[1].version, 1u);
    EXPECT_EQ(entries[2].version, 0xA0221028u);

    Bytes up(entries[2].maxItemSize());
    ASSERT_EQ(entries[2].upgrade(up.data(), v1.data()), 1);
    // Records vary in length while the buffer has the layout's maximum size, so only the record's
    // own bytes are compared.
    EXPECT_EQ(Bytes(up.begin(), up.begin() + current.size()), current);
    // A call type other than 0 shows that the downgrade drops the byte whatever it holds; layout 1
    // has no place for it, so the value is lost.
    Bytes withCt = Record("7", "Main 5", 1, 99, "8YYYY", 3, true, 100);
    Bytes down(entries[1].maxItemSize());
    ASSERT_EQ(entries[2].downgrade(withCt.data(), down.data()), 1);
    EXPECT_EQ(Bytes(down.begin(), down.begin() + v1.size()), v1);

    EXPECT_EQ(entries[1].itemSize(v1.data()), static_cast<int>(v1.size()));
    EXPECT_EQ(entries[2].itemSize(current.data()), static_cast<int>(current.size()));

    Bytes initial(entries[1].maxItemSize());
    // With no source record the first step builds an empty one: the length byte, three empty
    // texts, two zero numbers and os, 13 bytes in all.
    ASSERT_EQ(entries[1].upgrade(initial.data(), nullptr), 1);
    EXPECT_EQ(Bytes(initial.begin(), initial.begin() + 13), Record("", "", 0, 0, "", 0, false));
    EXPECT_EQ(entries[1].downgrade(nullptr, nullptr), 1);

    // The version models read their own layout without validating.
    std::unique_ptr<JsonObject> model(entries[1].model());
    auto* v1Model = dynamic_cast<VersionedApartmentsRange*>(model.get());
    ASSERT_NE(v1Model, nullptr);
    // An empty house and an end below the start would fail Validate, but the layout 1 model still
    // reads the record and returns its full size.
    Bytes invalid = Record("", "A", 9, 1, "", 0, false);
    EXPECT_EQ(v1Model->FromBinary(invalid.data()), static_cast<int>(invalid.size()));
    // The layout 1 model has no call type field, so code that handles both models must test this
    // pointer before using it.
    EXPECT_EQ(v1Model->fields.ct, nullptr);
}

// The largest layout-1 record (L 211) becomes a 213-byte record: the step writes it within the
// buffer the engine sizes from the table.
TEST(ApartmentsRangeTest, LargestRecordConvertsWithinTheEngineBuffer) {
    // L is 7 + 128 + 64 + 12 = 211, the most layout 1 accepts. The house is longer than Validate
    // allows and the call has no YYYY, so the step has to convert without validating.
    Bytes v1 = Record("1234567", std::string(128, 'a'), 1, 2, std::string(64, 'c'), 0, false);
    ASSERT_EQ(v1[0], 211);
    const VarDataMigrationEntry& current = ApartmentsRangeMigrations.Var()[2];
    Bytes buffer(current.maxItemSize());
    ASSERT_EQ(current.upgrade(buffer.data(), v1.data()), 1);
    // The added call type brings L to 212, exactly the limit of the current layout.
    EXPECT_EQ(buffer[0], 212);
    EXPECT_EQ(current.itemSize(buffer.data()), 213);
    EXPECT_GE(buffer.size(), 213u);
}

TEST(ApartmentsRangeTest, StepAndSizeLinesOfEachLayout) {
    Bytes v1TooBig = Record("1", "A", 1, 2, "YYYY", 0, false);
    // Each layout has its own limit, 211 for layout 1 and 212 for the current one; both oversized
    // records lie one above theirs.
    v1TooBig[0] = 212;
    v1TooBig.resize(300, 0);
    Bytes v1Short = Record("1", "A", 1, 2, "YYYY", 0, false);
    // L drops from 18 to 17 with the bytes unchanged, so the last field ends one byte past the
    // stated length.
    v1Short[0] -= 1;
    Bytes curTooBig = Record("1", "A", 1, 2, "YYYY", 0, true);
    curTooBig[0] = 213;
    curTooBig.resize(300, 0);
    Bytes curLong = Record("1", "A", 1, 2, "YYYY", 0, true);
    curLong.push_back(0);
    curLong[0] += 1;
    const VarDataMigrationEntry* entries = ApartmentsRangeMigrations.Var();
    Bytes out(300);
    struct Case {
        const char* name;
        // The call is deferred so that it runs after the loop has created its LogCapture. The
        // lambdas refer to the records and out above, which must outlive the table.
        std::function<int()> run;
        int result;
        std::vector<std::string> lines;
    };
    // Failure is -1 from itemSize but 0 from a step. A failed step logs two lines, first that of
    // the reader for the source layout, then its own.
    const Case cases[] = {
        {"v1 size, too big",
         [&] { return entries[1].itemSize(v1TooBig.data()); },
         -1,
         {"[E] ApartmentsRange::ReadBinary::Initial migrate, size is too big"}},
        {"v1 size, wrong",
         [&] { return entries[1].itemSize(v1Short.data()); },
         -1,
         {"[E] ApartmentsRange::ReadBinary:: Initial migrate, size wrong"}},
        {"up, read error",
         [&] { return entries[2].upgrade(out.data(), v1Short.data()); },
         0,
         {"[E] ApartmentsRange::ReadBinary:: Initial migrate, size wrong",
          "[E] ApartmentsRange. MigrateUp to vA0221028, read error"}},
        {"current size, too big",
         [&] { return entries[2].itemSize(curTooBig.data()); },
         -1,
         {"[E] ApartmentsRange. vA0221028 migrate, size is too big"}},
        {"down, read error",
         [&] { return entries[2].downgrade(curLong.data(), out.data()); },
         0,
         {"[E] ApartmentsRange. vA0221028 migrate, size wrong",
          "[E] ApartmentsRange. MigrateDown from vA0221028, read error"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(c.run(), c.result);
        EXPECT_EQ(log.Lines(), c.lines);
    }
}

}  // namespace
