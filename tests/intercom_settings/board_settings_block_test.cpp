/*
 * Pins down the byte layout exchanged between the settings record and the board.
 * BuildBoardSettingsBlock packs a record into a fixed-size block, narrowing some fields, and
 * TakeBoardSettingsBlock copies a block back into a record but leaves certain fields alone. The
 * tests fill a record by field name, read the block at literal offsets, then go the other way and
 * compare records. Changing a field's width or place shifts the offsets after it.
 */
#include "shared/settings/BoardSettingsBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Block = std::vector<uint8_t>;

// Reads two bytes, low byte first: 0x34 followed by 0x12 gives 0x1234. The caller must keep at + 1
// inside the block.
uint32_t U16(const Block& b, size_t at) {
    return b[at] | (b[at + 1] << 8);
}

// U16 returns uint32_t, so the upper half is shifted as an unsigned value and may reach bit 31
// without overflow.
uint32_t U32(const Block& b, size_t at) {
    return U16(b, at) | (U16(b, at + 2) << 16);
}

std::unique_ptr<MainSettingsRecord> EmptyRecord() {
    auto record = std::make_unique<MainSettingsRecord>();
    // Clears any padding along with the fields, which matters where whole records are compared
    // with memcmp.
    memset(record.get(), 0, sizeof *record);
    return record;
}

// A record with a distinct value in every field the block carries, set through the record's
// field names, so that the block's offsets are checked against the record's own layout.
std::unique_ptr<MainSettingsRecord> FilledRecord() {
    auto r = EmptyRecord();
    // Several values are deliberately wider than their place in the block, so that the cut shows:
    // this one arrives as 0x34, and ringingDurationMaxSecs 0x00012345 arrives as 0x2345.
    r->common.enteredNumberTimeoutSecs = 0x1234;
    r->common.backlightPeriodSecs = 0x0155;
    r->common.lightSensorModeEnable = 1;
    r->common.backlightDayBrightness = 80;
    r->common.backlightNightBrightness = 20;
    r->common.backlightIncreaseBrightness = 3;
    r->common.ringingDurationMaxSecs = 0x00012345;
    r->common.callDurationMaxSecs = 0x0678;
    r->common.sosButtonEnable = 1;
    r->common.conciergeButtonEnable = 1;
    r->common.buzzerEnabled = 1;
    r->common.accelerometerSensitivity = 0x0207;
    r->common.outputsSet = 5;
    strcpy(r->device_io.out0, "out0 script");
    strcpy(r->device_io.display, "display script");
    r->wiegand_reader.typeWiegand = 26;
    r->wiegand_reader.muteNotifications = 1;
    r->wiegand_reader.reverseDataOrder = 1;  // not carried
    r->wiegand_reader.enableSupply = 1;
    r->wiegand_reader.ledMode = 2;
    r->display.welcomeDisplay = 1;
    strcpy(r->display.displayMessage, "Welcome");
    r->display.language = 0x0102;
    strcpy(r->display.adminPassword, "2468");
    r->display.changeLineTimeout = 0x11223344;
    r->display.changeSymbolTimeout = 250;
    r->ble_settings.enable = 1;
    r->ble_settings.button_enable = 1;
    r->ble_settings.app_enable = 1;
    r->ble_settings.distance.enable = 1;
    r->ble_settings.distance.triggered_rssi = -48;
    r->ble_settings.translate_only_uid = 1;
    r->ble_settings.reverse_data_order_uid = 1;
    r->nfc_reader.periodReadingMs = 0x00010200;
    r->nfc_reader.disablesl3 = 1;
    r->free_passage_mode.outputsSet = 6;
    r->free_passage_mode.showMessageText = 1;
    r->ukd_device.mode = 1;
    r->ukd_device.analogLineVoltageIdle = 531;
    r->ukd_device.kkmTimingsCountPulse1Us = 0xBEEF;
    r->ukd_device.kkmtype = 2;
    r->ukd_device.ringVolume = 7;
    r->ukd_device.ringType = 2;
    r->ukd_device.hundred[0][10] = 1;
    return r;
}

