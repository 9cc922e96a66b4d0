#include "shared/settings/BoardSettingsBlock.h"

#include <cstring>

#include "shared/settings/UkdLineTables.h"

namespace {

// One field of the block and where it lives in the record. A narrower block field carries the low
// bytes of the record's (little-endian) field and is zero-extended on the way back.
struct BoardField {
    uint16_t block;
    uint16_t width;
    uint16_t record;
    uint16_t recordWidth;
    bool back;          // taken into the record when the board sends its block
    uint16_t textSize;  // texts: the size of each text in the field, to terminate them
};

constexpr BoardField kFields[] = {
    {4, 1, 9940, 4, true, 0},            // common enteredNumberTimeoutSecs
    {5, 7680, 2260, 7680, true, 1536},   // the five device-io scripts
    {7685, 1, 10832, 1, true, 0},        // wiegand typeWiegand
    {7686, 1, 10833, 1, true, 0},        // wiegand muteNotifications
    {7687, 1, 10835, 1, true, 0},        // wiegand enableSupply
    {7688, 1, 10836, 1, true, 0},        // wiegand ledMode
    {7689, 2, 9952, 4, true, 0},         // common ringingDurationMaxSecs
    {7691, 2, 9956, 4, true, 0},         // common callDurationMaxSecs
    {7693, 1, 15284, 1, true, 0},        // display welcomeDisplay
    {7694, 201, 15285, 201, true, 201},  // display displayMessage
    {7895, 1, 15488, 4, true, 0},        // display language
    {7896, 17, 15492, 17, true, 17},     // display adminPassword
    {7913, 4, 15512, 4, true, 0},        // display changeLineTimeout
    {7917, 4, 15516, 4, true, 0},        // display changeSymbolTimeout
    {7921, 1, 19104, 1, true, 0},        // ble enable
    {7922, 1, 19105, 1, true, 0},        // ble button_enable
    {7923, 1, 19106, 1, true, 0},        // ble app_enable
    {7924, 1, 19107, 1, true, 0},        // ble distance enable
    {7925, 4, 19108, 4, true, 0},        // ble distance triggered_rssi
    {7929, 1, 19115, 1, true, 0},        // ble translate_only_uid
    {7930, 1, 19116, 1, true, 0},        // ble reverse_data_order_uid
    {7931, 1, 9944, 4, true, 0},         // common backlightPeriodSecs
    {7932, 1, 9948, 1, true, 0},         // common lightSensorModeEnable
    {7933, 1, 9949, 1, true, 0},         // common backlightDayBrightness
    {7934, 1, 9950, 1, true, 0},         // common backlightNightBrightness
    {7935, 1, 9951, 1, true, 0},         // common backlightIncreaseBrightness
    {7936, 1, 9960, 1, true, 0},         // common sosButtonEnable
    {7937, 1, 10025, 1, false, 0},       // common conciergeButtonEnable
    {7938, 1, 10090, 1, true, 0},        // common buzzerEnabled
    {7939, 2, 10840, 4, true, 0},        // nfc reader periodReadingMs
    {7941, 1, 10844, 1, true, 0},        // nfc reader disablesl3
    {7942, 1, 10423, 4, true, 0},        // common accelerometerSensitivity
    {7943, 1, 10434, 1, true, 0},        // common outputsSet
    {7944, 1, 17893, 1, true, 0},        // free passage outputsSet
    {7945, 1, 17921, 1, true, 0},        // free passage showMessageText
    {7946, 1, 15736, 1, true, 0},        // handset line mode
    {7951, 26, 15737, 26, true, 0},      // handset line voltages and timings
    {7977, 1, 15763, 1, true, 0},        // handset line kkmtype
    {7978, 1, 15764, 1, true, 0},        // handset line ringVolume
    {7979, 1, 15765, 1, false, 0},       // handset line ringType
};

constexpr size_t kRangeOffset = 7947;

// Ends text[size] (the last byte becomes its terminator) at a character boundary: a character the
// terminator cut into would be left as a lone lead byte, which no reader takes as UTF-8.
void TerminateText(uint8_t* text, size_t size) {
    text[size - 1] = '\0';
    const size_t length = strnlen(reinterpret_cast<const char*>(text), size);
    size_t start = length;
    while (start > 0 && length - start < 3 && (text[start - 1] & 0xC0) == 0x80) {
        --start;
    }
    if (start == 0 || text[start - 1] < 0xC0) {
        return;
    }
    const uint8_t lead = text[start - 1];
    const size_t need = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
    if (length - (start - 1) < need) {
        memset(text + start - 1, 0, length - (start - 1));
    }
}

}  // namespace

void BuildBoardSettingsBlock(const MainSettingsRecord& record, uint8_t* block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    memset(block, 0, kBoardSettingsBlockSize);
    for (const BoardField& field : kFields) {
        memcpy(block + field.block, bytes + field.record, field.width);
    }
    UkdLineRange range = UkdLineRangeOf(record.ukd_device);
    memcpy(block + kRangeOffset, &range.first, 2);
    memcpy(block + kRangeOffset + 2, &range.last, 2);
}

void TakeBoardSettingsBlock(const uint8_t* block, MainSettingsRecord& record) {
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    for (const BoardField& field : kFields) {
        if (!field.back) {
            continue;
        }
        uint8_t* target = bytes + field.record;
        memset(target, 0, field.recordWidth);
        memcpy(target, block + field.block, field.width);
        if (field.textSize != 0) {
            for (size_t end = field.textSize; end <= field.width; end += field.textSize) {
                TerminateText(target + end - field.textSize, field.textSize);
            }
        }
    }
}
