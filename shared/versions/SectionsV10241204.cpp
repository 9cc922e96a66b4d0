/*
 * Builds the "common" and "wiegand_reader" objects, one AddKeys call for each. The "common" table
 * has no "sosBacklightFlashPeriodSecs", so "sosButtonEnable" sits at 20 and the keys it shares
 * with V10231221 after that lie four bytes lower: "sosNumber" is at 21, not 25. Numbers such as
 * "logBufSize" at 150 are therefore not aligned and cannot be read through a cast pointer.
 */
#include "shared/versions/SectionsV10241204.h"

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
    {"sosButtonEnable", RecordKind::Flag, 20, 1, 0},
    {"sosNumber", RecordKind::Text, 21, 64, 64},
    {"conciergeNumber", RecordKind::Text, 85, 64, 64},
    {"buzzerEnabled", RecordKind::Flag, 149, 1, 0},
    {"logBufSize", RecordKind::Signed, 150, 4, 0},
    {"discreteInputForOutsideButton", RecordKind::Signed, 154, 4, 0},
    {"outsideButtonNumber", RecordKind::Text, 158, 64, 64},
    {"dtmfCodeLen", RecordKind::Unsigned, 222, 4, 0},
    {"dtmfCode1", RecordKind::Text, 226, 64, 64},
    {"dtmfCode2", RecordKind::Text, 290, 64, 64},
    {"dtmfCode3", RecordKind::Text, 354, 64, 64},
    {"dtmfOutCode", RecordKind::Text, 418, 64, 64},
    {"internalDtmfEnabled", RecordKind::Flag, 489, 1, 0},
    {"accelerometerSensitivity", RecordKind::Signed, 482, 4, 0},
    {"onvifEnabled", RecordKind::Flag, 486, 1, 0},
    {"keepAnalogCalling", RecordKind::Flag, 487, 1, 0},
    {"ignoreEarlyMedia", RecordKind::Flag, 488, 1, 0},
    {"dtmfOutMode", RecordKind::Byte, 490, 1, 0},
    {"callCancelType", RecordKind::Byte, 491, 1, 0},
    {"conferenceType", RecordKind::Byte, 492, 1, 0},
    {"outputsSet", RecordKind::Byte, 493, 1, 0},
    {"useDifferentCallPicture", RecordKind::Flag, 494, 1, 0},
};

// "typeWiegand" is signed in the document but one byte in the record, read back zero-extended.
// Writing -1 would store 255 and come back as 255, which is why Fits refuses negative values.
const RecordKey kWiegandReaderKeys[] = {
    {"typeWiegand", RecordKind::Signed, 0, 1, 0},
    {"muteNotifications", RecordKind::Flag, 1, 1, 0},
    {"reverseDataOrder", RecordKind::Flag, 2, 1, 0},
    {"enableSupply", RecordKind::Flag, 3, 1, 0},
};

}  // namespace

CommonModelV10241204::CommonModelV10241204(const uint8_t* block) {
    // The array overload takes the row count from the type of the table, so adding a row needs no
    // change here.
    AddKeys(kCommonKeys, block);
}

WiegandReaderModelV10241204::WiegandReaderModelV10241204(const uint8_t* block) {
    AddKeys(kWiegandReaderKeys, block);
}
