/*
 * Builds the "common" and "display" objects of this layout from raw record bytes and gives the
 * base class what it needs to write them back. Each constructor hands its table to AddKeys, which
 * adds the keys in row order and values each from its offset. BoundKey keeps a pointer to the row,
 * so the tables have to outlive the models, which their namespace scope ensures. Row order is the
 * key order of the document, and offsets may run out of step with it.
 */
#include "shared/versions/SectionsV10231123.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kCommonKeys[] = {
    {"enteredNumberTimeoutSecs", RecordKind::Signed, 0, 4, 0},
    {"backlightPeriodSecs", RecordKind::Signed, 4, 4, 0},
    {"lightSensorModeEnable", RecordKind::Flag, 8, 1, 0},
    {"backlightDayBrightness", RecordKind::Byte, 9, 1, 0},
    {"backlightNightBrightness", RecordKind::Byte, 10, 1, 0},
    {"backlightIncreaseBrightness", RecordKind::Byte, 11, 1, 0},
    {"ringingDurationMaxSecs", RecordKind::Signed, 12, 4, 0},
    {"callDurationMaxSecs", RecordKind::Signed, 16, 4, 0},
    {"sosButtonEnable", RecordKind::Flag, 24, 1, 0},
    {"sosBacklightFlashPeriodSecs", RecordKind::Signed, 20, 4, 0},
    {"sosNumber", RecordKind::Text, 25, 64, 64},
    {"conciergeNumber", RecordKind::Text, 89, 64, 64},
    {"buzzerEnabled", RecordKind::Flag, 153, 1, 0},
    {"logBufSize", RecordKind::Signed, 154, 4, 0},
    {"discreteInputForOutsideButton", RecordKind::Signed, 158, 4, 0},
    {"outsideButtonNumber", RecordKind::Text, 162, 64, 64},
    {"dtmfCodeLen", RecordKind::Unsigned, 226, 4, 0},
    {"dtmfCode1", RecordKind::Text, 230, 64, 64},
    {"dtmfCode2", RecordKind::Text, 294, 64, 64},
    {"dtmfCode3", RecordKind::Text, 358, 64, 64},
    {"dtmfOutCode", RecordKind::Text, 422, 64, 64},
    {"accelerometerSensitivity", RecordKind::Signed, 486, 4, 0},
    {"onvifEnabled", RecordKind::Flag, 490, 1, 0},
    {"keepAnalogCalling", RecordKind::Flag, 491, 1, 0},
    {"ignoreEarlyMedia", RecordKind::Flag, 492, 1, 0},
    {"dtmfOutMode", RecordKind::Byte, 493, 1, 0},
    {"callCancelType", RecordKind::Byte, 494, 1, 0},
    {"conferenceType", RecordKind::Byte, 495, 1, 0},
};

// Bytes 202 and 203 belong to no row: "displayMessage" ends at 1 + 201 = 202 and "language" starts
// at 204. The document buffer holds 255 bytes of text and the record field 200, so a message of
// 230 bytes does not fit the record whole.
const RecordKey kDisplayKeys[] = {
    {"welcomeDisplay", RecordKind::Unsigned, 0, 1, 0},
    {"displayMessage", RecordKind::Text, 1, 201, 256},
    {"language", RecordKind::Unsigned, 204, 4, 0},
    {"adminPassword", RecordKind::Text, 208, 17, 17},
};

}  // namespace

CommonModelV10231123::CommonModelV10231123(const uint8_t* block) {
    AddKeys(kCommonKeys, block);
}

DisplayModelV10231123::DisplayModelV10231123(const uint8_t* block) {
    AddKeys(kDisplayKeys, block);
}
