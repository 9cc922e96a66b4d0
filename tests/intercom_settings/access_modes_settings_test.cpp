/*
 * Checks four access mode settings models on their own, with no program or broker. JSON text is
 * parsed into a model, the rules are checked, CloneTo copies the values into a raw block, and a
 * second model built from that block must write the same JSON. Other tests compare the default
 * JSON, the limits of the rules and the exact lines LogChanges writes, gathered by a LogCapture.
 * Two of the models share one templated check because they differ only in their log title.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/AutoKeyCollectionSettingsModel.h"
#include "shared/settings/DoorOpenAnyKeySettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/FreePassageSettingsModel.h"
#include "shared/settings/UkdNotifySettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

// Copies four bytes out of the block with memcpy, so the offset needs no alignment and no pointer
// to another type is dereferenced. The caller must keep offset + 4 within the block; offset 16
// reads bytes 16 to 19. The value comes back in the machine's own byte order.
template <typename Block>
uint32_t U32At(const Block& block, size_t offset) {
    uint32_t value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&block) + offset, sizeof(value));
    return value;
}

const char* const kFreePassageDefaultJson =
    "{\"active\":false,\"outputsSet\":1,\"startDate\":1712880000,\"startTime\":0,"
    "\"endDate\":1744416000,\"endTime\":0,\"selectDate\":false,\"selectTime\":false,"
    "\"mon\":true,\"tue\":true,\"wed\":true,\"thu\":true,\"fri\":true,\"sat\":true,\"sun\":true,"
    "\"showMessageText\":false}";

// Each model is made in two ways, by its default constructor and from a null block pointer, and
// both must give the same defaults. The comparison is on text, so the order of the members counts
// as well as their values.
TEST(AccessModeSettings, DefaultsWriteTheSectionJson) {
    const struct {
        const char* name;
        // A factory returning the common base lets one table hold models of different types.
        std::function<std::unique_ptr<JsonObject>()> make;
        const char* json;
    } cases[] = {
        {"ukd notify", [] { return std::make_unique<UkdNotifySettingsModel>(); },
         "{\"active\":false,\"repeats\":3,\"cycles\":3,\"withDial\":false}"},
        {"ukd notify from null", [] { return std::make_unique<UkdNotifySettingsModel>(nullptr); },
         "{\"active\":false,\"repeats\":3,\"cycles\":3,\"withDial\":false}"},
        {"auto key collection", [] { return std::make_unique<AutoKeyCollectionSettingsModel>(); },
         "{\"active\":false,\"outputsSet\":1}"},
        {"auto key collection from null",
         [] { return std::make_unique<AutoKeyCollectionSettingsModel>(nullptr); },
         "{\"active\":false,\"outputsSet\":1}"},
        {"door open any key", [] { return std::make_unique<DoorOpenAnyKeySettingsModel>(); },
         "{\"active\":false,\"outputsSet\":1}"},
        {"door open any key from null",
         [] { return std::make_unique<DoorOpenAnyKeySettingsModel>(nullptr); },
         "{\"active\":false,\"outputsSet\":1}"},
        {"free passage", [] { return std::make_unique<FreePassageSettingsModel>(); },
         kFreePassageDefaultJson},
        {"free passage from null",
         [] { return std::make_unique<FreePassageSettingsModel>(nullptr); },
         kFreePassageDefaultJson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<JsonObject> model = c.make();
        EXPECT_EQ(c.json, JsonText(*model));
    }
}

// Takes both ends of the permitted range, repeats at 100 and cycles at 1, from JSON to the block
// and back.
TEST(UkdNotifySettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    const char* const json = "{\"active\":true,\"repeats\":100,\"cycles\":1,\"withDial\":true}";
    UkdNotifySettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json, -1));
    ASSERT_TRUE(CheckModelRules(model));
    UkdNotifyModeBlock block;
    // The 0xAB fill makes a byte that CloneTo fails to write stand out from the expected 0, 1 or
    // 100.
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    // One byte for each member, in the order of the JSON; repeats, 100, lands in byte 1.
    const uint8_t expected[] = {1, 100, 1, 1};
    EXPECT_EQ(0, std::memcmp(expected, &block, sizeof(expected)));

    UkdNotifySettingsModel reread(&block);
    EXPECT_EQ(json, JsonText(reread));
}

// Both counts must lie in 1 to 100, ends included. Each rejected case breaks one count and leaves
// the other at 3, so the failure can come only from the limit being tested.
TEST(UkdNotifySettingsModel, ValidateLimitsRepeatsAndCycles) {
    const struct {
        int repeats;
        int cycles;
        bool valid;
    } cases[] = {{1, 1, true},    {100, 100, true}, {0, 3, false},
                 {101, 3, false}, {3, 0, false},    {3, 101, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.repeats << "/" << c.cycles);
        UkdNotifySettingsModel model;
        // The table's values run from 0 to 101 and fit an unsigned char, so the cast changes none
        // of them.
        model.repeats->value = static_cast<unsigned char>(c.repeats);
        model.cycles->value = static_cast<unsigned char>(c.cycles);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        // A refused model is reported through the return value alone; the check itself must log
        // nothing.
        EXPECT_TRUE(capture.Lines().empty());
    }
}

// LogChanges is called on the new model and given the old one. Its lines come in alphabetical
// order, cycles before repeats, unlike the JSON, where repeats comes first.
TEST(UkdNotifySettingsModel, ChangeLinesInOrder) {
    UkdNotifySettingsModel old;
    UkdNotifySettingsModel now;
    now.active->value = true;
    now.repeats->value = 7;
    now.cycles->value = 9;
    now.withDial->value = true;
    LogCapture capture;
    now.LogChanges(old);
    const std::vector<std::string> expected = {
        "[I] Ukd notify, field: active, old value:false, new value:true",
        "[I] Ukd notify, field: cycles, old value:3, new value:9",
        "[I] Ukd notify, field: repeats, old value:3, new value:7",
        "[I] Ukd notify, field: withDial, old value:false, new value:true",
    };
    EXPECT_EQ(expected, capture.Lines());

    // The four lines above would still be in the capture without this Clear. A model compared with
    // itself must then add none.
    capture.Clear();
    now.LogChanges(now);
    EXPECT_TRUE(capture.Lines().empty());
}

// The auto key collection and door-open-any-key sections share the block and the rules but
// log under their own titles.
template <typename Model>
void CheckOutputsMode(const char* title) {
    // The trace names the section in a failure, since both tests run these same lines.
    SCOPED_TRACE(title);
    Model model;
    // outputsSet is a bit mask with relay 1 in the lowest bit; 63 sets all six bits and is the
    // highest value accepted.
    ASSERT_TRUE(model.FromJsonString("{\"active\":true,\"outputsSet\":63}", -1));
    EXPECT_TRUE(CheckModelRules(model));
    OutputsModeBlock block;
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));
    // CloneTo writes only the first two bytes. The last two must keep the fill, which shows that
    // it leaves the rest of the block as it found it.
    const uint8_t expected[] = {1, 63, 0xAB, 0xAB};
    EXPECT_EQ(0, std::memcmp(expected, &block, sizeof(expected)));
    Model reread(&block);
    EXPECT_EQ("{\"active\":true,\"outputsSet\":63}", JsonText(reread));

    LogCapture capture;
    // 64 is bit 6, a seventh relay, and is refused, while 0, no relay at all, is valid. The model
    // is left at 0 on purpose: the comparison below uses it as the old value.
    model.outputsSet->value = 64;
    EXPECT_FALSE(CheckModelRules(model));
    model.outputsSet->value = 0;
    EXPECT_TRUE(CheckModelRules(model));
    EXPECT_TRUE(capture.Lines().empty());

    // active is true on both sides, so only outputsSet gives a line. 3 is bits 0 and 1, written as
    // "Relay 1, Relay 2".
    Model now;
    now.active->value = true;
    now.outputsSet->value = 3;
    now.LogChanges(model);
    const std::string prefix = std::string("[I] ") + title;
    const std::vector<std::string> lines = {
        prefix + ", field: outputsSet, old value:No relays are ON, new value:Relay 1, Relay 2",
    };
    EXPECT_EQ(lines, capture.Lines());

    // reread still holds active true and 63 from the block, as the later edits were made to the
    // other model. Now both members differ, and the old mask is spelled out as all six relays.
    capture.Clear();
    now.active->value = false;
    now.LogChanges(reread);
    const std::vector<std::string> both = {
        prefix + ", field: active, old value:true, new value:false",
        prefix +
            ", field: outputsSet, old value:Relay 1, Relay 2, Relay 3, Relay 4, Relay 5, "
            "Relay 6, new value:Relay 1, Relay 2",
    };
    EXPECT_EQ(both, capture.Lines());
}

TEST(OutputsModeSettings, AutoKeyCollection) {
    CheckOutputsMode<AutoKeyCollectionSettingsModel>("Auto key collection");
}

TEST(OutputsModeSettings, DoorOpenAnyKey) {
    CheckOutputsMode<DoorOpenAnyKeySettingsModel>("Door open any key");
}

// Every member away from its default; the times and dates all differ.
const char* const kFreePassageSetJson =
    "{\"active\":true,\"outputsSet\":7,\"startDate\":1712966400,\"startTime\":3600,"
    "\"endDate\":1735603200,\"endTime\":7260,\"selectDate\":true,\"selectTime\":true,"
    "\"mon\":false,\"tue\":true,\"wed\":false,\"thu\":true,\"fri\":false,\"sat\":true,"
    "\"sun\":false,\"showMessageText\":true}";

// Besides the round trip, this pins the byte offsets of the block, which does not keep the JSON's
// order of dates and times.
TEST(FreePassageSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    FreePassageSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(kFreePassageSetJson, -1));
    ASSERT_TRUE(CheckModelRules(model));
    FreePassageBlock block;
    std::memset(&block, 0xAB, sizeof(block));
    ASSERT_TRUE(model.CloneTo(&block));

    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&block);
    EXPECT_EQ(1, bytes[0]);
    EXPECT_EQ(7, bytes[1]);
    // Block order is startDate, endDate, startTime, endTime.
    EXPECT_EQ(1712966400u, U32At(block, 4));
    EXPECT_EQ(1735603200u, U32At(block, 8));
    EXPECT_EQ(3600u, U32At(block, 12));
    EXPECT_EQ(7260u, U32At(block, 16));
    // Bytes 20 to 29, one for each flag. The days alternate from mon 0 to sun 0, so a shift by one
    // day would show.
    const uint8_t flags[] = {1, 1, 0, 1, 0, 1, 0, 1, 0, 1};  // selectDate .. showMessageText
    EXPECT_EQ(0, std::memcmp(flags, bytes + 20, sizeof(flags)));
    // Bytes 2 and 3 lie between outputsSet and startDate, and 30 and 31 follow the last flag.
    // CloneTo must leave them alone.
    for (size_t reserved : {2u, 3u, 30u, 31u}) {
        EXPECT_EQ(0xAB, bytes[reserved]) << reserved;
    }

    FreePassageSettingsModel reread(&block);
    EXPECT_EQ(kFreePassageSetJson, JsonText(reread));
    // Writing the same values over an identical copy must change no byte, the reserved ones
    // included.
    FreePassageBlock copy;
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(reread.CloneTo(&copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

// Three relays are allowed here, so 7 passes and 8 fails. The order of dates and the difference of
// times matter only when selectDate or selectTime is on: the defaults have equal times, 0 and 0,
// and pass because selectTime is off.
TEST(FreePassageSettingsModel, ValidateRules) {
    const struct {
        const char* name;
        std::function<void(FreePassageSettingsModel&)> change;
        bool valid;
    } cases[] = {
        {"defaults", [](FreePassageSettingsModel&) {}, true},
        {"relays 1 to 3", [](FreePassageSettingsModel& m) { m.outputsSet->value = 7; }, true},
        {"relay 4", [](FreePassageSettingsModel& m) { m.outputsSet->value = 8; }, false},
        {"end before start with dates selected",
         [](FreePassageSettingsModel& m) {
             m.selectDate->value = true;
             // One day earlier, 1712793600 against the default start of 1712880000.
             m.endDate->value = m.startDate->value - 86400;
         },
         false},
        {"end before start without dates selected",
         [](FreePassageSettingsModel& m) { m.endDate->value = m.startDate->value - 86400; }, true},
        {"one day",
         [](FreePassageSettingsModel& m) {
             m.selectDate->value = true;
             // Equal dates are accepted, unlike equal times in the next case.
             m.endDate->value = m.startDate->value;
         },
         true},
        {"equal times selected",
         [](FreePassageSettingsModel& m) {
             m.selectTime->value = true;
             m.startTime->value = m.endTime->value = 3600;
         },
         false},
        {"end time before start time selected",
         [](FreePassageSettingsModel& m) {
             m.selectTime->value = true;
             // Start 02:00 and end 01:00 is valid: times need only differ, not rise.
             m.startTime->value = 7200;
             m.endTime->value = 3600;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model for each case keeps one change from reaching the next.
        FreePassageSettingsModel model;
        c.change(model);
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        EXPECT_TRUE(capture.Lines().empty());
    }
}

// Flags come first, then relays, dates and times. tue, thu and sat stay true in both models and so
// give no line.
TEST(FreePassageSettingsModel, ChangeLinesInOrderWithDatesAndTimesAsText) {
    FreePassageSettingsModel old;
    FreePassageSettingsModel now;
    ASSERT_TRUE(now.FromJsonString(kFreePassageSetJson, -1));
    // Masks 3 and 0 cover both the relay list and the text for an empty mask.
    now.outputsSet->value = 3;
    old.outputsSet->value = 0;
    LogCapture capture;
    now.LogChanges(old);
    // Seconds appear as text: 3600 is 01:00, 7260 is 02:01, and 1735603200 is 31.12.2024.
    const std::vector<std::string> expected = {
        "[I] Free passage, field: active, old value:false, new value:true",
        "[I] Free passage, field: selectDate, old value:false, new value:true",
        "[I] Free passage, field: selectTime, old value:false, new value:true",
        "[I] Free passage, field: showMessageText, old value:false, new value:true",
        "[I] Free passage, field: mon, old value:true, new value:false",
        "[I] Free passage, field: wed, old value:true, new value:false",
        "[I] Free passage, field: fri, old value:true, new value:false",
        "[I] Free passage, field: sun, old value:true, new value:false",
        "[I] Free passage, field: outputsSet, old value:No relays are ON, new value:Relay 1, "
        "Relay 2",
        "[I] Free passage, field: startDate, old value:12.04.2024, new value:13.04.2024",
        "[I] Free passage, field: endDate, old value:12.04.2025, new value:31.12.2024",
        "[I] Free passage, field: startTime, old value:00:00, new value:01:00",
        "[I] Free passage, field: endTime, old value:00:00, new value:02:01",
    };
    EXPECT_EQ(expected, capture.Lines());

    capture.Clear();
    now.LogChanges(now);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