Block Build(const MainSettingsRecord& record) {
    // The 0xEE fill exposes bytes that are never written. The first four, for instance, must read
    // 0, so the build has to clear them itself.
    Block block(kBoardSettingsBlockSize, 0xEE);
    BuildBoardSettingsBlock(record, block.data());
    return block;
}

TEST(BoardSettingsBlock, CarriesEachFieldAtItsOffset) {
    const Block b = Build(*FilledRecord());
    EXPECT_EQ(U32(b, 0), 0u);  // the sender's stamp goes here
    EXPECT_EQ(b[4], 0x34);     // low byte only
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[5])), "out0 script");
    // Five scripts of 1536 bytes each start at offset 5. The fifth starts at 5 + 4 * 1536 = 6149
    // and ends just before 7685, where the Wiegand fields begin.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[5 + 4 * 1536])), "display script");
    EXPECT_EQ(b[7685], 26);
    EXPECT_EQ(b[7686], 1);
    EXPECT_EQ(b[7687], 1);
    EXPECT_EQ(b[7688], 2);
    EXPECT_EQ(U16(b, 7689), 0x2345u);
    EXPECT_EQ(U16(b, 7691), 0x0678u);
    EXPECT_EQ(b[7693], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[7694])), "Welcome");
    EXPECT_EQ(b[7895], 0x02);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[7896])), "2468");
    EXPECT_EQ(U32(b, 7913), 0x11223344u);
    EXPECT_EQ(U32(b, 7917), 250u);
    // The BLE flags lie on both sides of the four-byte level at 7925: four before it and two after
    // it.
    for (size_t at : {7921, 7922, 7923, 7924, 7929, 7930}) {
        EXPECT_EQ(b[at], 1) << at;
    }
    // The level is widened with its sign: -48 becomes 0xFFFFFFD0 in 32 bits.
    EXPECT_EQ(U32(b, 7925), 0xFFFFFFD0u);
    EXPECT_EQ(b[7931], 0x55);
    EXPECT_EQ(b[7932], 1);
    EXPECT_EQ(b[7933], 80);
    EXPECT_EQ(b[7934], 20);
    EXPECT_EQ(b[7935], 3);
    EXPECT_EQ(b[7936], 1);
    EXPECT_EQ(b[7937], 1);
    EXPECT_EQ(b[7938], 1);
    EXPECT_EQ(U16(b, 7939), 0x0200u);
    EXPECT_EQ(b[7941], 1);
    EXPECT_EQ(b[7942], 0x07);
    EXPECT_EQ(b[7943], 5);
    EXPECT_EQ(b[7944], 6);
    EXPECT_EQ(b[7945], 1);
    EXPECT_EQ(b[7946], 1);
    // The block carries a first and a last handset number, not the table. Here the first is 1 and
    // the last 1 + 299 = 300.
    EXPECT_EQ(U16(b, 7947), 1u);
    EXPECT_EQ(U16(b, 7949), 300u);
    EXPECT_EQ(U16(b, 7951), 531u);
    EXPECT_EQ(U16(b, 7975), 0xBEEFu);
    EXPECT_EQ(b[7977], 2);
    EXPECT_EQ(b[7978], 7);
    EXPECT_EQ(b[7979], 2);
}

TEST(BoardSettingsBlock, HandsetLineRange) {
    // The last number is the first plus a span minus one. In mode 1 the type sets the span: 101
    // with type 3 gives 101 + 499 = 600. Type 9 gives 1 to 100 even when the record says 500. The
    // mode 2 cases span 255 numbers, so 65500 + 254 = 65754 wraps to 218.
    struct Case {
        uint8_t mode;
        uint8_t kkmtype;
        uint16_t first;
        uint16_t expectedFirst;
        uint16_t expectedLast;
    } cases[] =
        {
            {1, 2, 1, 1, 300},         {1, 9, 1, 1, 100},     {2, 0, 1, 1, 255},
            {1, 0, 1, 1, 800},         {1, 3, 101, 101, 600}, {1, 9, 500, 1, 100},
            {2, 2, 65500, 65500, 218},  // sums wrap at 16 bits
        };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.mode) << "/" << int(c.kkmtype));
        auto record = EmptyRecord();
        record->ukd_device.mode = c.mode;
        record->ukd_device.kkmtype = c.kkmtype;
        // The start number goes into both places, so a case need not know which of them its mode
        // reads.
        record->ukd_device.hundred[0][10] = c.first;
        record->ukd_device.digitHandset[0] = c.first;
        const Block b = Build(*record);
        EXPECT_EQ(U16(b, 7947), c.expectedFirst);
        EXPECT_EQ(U16(b, 7949), c.expectedLast);
    }
}

