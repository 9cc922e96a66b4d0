/*
 * Follows the handset line settings from JSON text to the packed device block and on to what a
 * board is told. A model is filled from text, from a block or with defaults, CheckModelRules
 * decides on it, and WriteModelBlock or CloneTo stores it. The block is mostly read back by byte
 * offset, so that the stored layout is tested independently of the struct. The switch type in
 * kkmtype decides how many of the eight hundred-line tables are in use, which affects both the
 * rules and the line table. The last test drives the same steps through the section's apply and
 * render operations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/FieldRead.h"
#include "json/IntArray.h"
#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SettingsSection.h"
#include "shared/settings/UkdLineTables.h"
#include "shared/settings/UkdSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// One line covers a refusal for whatever reason, so the tests tell their cases apart by the trace
// name and not by the log.
const char* const kError = "[E] UkdSettingsModel. some values are wrong";

// A fragment without its braces, which SectionJson adds. The members stand in the order the model
// writes them, as the result is compared as text.
const char* const kDefaultScalars =
    "\"mode\":1,\"analogLineVoltageIdle\":531,\"analogLineVoltageLifted\":1084,"
    "\"analogLineVoltageButtonPressed\":1577,\"digiLineVoltageLifted\":1084,"
    "\"digiLineTimingsStartMs\":220,\"digiLineTimingsStopMs\":220,"
    "\"digiLineTimingsCountPulse0Us\":60,\"digiLineTimingsCountPulse1Us\":100,"
    "\"digiLineTimingsButtonPressPulseMs\":8,\"kkmTimingsStartMs\":300,\"kkmTimingsStopMs\":330,"
    "\"kkmTimingsCountPulse0Us\":250,\"kkmTimingsCountPulse1Us\":250,\"kkmtype\":2,"
    "\"ringVolume\":6,\"ringType\":0";

// The default first hundred, written out: line 0 is 100, line i has its two digits swapped.
const char* const kDefaultHundred1 =
    "100,10,20,30,40,50,60,70,80,90,1,11,21,31,41,51,61,71,81,91,"
    "2,12,22,32,42,52,62,72,82,92,3,13,23,33,43,53,63,73,83,93,"
    "4,14,24,34,44,54,64,74,84,94,5,15,25,35,45,55,65,75,85,95,"
    "6,16,26,36,46,56,66,76,86,96,7,17,27,37,47,57,67,77,87,97,"
    "8,18,28,38,48,58,68,78,88,98,9,19,29,39,49,59,69,79,89,99";

// The default bus addresses, written out in rows of 17.
const char* const kDefaultDigitHandset =
    "1,16,31,46,61,76,91,106,121,136,151,166,181,196,211,226,241,"
    "2,17,32,47,62,77,92,107,122,137,152,167,182,197,212,227,242,"
    "3,18,33,48,63,78,93,108,123,138,153,168,183,198,213,228,243,"
    "4,19,34,49,64,79,94,109,124,139,154,169,184,199,214,229,244,"
    "5,20,35,50,65,80,95,110,125,140,155,170,185,200,215,230,245,"
    "6,21,36,51,66,81,96,111,126,141,156,171,186,201,216,231,246,"
    "7,22,37,52,67,82,97,112,127,142,157,172,187,202,217,232,247,"
    "8,23,38,53,68,83,98,113,128,143,158,173,188,203,218,233,248,"
    "9,24,39,54,69,84,99,114,129,144,159,174,189,204,219,234,249,"
    "10,25,40,55,70,85,100,115,130,145,160,175,190,205,220,235,250,"
    "11,26,41,56,71,86,101,116,131,146,161,176,191,206,221,236,251,"
    "12,27,42,57,72,87,102,117,132,147,162,177,192,207,222,237,252,"
    "13,28,43,58,73,88,103,118,133,148,163,178,193,208,223,238,253,"
    "14,29,44,59,74,89,104,119,134,149,164,179,194,209,224,239,254,"
    "15,30,45,60,75,90,105,120,135,150,165,180,195,210,225,240,255";

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (int value : values) {
        // The comma goes before each number but the first, so an empty list gives an empty string
        // and the caller's brackets become "[]".
        text += (text.empty() ? "" : ",") + std::to_string(value);
    }
    return text;
}

std::vector<int> Split(const char* text) {
    std::vector<int> values;
    // strtol moves end behind the digits and the step after it skips one comma, so the text has to
    // be numbers parted by single commas. The terminator ends the loop, and an empty text gives an
    // empty list.
    for (const char* p = text; *p != '\0';) {
        char* end;
        values.push_back(static_cast<int>(std::strtol(p, &end, 10)));
        p = *end == ',' ? end + 1 : end;
    }
    return values;
}

// The default hundred N: the first hundred moved up by N - 1 hundreds, line 0 being 100 * N.
std::vector<int> DefaultHundred(int n) {
    std::vector<int> values = Split(kDefaultHundred1);
    values[0] = 100 * n;
    for (size_t i = 1; i < values.size(); ++i) {
        // For the third hundred, entry 57 is 75 in the first table and becomes 75 + 200 = 275.
        values[i] += 100 * (n - 1);
    }
    return values;
}

// Builds the text of a whole section in the model's own member order and without spaces, so that
// it can be parsed as input and also compared with the output. Table sizes are not checked, which
// leaves the caller free in what it passes.
std::string SectionJson(const std::string& scalars, const std::vector<std::vector<int>>& hundreds,
                        const std::vector<int>& digitHandset) {
    std::string text = "{" + scalars;
    for (size_t n = 0; n < hundreds.size(); ++n) {
        // The vector counts from 0 but the member names from hundred1.
        text += ",\"hundred" + std::to_string(n + 1) + "\":[" + Join(hundreds[n]) + "]";
    }
    return text + ",\"digitHandset\":[" + Join(digitHandset) + "]}";
}

std::vector<std::vector<int>> DefaultHundreds() {
    std::vector<std::vector<int>> hundreds;
    for (int n = 1; n <= 8; ++n) {
        hundreds.push_back(DefaultHundred(n));
    }
    return hundreds;
}

// Little-endian reads at the documented offsets of the block, not through its struct.
int ByteAt(const UkdDeviceBlock& block, size_t offset) {
    // Access through uint8_t is allowed for an object of another type, and it ignores how the
    // struct names or types its fields.
    return reinterpret_cast<const uint8_t*>(&block)[offset];
}
int U16At(const UkdDeviceBlock& block, size_t offset) {
    // Joining two bytes needs no aligned 16-bit read, which matters as the first number starts at
    // the odd offset 1. The value 531 is stored as 0x13, 0x02 and read as 19 + 2 * 256.
    return ByteAt(block, offset) | ByteAt(block, offset + 1) << 8;
}
// Here n counts from 1 to 8 and entry from 0 to 99. The tables follow 30 bytes of single values,
// 200 bytes each; the last entry of hundred8 is at 30 + 1400 + 198 = 1628.
size_t HundredOffset(int n, int entry) {
    return 30 + 200 * (n - 1) + 2 * entry;
}
// The bus table starts right where hundred8 ends. Its 255 entries of two bytes fill 1630 to 2139,
// and the reserved bytes come next.
size_t DigitHandsetOffset(int entry) {
    return 1630 + 2 * entry;
}

// Returns a reference to the entries inside the model, so an assignment through it changes the
// model itself.
std::vector<int>& Items(JsonIntArrayField* field) {
    return field->value->items;
}

TEST(UkdSettingsModel, DefaultsWriteTheSectionJson) {
    const std::string expected =
        SectionJson(kDefaultScalars, DefaultHundreds(), Split(kDefaultDigitHandset));
    // Guards the helpers: a fault in Split or SectionJson would otherwise distort the expected
    // text unnoticed. Position 0 means that the text starts with this prefix.
    ASSERT_EQ(0u, expected.find(std::string("{") + kDefaultScalars + ",\"hundred1\":[100,10,20,"));
    UkdSettingsModel fromNull(nullptr);
    UkdSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    // Far inside the 8192-byte buffer the section is published from.
    EXPECT_LT(expected.size(), 8192u);
}

TEST(UkdSettingsModel, DefaultModelWritesTheDefaultBlockAndIsValid) {
    UkdSettingsModel model;
    auto block = std::make_unique<UkdDeviceBlock>();
    // Zeros would look like written values, so the block starts out as 0xAB, which the reserved
    // tail must still show at the end.
    std::memset(block.get(), 0xAB, sizeof(*block));
    ASSERT_TRUE(WriteModelBlock(model, block.get()));
    const UkdDeviceBlock& b = *block;
    EXPECT_EQ(1, ByteAt(b, 0));
    // Thirteen 16-bit values lie without gaps at offsets 1, 3 and so on up to 25; the byte for
    // kkmtype follows at 27.
    const int scalars[] = {531, 1084, 1577, 1084, 220, 220, 60, 100, 8, 300, 330, 250, 250};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(scalars[i], U16At(b, 1 + 2 * i)) << "offset " << 1 + 2 * i;
    }
    EXPECT_EQ(2, ByteAt(b, 27));
    EXPECT_EQ(6, ByteAt(b, 28));
    EXPECT_EQ(0, ByteAt(b, 29));
    EXPECT_EQ(100, U16At(b, HundredOffset(1, 0)));
    // Entry 10 of a default hundred holds its lowest number, since the two digits of the index are
    // swapped: 10 gives 01, 11 stays 11 and 12 gives 21.
    EXPECT_EQ(1, U16At(b, HundredOffset(1, 10)));
    EXPECT_EQ(11, U16At(b, HundredOffset(1, 11)));
    EXPECT_EQ(21, U16At(b, HundredOffset(1, 12)));
    EXPECT_EQ(800, U16At(b, HundredOffset(8, 0)));
    EXPECT_EQ(799, U16At(b, HundredOffset(8, 99)));
    EXPECT_EQ(1, U16At(b, DigitHandsetOffset(0)));
    // Neighbours in the bus table differ by 15 within a row of 17, so entry 1 is address 16 and
    // not 2.
    EXPECT_EQ(16, U16At(b, DigitHandsetOffset(1)));
    EXPECT_EQ(255, U16At(b, DigitHandsetOffset(254)));
    // The reserved tail is not the model's to touch.
    for (size_t offset = 2140; offset < 2144; ++offset) {
        EXPECT_EQ(0xAB, ByteAt(b, offset));
    }
    LogCapture capture;
    EXPECT_TRUE(CheckModelRules(model));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(UkdSettingsModel, ParsedSetValidatesAndLandsAtTheBlockOffsets) {
    // A digital line on a one-hundred switch: hundred2 to hundred8 are not in use and may repeat.
    const std::string scalars =
        "\"mode\":2,\"analogLineVoltageIdle\":400,\"analogLineVoltageLifted\":1200,"
        "\"analogLineVoltageButtonPressed\":4000,\"digiLineVoltageLifted\":4095,"
        "\"digiLineTimingsStartMs\":10,\"digiLineTimingsStopMs\":3000,"
        "\"digiLineTimingsCountPulse0Us\":2,\"digiLineTimingsCountPulse1Us\":40000,"
        "\"digiLineTimingsButtonPressPulseMs\":1,\"kkmTimingsStartMs\":3000,"
        "\"kkmTimingsStopMs\":10,\"kkmTimingsCountPulse0Us\":40000,"
        "\"kkmTimingsCountPulse1Us\":2,\"kkmtype\":1,\"ringVolume\":0,\"ringType\":3";
    // Tables of a single repeated number would break the rule against repeats if they were in use;
    // kkmtype 1 takes just hundred1 into account.
    std::vector<std::vector<int>> hundreds(8, std::vector<int>(100, 7));
    for (int i = 0; i < 100; ++i) {
        // The numbers run down from the highest accepted one, 50000, to 49901 without a repeat.
        hundreds[0][i] = 50000 - i;
    }
    std::vector<int> digitHandset;
    for (int i = 0; i < 255; ++i) {
        // The addresses go from 1000 to 1762 and so need both bytes of an entry; a write of the
        // low byte alone would show.
        digitHandset.push_back(1000 + 3 * i);
    }
    const std::string set = SectionJson(scalars, hundreds, digitHandset);

    UkdSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(set.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));
    auto block = std::make_unique<UkdDeviceBlock>();
    std::memset(block.get(), 0xAB, sizeof(*block));
    ASSERT_TRUE(WriteModelBlock(model, block.get()));
    const UkdDeviceBlock& b = *block;
    EXPECT_EQ(2, ByteAt(b, 0));
    // Many of these sit on a limit, such as 4095 for a voltage, 10 and 3000 for a time in
    // milliseconds, 2 and 40000 for a pulse. 40000 also needs an unsigned 16-bit read.
    const int values[] = {400, 1200, 4000, 4095, 10, 3000, 2, 40000, 1, 3000, 10, 40000, 2};
    for (size_t i = 0; i < 13; ++i) {
        EXPECT_EQ(values[i], U16At(b, 1 + 2 * i)) << "offset " << 1 + 2 * i;
    }
    EXPECT_EQ(1, ByteAt(b, 27));
    EXPECT_EQ(0, ByteAt(b, 28));
    EXPECT_EQ(3, ByteAt(b, 29));
    EXPECT_EQ(50000, U16At(b, HundredOffset(1, 0)));
    EXPECT_EQ(49901, U16At(b, HundredOffset(1, 99)));
    EXPECT_EQ(7, U16At(b, HundredOffset(2, 0)));
    EXPECT_EQ(7, U16At(b, HundredOffset(8, 99)));
    EXPECT_EQ(1000, U16At(b, DigitHandsetOffset(0)));
    EXPECT_EQ(1762, U16At(b, DigitHandsetOffset(254)));
    for (size_t offset = 2140; offset < 2144; ++offset) {
        EXPECT_EQ(0xAB, ByteAt(b, offset));
    }

    // Block -> model gives the same JSON back.
    UkdSettingsModel reread(&b);
    // The text includes hundred2 to hundred8, so tables that are not in use are stored and read
    // back as well.
    EXPECT_EQ(set, JsonText(reread));
    EXPECT_TRUE(reread.Equals(&model));
}

TEST(UkdSettingsModel, BlockRoundTripIsLossless) {
    auto block = std::make_unique<UkdDeviceBlock>();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(block.get());
    // A fixed start value gives the same bytes in each run, so a failure can be repeated.
    uint32_t state = 12345;
    for (size_t i = 0; i < sizeof(*block); ++i) {
        // The unsigned product wraps at 32 bits, which is well defined. The byte is taken from
        // bits 16 to 23 because the lowest bits of such a generator repeat after short periods.
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(state >> 16);
    }
    // Random bytes break many of the rules, yet loading and writing must carry them unchanged:
    // neither step validates or corrects.
    UkdSettingsModel model(block.get());
    auto copy = std::make_unique<UkdDeviceBlock>();
    std::memset(copy.get(), 0, sizeof(*copy));
    ASSERT_TRUE(WriteModelBlock(model, copy.get()));
    // The comparison stops at 2140, where the reserved tail begins. The model does not carry those
    // bytes, so the copy keeps its zeros there.
    EXPECT_EQ(0, std::memcmp(copy.get(), block.get(), 2140));
    for (size_t offset = 2140; offset < 2144; ++offset) {
        EXPECT_EQ(0, ByteAt(*copy, offset));
    }
}

// A number its block field cannot hold is refused, never cut to its low bits; the field is named.
TEST(UkdSettingsModel, CloneToRefusesNumbersTheBlockCannotHold) {
    // Each value exceeds the width of its field. Cut to its low byte, mode 257 would turn into 1,
    // a valid mode, and the mistake would go unnoticed.
    const struct {
        const char* field;
        std::function<void(UkdSettingsModel&)> change;
    } cases[] = {
        {"mode", [](UkdSettingsModel& m) { m.mode->value = 257; }},
        {"analogLineVoltageIdle",
         [](UkdSettingsModel& m) { m.analogLineVoltageIdle->value = 65536 + 7; }},
        {"kkmTimingsCountPulse1Us",
         [](UkdSettingsModel& m) { m.kkmTimingsCountPulse1Us->value = 0xFFFFFFFFu; }},
        {"ringType", [](UkdSettingsModel& m) { m.ringType->value = 0x1FF; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        UkdSettingsModel model;
        c.change(model);
        auto block = std::make_unique<UkdDeviceBlock>();
        FieldRead read;
        // CloneTo is called directly with a FieldRead of its own, as the name of the refused field
        // is read from that object afterwards.
        EXPECT_FALSE(model.CloneTo(block.get(), read));
        EXPECT_EQ(c.field, read.Field());
    }
}

// Table entries past 16 bits keep their low bits in the block; the rules refuse them first.
TEST(UkdSettingsModel, CloneToKeepsTheLowBitsOfWideTableEntries) {
    UkdSettingsModel model;
    Items(model.hundred[2])[5] = -1;
    Items(model.digitHandset)[254] = 70000;
    auto block = std::make_unique<UkdDeviceBlock>();
    ASSERT_TRUE(WriteModelBlock(model, block.get()));
    // -1 becomes 65535 in 16 bits. That lies above the limit of 50000, which is reason enough for
    // CheckModelRules to refuse this model.
    EXPECT_EQ(0xFFFF, U16At(*block, HundredOffset(3, 5)));
    // 70000 leaves 4464 in the entry; unlike the single values above, a wide table entry does not
    // make the write fail.
    EXPECT_EQ(70000 - 65536, U16At(*block, DigitHandsetOffset(254)));
    EXPECT_FALSE(CheckModelRules(model));
}

// One deviation from the default model and whether the rules accept the result. The name goes into
// the trace, since the log line is the same for each refusal.
struct ValidateCase {
    const char* name;
    std::function<void(UkdSettingsModel&)> change;
    bool valid;
};

TEST(UkdSettingsModel, ValidateRules) {
    using M = UkdSettingsModel;
    // The default kkmtype is 2, a switch with three hundreds, so hundred1 to hundred3 are in use
    // unless a case changes it. The analog thresholds must rise strictly from idle over lifted to
    // pressed, 531 < 1084 < 1577 by default; equal neighbours are refused.
    const ValidateCase cases[] = {
        {"defaults", [](M&) {}, true},
        {"mode 0 disabled", [](M& m) { m.mode->value = 0; }, false},
        {"mode 2 digital", [](M& m) { m.mode->value = 2; }, true},
        {"mode 3 mixed", [](M& m) { m.mode->value = 3; }, false},
        {"mode beyond a byte", [](M& m) { m.mode->value = 257; }, false},
        {"kkmtype 7", [](M& m) { m.kkmtype->value = 7; }, true},
        {"kkmtype 8", [](M& m) { m.kkmtype->value = 8; }, false},
        {"idle equal to lifted", [](M& m) { m.analogLineVoltageIdle->value = 1084; }, false},
        {"lifted equal to pressed", [](M& m) { m.analogLineVoltageLifted->value = 1577; }, false},
        {"idle just below lifted", [](M& m) { m.analogLineVoltageIdle->value = 1083; }, true},
        {"digital lifted 0", [](M& m) { m.digiLineVoltageLifted->value = 0; }, false},
        {"digital lifted 4096", [](M& m) { m.digiLineVoltageLifted->value = 4096; }, false},
        // The analog thresholds share the measurement's top, which every apartment's set keeps to.
        {"pressed 4095", [](M& m) { m.analogLineVoltageButtonPressed->value = 4095; }, true},
        {"pressed 4096", [](M& m) { m.analogLineVoltageButtonPressed->value = 4096; }, false},
        {"digital start 9", [](M& m) { m.digiLineTimingsStartMs->value = 9; }, false},
        {"digital stop 3001", [](M& m) { m.digiLineTimingsStopMs->value = 3001; }, false},
        {"digital pulse 0 of 1 us", [](M& m) { m.digiLineTimingsCountPulse0Us->value = 1; }, false},
        {"digital pulse 1 of 40001 us", [](M& m) { m.digiLineTimingsCountPulse1Us->value = 40001; },
         false},
        {"button pulse 0", [](M& m) { m.digiLineTimingsButtonPressPulseMs->value = 0; }, false},
        {"button pulse 3000", [](M& m) { m.digiLineTimingsButtonPressPulseMs->value = 3000; },
         true},
        {"switch start 3001", [](M& m) { m.kkmTimingsStartMs->value = 3001; }, false},
        {"switch stop 9", [](M& m) { m.kkmTimingsStopMs->value = 9; }, false},
        {"switch pulse 0 of 40001 us", [](M& m) { m.kkmTimingsCountPulse0Us->value = 40001; },
         false},
        {"switch pulse 1 of 1 us", [](M& m) { m.kkmTimingsCountPulse1Us->value = 1; }, false},
        {"ring volume 7", [](M& m) { m.ringVolume->value = 7; }, false},
        {"ring type 4", [](M& m) { m.ringType->value = 4; }, false},
        {"one hundred: 99 lines",
         [](M& m) {
             m.kkmtype->value = 1;
             Items(m.hundred[0]).pop_back();
         },
         false},
        {"one hundred: 101 lines",
         [](M& m) {
             m.kkmtype->value = 1;
             // 5000 is in range and not taken, so it is the count of 101 that is refused: a table
             // in use may not be longer, unlike the unused and bus tables further down.
             Items(m.hundred[0]).push_back(5000);
         },
         false},
        {"one hundred: unused hundred2 holds repeats and zeros",
         [](M& m) {
             m.kkmtype->value = 1;
             // Zeros and repeats are no fault in a table the switch does not use, as long as it
             // still has its 100 entries.
             Items(m.hundred[1]).assign(100, 0);
         },
         true},
        {"three hundreds: hundred3 repeats a hundred1 number",
         [](M& m) { Items(m.hundred[2])[40] = 100; }, false},
        {"one hundred: hundred3 repeats a hundred1 number",
         [](M& m) {
             m.kkmtype->value = 1;
             // The same edit is refused in the case before. The two differ in kkmtype alone, which
             // shows that the search for repeats covers just the hundreds in use.
             Items(m.hundred[2])[40] = 100;
         },
         true},
        {"line number 50000", [](M& m) { Items(m.hundred[1])[3] = 50000; }, true},
        {"line number 50001", [](M& m) { Items(m.hundred[1])[3] = 50001; }, false},
        {"line number 0", [](M& m) { Items(m.hundred[0])[99] = 0; }, false},
        // Only the low 16 bits count: 65536 + 301 is line 301, unused until now.
        {"line number taken by its low 16 bits", [](M& m) { Items(m.hundred[0])[0] = 65536 + 301; },
         true},
        {"line number 65536 is 0", [](M& m) { Items(m.hundred[0])[0] = 65536; }, false},
        {"bus address equal to a line number", [](M& m) { Items(m.digitHandset)[0] = 300; }, true},
        {"two equal bus addresses on an analog line",
         [](M& m) { Items(m.digitHandset)[1] = Items(m.digitHandset)[0]; }, false},
        {"bus address 0", [](M& m) { Items(m.digitHandset)[200] = 0; }, false},
        {"bus address 50001", [](M& m) { Items(m.digitHandset)[200] = 50001; }, false},
        // Tables are meant to have all their entries; longer ones are cut when stored.
        {"unused hundred short",
         [](M& m) {
             // Being unused lifts the checks on numbers but not the minimum length of 100.
             m.kkmtype->value = 1;
             Items(m.hundred[7]).resize(99);
         },
         false},
        {"unused hundred empty", [](M& m) { Items(m.hundred[4]).clear(); }, false},
        {"unused hundred long", [](M& m) { Items(m.hundred[4]).resize(150, 9); }, true},
        {"bus table short", [](M& m) { Items(m.digitHandset).pop_back(); }, false},
        {"bus table long", [](M& m) { Items(m.digitHandset).push_back(256); }, true},
        {"bus table long with a repeat in its tail",
         [](M& m) { Items(m.digitHandset).push_back(255); }, false},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        UkdSettingsModel model;
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        std::vector<std::string> expected;
        if (!c.valid) {
            // Exactly one line is expected per refusal, so a rule that logs on its own or a second
            // report of the same fault would fail here.
            expected.push_back(kError);
        }
        EXPECT_EQ(expected, capture.Lines());
    }
}

TEST(UkdSettingsModel, LongTablesAreCutToTheirBlockLength) {
    UkdSettingsModel model;
    // The 50 extra entries repeat one number, which passes because hundred8 is not in use with the
    // default switch.
    Items(model.hundred[7]).resize(150, 4444);
    // The address is a new one because the rules search the whole bus table for repeats, including
    // the tail that does not reach the block.
    Items(model.digitHandset).push_back(256);
    ASSERT_TRUE(CheckModelRules(model));
    auto block = std::make_unique<UkdDeviceBlock>();
    std::memset(block.get(), 0xAB, sizeof(*block));
    ASSERT_TRUE(WriteModelBlock(model, block.get()));
    // An entry 100 of hundred8 would land at offset 1630, on the first bus address. The checks on
    // both sides of that border show that the extra entries are dropped.
    EXPECT_EQ(799, U16At(*block, HundredOffset(8, 99)));
    EXPECT_EQ(1, U16At(*block, DigitHandsetOffset(0)));  // right after hundred8
    EXPECT_EQ(255, U16At(*block, DigitHandsetOffset(254)));
    // The 256th bus address would fall on the reserved bytes, so they must still hold the fill.
    for (size_t offset = 2140; offset < 2144; ++offset) {
        EXPECT_EQ(0xAB, ByteAt(*block, offset));
    }
}

TEST(UkdSettingsModel, ShortTablesNeverReachPastTheirEntries) {
    // CloneTo without Validate (a caller's mistake) still writes a whole block.
    UkdSettingsModel model;
    Items(model.hundred[0]).resize(2);
    Items(model.digitHandset).clear();
    auto block = std::make_unique<UkdDeviceBlock>();
    // With this fill, the zeros found below were written by CloneTo and are not left over from the
    // allocation.
    std::memset(block.get(), 0xAB, sizeof(*block));
    ASSERT_TRUE(WriteModelBlock(model, block.get()));
    // The two entries that remain are stored as they are, and the rest of the table is padded with
    // zeros. The next table still starts at its fixed offset, so hundred2 begins with 200.
    EXPECT_EQ(10, U16At(*block, HundredOffset(1, 1)));
    EXPECT_EQ(0, U16At(*block, HundredOffset(1, 2)));
    EXPECT_EQ(0, U16At(*block, HundredOffset(1, 99)));
    EXPECT_EQ(200, U16At(*block, HundredOffset(2, 0)));
    EXPECT_EQ(0, U16At(*block, DigitHandsetOffset(0)));
    EXPECT_EQ(0, U16At(*block, DigitHandsetOffset(254)));
}

TEST(UkdLineTables, CheckLineNumbers) {
    // Accepted numbers run from 1 to 50000, and a repeat is found even when the equal numbers are
    // not neighbours, as in 3, 2, 1, 2. An empty list passes, so the length of a table has to be
    // checked separately.
    const struct {
        std::vector<uint16_t> numbers;
        bool accepted;
    } cases[] = {
        {{}, true},        {{1, 50000}, true},      {{1, 50001}, false},
        {{0}, false},      {{3, 2, 1, 2}, false},   {{65535}, false},
        {{7, 8, 9}, true}, {{50000, 50000}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.accepted, CheckLineNumbers(c.numbers)) << ::testing::PrintToString(c.numbers);
    }
}

TEST(UkdSettingsModel, LineTableFollowsTheSwitchModel) {
    // The index is the kkmtype and the value the number of lines it gives. The types 0 and 8 get
    // all eight hundreds, and so does the oversized value of the last round.
    const size_t lines[] = {800, 100, 300, 500, 100, 800, 100, 500, 800, 800};
    UkdSettingsModel model;
    for (unsigned int type = 0; type < 10; ++type) {
        // The last round uses 256, which the byte for kkmtype in the block cannot hold, to cover a
        // model that has not been validated.
        model.kkmtype->value = type == 9 ? 0x100u : type;
        const std::vector<uint16_t> table = model.BuildLineTable();
        ASSERT_EQ(lines[type], table.size()) << type;
        // Entries keep their table order and are not sorted: the hundred begins with 100, and
        // number 1 comes at index 10.
        EXPECT_EQ(100, table[0]);
        EXPECT_EQ(1, table[10]);
        EXPECT_EQ(99, table[99]);
        if (table.size() > 100) {
            EXPECT_EQ(200, table[100]);  // hundred2 follows hundred1
        }
        // The last entry of the default hundred N is 100 * N - 1, so a table of 300 lines ends in
        // 299. This shows that the hundreds were joined in order, up to the last one in use.
        EXPECT_EQ(table.size() - 1, static_cast<size_t>(table.back()));
    }
    // Entries keep their low 16 bits, and a table holds what it has.
    model.kkmtype->value = 1;
    Items(model.hundred[0])[1] = 0x10005;
    // The table grows to 101 entries and BuildLineTable keeps them all, whereas the write to a
    // block cuts at 100. The surplus thus stays visible to code that counts the lines.
    Items(model.hundred[0]).push_back(-1);
    const std::vector<uint16_t> table = model.BuildLineTable();
    ASSERT_EQ(101u, table.size());
    EXPECT_EQ(5, table[1]);
    EXPECT_EQ(0xFFFF, table[100]);
}

TEST(UkdSettingsModel, EqualModelsLogNothing) {
    UkdSettingsModel a;
    UkdSettingsModel b;
    LogCapture capture;
    b.LogChanges(a);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(UkdSettingsModel, ChangeLinesInOrder) {
    UkdSettingsModel old;
    UkdSettingsModel now;
    old.kkmtype->value = 9;
    now.mode->value = 2;
    now.ringVolume->value = 3;
    now.ringType->value = 1;
    now.analogLineVoltageButtonPressed->value = 2000;
    now.analogLineVoltageIdle->value = 560;
    now.analogLineVoltageLifted->value = 1100;
    // Voltages are kept as raw readings and logged as converted numbers with two decimals: 284
    // prints as 1.00 and 1084 as 3.82. One raw step is less than the last printed digit, as 1084
    // to 1100 moves the text just from 3.82 to 3.87.
    now.digiLineVoltageLifted->value = 284;
    now.digiLineTimingsButtonPressPulseMs->value = 9;
    now.digiLineTimingsCountPulse0Us->value = 61;
    now.digiLineTimingsCountPulse1Us->value = 101;
    now.digiLineTimingsStartMs->value = 221;
    now.digiLineTimingsStopMs->value = 222;
    now.kkmTimingsCountPulse0Us->value = 251;
    now.kkmTimingsCountPulse1Us->value = 252;
    now.kkmTimingsStartMs->value = 301;
    now.kkmTimingsStopMs->value = 331;
    // A hundred is logged in rows of 10 counted from 1, so index 2 is in row 1.
    Items(now.hundred[0])[2] = 25;
    // Bus addresses are logged in rows of 17, so index 254 = 14 * 17 + 16 is the last entry of row
    // 15.
    Items(now.digitHandset)[254] = 256;
    LogCapture capture;
    now.LogChanges(old);
    // The log begins with kkmtype and mode, goes on with the ring and line values and ends with
    // the tables, which is neither the JSON order nor that of the block. A table row takes two
    // lines, old and new, with a star behind the changed entry in both.
    const std::vector<std::string> expected = {
        "[I] Ukd, field: kkmtype, old value:??, new value:KM100-7.3",
        "[I] Ukd, field: mode, old value:Analog, new value:Digital",
        "[I] Ukd, field: ringVolume, old value:6, new value:3",
        "[I] Ukd, field: ringType, old value:Default, new value:To Eliza",
        "[I] Ukd, field: analogLineVoltageButtonPressed, old value:5.56, new value:7.05",
        "[I] Ukd, field: analogLineVoltageIdle, old value:1.87, new value:1.97",
        "[I] Ukd, field: analogLineVoltageLifted, old value:3.82, new value:3.87",
        "[I] Ukd, field: digiLineVoltageLifted, old value:3.82, new value:1.00",
        "[I] Ukd, field: digiLineTimingsButtonPressPulseMs, old value:8, new value:9",
        "[I] Ukd, field: digiLineTimingsCountPulse0Us, old value:60, new value:61",
        "[I] Ukd, field: digiLineTimingsCountPulse1Us, old value:100, new value:101",
        "[I] Ukd, field: digiLineTimingsStartMs, old value:220, new value:221",
        "[I] Ukd, field: digiLineTimingsStopMs, old value:220, new value:222",
        "[I] Ukd, field: kkmTimingsCountPulse0Us, old value:250, new value:251",
        "[I] Ukd, field: kkmTimingsCountPulse1Us, old value:250, new value:252",
        "[I] Ukd, field: kkmTimingsStartMs, old value:300, new value:301",
        "[I] Ukd, field: kkmTimingsStopMs, old value:330, new value:331",
        "[I] Ukd, field: hundred1, row [1], old value: [ 100 10 20* 30 40 50 60 70 80 90 ]",
        "[I] Ukd, field: hundred1, row [1], new value: [ 100 10 25* 30 40 50 60 70 80 90 ]",
        "[I] Ukd, field: digitHandset, row [15], old value: [ 15 30 45 60 75 90 105 120 135 150 "
        "165 180 195 210 225 240 255* ]",
        "[I] Ukd, field: digitHandset, row [15], new value: [ 15 30 45 60 75 90 105 120 135 150 "
        "165 180 195 210 225 240 256* ]",
    };
    EXPECT_EQ(expected, capture.Lines());
}

TEST(UkdSettingsModel, TableChangesLogOnlyTheirRows) {
    // Lines are expected just for rows with a difference. Index 57 of a hundred is the eighth
    // entry of row 6, so the star follows 275 there.
    const struct {
        const char* name;
        std::function<void(UkdSettingsModel&)> change;
        std::vector<std::string> lines;
    } cases[] = {
        {"one entry of hundred3",
         [](UkdSettingsModel& m) { Items(m.hundred[2])[57] = 9999; },
         {"[I] Ukd, field: hundred3, row [6], old value: [ 205 215 225 235 245 255 265 275* 285 "
          "295 ]",
          "[I] Ukd, field: hundred3, row [6], new value: [ 205 215 225 235 245 255 265 9999* 285 "
          "295 ]"}},
        {"first and last entry of hundred8",
         [](UkdSettingsModel& m) {
             // Indexes 0 and 99 lie in rows 1 and 10; the eight rows between them are equal and
             // must not be logged.
             Items(m.hundred[7])[0] = 1;
             Items(m.hundred[7])[99] = 2;
         },
         {"[I] Ukd, field: hundred8, row [1], old value: [ 800* 710 720 730 740 750 760 770 780 "
          "790 ]",
          "[I] Ukd, field: hundred8, row [1], new value: [ 1* 710 720 730 740 750 760 770 780 790 "
          "]",
          "[I] Ukd, field: hundred8, row [10], old value: [ 709 719 729 739 749 759 769 779 789 "
          "799* ]",
          "[I] Ukd, field: hundred8, row [10], new value: [ 709 719 729 739 749 759 769 779 789 "
          "2* ]"}},
        {"two entries of one bus row",
         [](UkdSettingsModel& m) {
             // Indexes 17 and 18 open the second row of 17. Two changes in one row share a single
             // pair of lines, each with its own star.
             Items(m.digitHandset)[17] = 16;
             Items(m.digitHandset)[18] = 2;
         },
         {"[I] Ukd, field: digitHandset, row [2], old value: [ 2* 17* 32 47 62 77 92 107 122 137 "
          "152 167 182 197 212 227 242 ]",
          "[I] Ukd, field: digitHandset, row [2], new value: [ 16* 2* 32 47 62 77 92 107 122 137 "
          "152 167 182 197 212 227 242 ]"}},
        // The new table's length sets the rows: a last row shorter than the others.
        {"a longer table",
         [](UkdSettingsModel& m) { Items(m.hundred[1]).push_back(5); },
         {"[I] Ukd, field: hundred2, row [11], old value: [ 0* ]",
          "[I] Ukd, field: hundred2, row [11], new value: [ 5* ]"}},
        {"an empty table", [](UkdSettingsModel& m) { Items(m.hundred[1]).clear(); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UkdSettingsModel old;
        UkdSettingsModel now;
        c.change(now);
        LogCapture capture;
        // Rows are counted by the new table. An entry the old one lacks is shown as 0, and a new
        // table without entries gives no rows, so emptying a table logs nothing.
        now.LogChanges(old);
        EXPECT_EQ(c.lines, capture.Lines());
    }
}

TEST(UkdLineTables, BoardRangeFromTheBlock) {
    const struct {
        const char* name;
        int mode;
        int kkmtype;
        // Goes into entry 10 of hundred1, which holds the lowest number of a default hundred.
        int hundred1Line10;
        int firstAddress;
        int first;
        // The end is kept to 16 bits, so it can be lower than the start: 65500 + 799 = 66299
        // becomes 763.
        int last;
    } cases[] = {
        {"analog, three hundreds", 1, 2, 1, 1, 1, 300},
        {"analog, unknown switch", 1, 9, 501, 1, 1, 100},
        {"analog, custom switch", 1, 0, 101, 1, 101, 900},
        {"analog, one hundred", 1, 4, 7, 1, 7, 106},
        {"analog, five hundreds", 1, 7, 1, 1, 1, 500},
        {"analog, wraps at 16 bits", 1, 5, 65500, 1, 65500, (65500 + 799) & 0xFFFF},
        {"digital", 2, 2, 1, 1, 1, 255},
        {"digital from address 300", 2, 0, 1, 300, 300, 554},
        {"mode 0 reads the bus table", 0, 2, 1, 20, 20, 274},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = std::make_unique<UkdDeviceBlock>();
        UkdSettingsModel defaults;
        // A complete default block comes first and single fields are then overwritten in it. This
        // bypasses the model's rules, which would refuse mode 0 and kkmtype 9.
        WriteModelBlock(defaults, block.get());
        block->mode = static_cast<uint8_t>(c.mode);
        block->kkmtype = static_cast<uint8_t>(c.kkmtype);
        block->hundred[0][10] = static_cast<uint16_t>(c.hundred1Line10);
        block->digitHandset[0] = static_cast<uint16_t>(c.firstAddress);
        const UkdLineRange range = UkdLineRangeOf(*block);
        EXPECT_EQ(c.first, range.first);
        EXPECT_EQ(c.last, range.last);
    }
}

// Finds the section by its set topic, so the test does not depend on its place in the table.
// Without a match the result is null, which the caller has to check before using it.
const SettingsSection* UkdSection() {
    for (size_t i = 0; i < kGeneralSettingsSectionCount; ++i) {
        if (kGeneralSettingsSections[i].setTopic == TOPIC_SETTINGS_UKD_SET) {
            return &kGeneralSettingsSections[i];
        }
    }
    return nullptr;
}

TEST(UkdSettingsSection, SetTopicTakesTheSectionIntoTheRecordForTheBoard) {
    const SettingsSection* section = UkdSection();
    ASSERT_NE(nullptr, section);
    EXPECT_EQ(TOPIC_SETTINGS_UKD_GET, section->getTopic);
    EXPECT_NE(0u, section->flags & kSectionBoard);

    auto record = std::make_unique<MainSettingsRecord>();
    std::memset(record.get(), 0, sizeof(*record));
    std::string scalars = kDefaultScalars;
    // The 8 is the length of the text being replaced, quotes and colon included. Mode 2 differs
    // from the default and from the cleared record, so its arrival can be seen.
    scalars.replace(scalars.find("\"mode\":1"), 8, "\"mode\":2");
    const std::string settings =
        SectionJson(scalars, DefaultHundreds(), Split(kDefaultDigitHandset));
    const std::string set =
        "{\"username\":\"installer\",\"interface\":1,\"settings\":" + settings + "}";
    SettingsOrigin origin;
    FieldRead read(FieldRead::kStrict);
    // One call parses the envelope, checks the settings and stores them in the part of the record
    // that belongs to this section.
    ASSERT_TRUE(
        section->ops->apply(set.c_str(), static_cast<int>(set.size()), *record, origin, read));
    EXPECT_EQ(2, record->ukd_device.mode);
    EXPECT_EQ(255, record->ukd_device.digitHandset[254]);

    // A refused set logs the section's line and leaves the block as it was.
    auto before = std::make_unique<MainSettingsRecord>(*record);
    std::string refused = set;
    // A single value is out of range in a set that is valid otherwise; the replaced text is 14
    // characters long.
    refused.replace(refused.find("\"ringVolume\":6"), 14, "\"ringVolume\":7");
    LogCapture capture;
    // The second call gets a FieldRead of its own, so nothing noted during the first one can
    // influence it.
    FieldRead refusedRead(FieldRead::kStrict);
    EXPECT_FALSE(section->ops->apply(refused.c_str(), static_cast<int>(refused.size()), *record,
                                     origin, refusedRead));
    EXPECT_EQ(std::vector<std::string>{kError}, capture.Lines());
    // The whole record is compared, so neither the valid values of the refused set nor changes to
    // other sections may have been stored.
    EXPECT_EQ(0, std::memcmp(before.get(), record.get(), sizeof(*record)));

    // Published as the whole section, with the change lines against the last publication.
    auto published = std::make_unique<MainSettingsRecord>(*record);
    // The state published last differs in the mode alone, so exactly one change line is due. It is
    // the first argument of render and supplies the old values.
    published->ukd_device.mode = 1;
    capture.Clear();
    std::vector<char> text;
    ASSERT_TRUE(section->ops->render(*published, *record, false, text));
    // The output is the bare settings object, without the user name and interface of the envelope
    // it came in. Building the string from data() relies on the terminator in the buffer.
    EXPECT_EQ(settings, std::string(text.data()));
    EXPECT_EQ(std::vector<std::string>{"[I] Ukd, field: mode, old value:Analog, new value:Digital"},
              capture.Lines());
}

}  // namespace
