/*
 * Checks the on-screen display section: its default JSON, the way of a parsed text into the record
 * block and back, the shortening of a long name, the range of dateFormat and the change lines. The
 * block starts out filled with a marker byte, which shows that reserved bytes are left alone. The
 * change lines turn numeric choices into names, and the tests include numbers that have none.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "json/JsonText.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/OsdSettingsModel.h"
#include "tests/support/LogCapture.h"

namespace {

TEST(OsdSettingsModel, DefaultsWriteTheSectionJson) {
    const char* const expected =
        "{\"showDateTime\":false,\"showName\":false,\"name\":\"\",\"dateTimePosition\":0,"
        "\"namePosition\":0,\"dateFormat\":0,\"use24hClock\":false,\"weekdays\":false,"
        "\"priorityRow\":0}";
    // Reading from no block must give the same defaults as the plain constructor.
    OsdSettingsModel fromNull(nullptr);
    OsdSettingsModel plain;
    EXPECT_EQ(expected, JsonText(fromNull));
    EXPECT_EQ(expected, JsonText(plain));
    EXPECT_TRUE(CheckModelRules(plain));
}

TEST(OsdSettingsModel, ParsedSetLandsInTheBlockAndRoundTrips) {
    // 128 characters is the longest name the model keeps, so it must arrive whole.
    const std::string name(128, 'N');
    const std::string json = "{\"showDateTime\":true,\"showName\":true,\"name\":\"" + name +
                             "\",\"dateTimePosition\":3,\"namePosition\":2,\"dateFormat\":2,"
                             "\"use24hClock\":true,\"weekdays\":true,\"priorityRow\":1}";
    OsdSettingsModel model;
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    ASSERT_TRUE(CheckModelRules(model));

    OsdBlock block;
    // The marker differs from each value set above, so a field that was skipped cannot pass for a
    // written one.
    std::memset(&block, 0xCD, sizeof(block));
    ASSERT_TRUE(WriteModelBlock(model, &block));
    // EXPECT_EQ takes its arguments by reference, and a reference to an int32_t field that may be
    // unaligned in the block is not allowed. The values are therefore copied to locals first.
    const int32_t dateTimePosition = block.dateTimePosition;
    const int32_t namePosition = block.namePosition;
    const int32_t dateFormat = block.dateFormat;
    const int32_t priorityRow = block.priorityRow;
    EXPECT_EQ(1, block.showDateTime);
    EXPECT_EQ(1, block.showName);
    EXPECT_EQ(name, block.name);
    EXPECT_EQ(3, dateTimePosition);
    EXPECT_EQ(2, namePosition);
    EXPECT_EQ(2, dateFormat);
    EXPECT_EQ(1, block.use24hClock);
    EXPECT_EQ(1, block.weekdays);
    EXPECT_EQ(1, priorityRow);
    // Reserved bytes belong to no setting and must keep what the record held before.
    EXPECT_EQ(0xCD, block.reserved1);
    EXPECT_EQ(0xCD, block.reserved2[0]);
    EXPECT_EQ(0xCD, block.reserved2[1]);

    OsdSettingsModel reread(&block);
    // The input text serves as the expected output too, so it has to list its members in the order
    // the model writes them.
    EXPECT_EQ(json, JsonText(reread));
    OsdBlock copy;
    // The copy brings the reserved bytes along, which the write does not set, so that the whole
    // blocks can be compared.
    std::memcpy(&copy, &block, sizeof(copy));
    ASSERT_TRUE(WriteModelBlock(reread, &copy));
    EXPECT_EQ(0, std::memcmp(&copy, &block, sizeof(copy)));
}

TEST(OsdSettingsModel, OverlongNameIsCutAndDateFormatChecked) {
    OsdSettingsModel model;
    // Of 200 characters the last 72 are dropped. The text is still accepted, and the shortened
    // name passes the rules.
    const std::string json =
        "{\"showDateTime\":false,\"showName\":true,\"name\":\"" + std::string(200, 'x') +
        "\",\"dateTimePosition\":0,\"namePosition\":0,\"dateFormat\":0,\"use24hClock\":false,"
        "\"weekdays\":false,\"priorityRow\":0}";
    ASSERT_TRUE(model.FromJsonString(json.c_str(), -1));
    EXPECT_EQ(std::string(128, 'x'), model.name->value);
    EXPECT_TRUE(CheckModelRules(model));

    // dateFormat is valid from 0 to 2, and the cases take both ends and the number just outside
    // each. A refusal shows in the result alone: no line is logged.
    const struct {
        int dateFormat;
        bool valid;
    } cases[] = {{0, true}, {2, true}, {3, false}, {-1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dateFormat);
        model.dateFormat->value = c.dateFormat;
        LogCapture capture;
        EXPECT_EQ(c.valid, CheckModelRules(model));
        EXPECT_TRUE(capture.Lines().empty());
    }
}

TEST(OsdSettingsModel, ChangeLinesUseTheNameTables) {
    OsdSettingsModel old;
    OsdSettingsModel now;
    old.dateFormat->value = 7;
    now.dateFormat->value = 1;
    now.dateTimePosition->value = 3;
    now.name->SetValue("Entrance A");
    old.namePosition->value = 2;
    now.namePosition->value = 9;
    now.priorityRow->value = 1;
    now.showDateTime->value = true;
    now.showName->value = true;
    now.use24hClock->value = true;
    now.weekdays->value = true;
    LogCapture capture;
    now.LogChanges(old);
    // Lines come in alphabetical order of the field names, not in JSON order. Position 0 is logged
    // as Top left, 2 as Bottom left and 3 as Bottom right.
    const std::vector<std::string> expected = {
        "[I] Osd, field: dateFormat, old value:??, new value:mm.dd.yyyy",
        "[I] Osd, field: dateTimePosition, old value:Top left, new value:Bottom right",
        "[I] Osd, field: name, old value:, new value:Entrance A",
        "[I] Osd, field: namePosition, old value:Bottom left, new value:??",
        "[I] Osd, field: priorityRow, old value:Datetime, new value:Name",
        "[I] Osd, field: showDateTime, old value:false, new value:true",
        "[I] Osd, field: showName, old value:false, new value:true",
        "[I] Osd, field: use24hClock, old value:false, new value:true",
        "[I] Osd, field: weekdays, old value:false, new value:true",
    };
    EXPECT_EQ(expected, capture.Lines());

    capture.Clear();
    // Comparing the model with itself must stay silent, even though its namePosition of 9 has no
    // name.
    now.LogChanges(now);
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