TEST(BoardSettingsBlock, TakenBackExceptRingTypeRangeAndConcierge) {
    // The record as the board last confirmed it: values cut to the block's widths.
    auto filled = FilledRecord();
    Block b = Build(*filled);
    // Taking its own block back cuts the record to what the block can hold, such as 0x1234 to
    // 0x34. Without this step the comparison below would fail on the narrowing alone.
    TakeBoardSettingsBlock(b.data(), *filled);
    // A board block differing only in what is not taken back changes nothing.
    Block other = b;
    // Concierge flag, low bytes of the first and last handset numbers, and ring type, in that
    // order.
    other[7937] = 0;
    other[7947] = 0x55;
    other[7949] = 0x66;
    other[7979] = 9;
    auto taken = std::make_unique<MainSettingsRecord>(*filled);
    TakeBoardSettingsBlock(other.data(), *taken);
    // Comparing the whole record also catches a write to a field that no single check names.
    EXPECT_EQ(memcmp(taken.get(), filled.get(), sizeof *taken), 0);

    // Into an empty record: every carried field arrives, the others stay zero.
    auto empty = EmptyRecord();
    TakeBoardSettingsBlock(b.data(), *empty);
    EXPECT_EQ(int(empty->common.enteredNumberTimeoutSecs), 0x34);  // zero-extended low byte
    EXPECT_EQ(int(empty->common.ringingDurationMaxSecs), 0x2345);
    // The block holds 1 here, so a zero in the record shows that the flag was skipped. The same
    // goes for ringType, which is 2 in the block, and for the handset range.
    EXPECT_EQ(int(empty->common.conciergeButtonEnable), 0);
    EXPECT_EQ(int(empty->wiegand_reader.reverseDataOrder), 0);
    EXPECT_STREQ(empty->display.displayMessage, "Welcome");
    EXPECT_STREQ(empty->device_io.display, "display script");
    EXPECT_EQ(int(empty->ble_settings.distance.triggered_rssi), -48);
    EXPECT_EQ(uint32_t(empty->nfc_reader.periodReadingMs), 0x0200u);
    EXPECT_EQ(int(empty->ukd_device.kkmTimingsCountPulse1Us), 0xBEEF);
    EXPECT_EQ(int(empty->ukd_device.ringType), 0);
    EXPECT_EQ(int(empty->ukd_device.hundred[0][10]), 0);

    // Zero-extension also clears the high bytes of a negative value.
    auto negative = FilledRecord();
    // With -1 the high bytes are all ones. If only the low two bytes were replaced, the result
    // would stay negative instead of becoming 0x0678.
    negative->common.callDurationMaxSecs = -1;
    TakeBoardSettingsBlock(b.data(), *negative);
    EXPECT_EQ(int(negative->common.callDurationMaxSecs), 0x0678);
}

TEST(BoardSettingsBlock, BoardTextsWithoutTerminatorAreEnded) {
    // No byte of this block is zero, so any terminator found afterwards was put there by
    // TakeBoardSettingsBlock.
    Block b(kBoardSettingsBlockSize, 'A');
    auto record = EmptyRecord();
    TakeBoardSettingsBlock(b.data(), *record);
    // The last byte of each text's place gives way to the terminator: 201 bytes leave 200
    // characters, and 17 leave 16.
    EXPECT_EQ(strlen(record->display.displayMessage), 200u);
    EXPECT_EQ(strlen(record->display.adminPassword), 16u);
    for (const char* script :
         {record->device_io.out0, record->device_io.out1, record->device_io.out2,
          record->device_io.beeper, record->device_io.display}) {
        // strnlen stops at the size of the slot, so an unterminated script would give 1536 here
        // instead of reading on into the next field.
        EXPECT_EQ(strnlen(script, 1536), 1535u);
    }
}

}  // namespace
