/*
 * Builds three sections of the settings document, each from its own block. The constructors only
 * pass a table to AddKeys, and WriteKeys follows the same rows later, so one row decides both
 * where a value is read and where it is written. Two keys of the "common" table stand out of byte
 * order: "sosButtonEnable" at 24 precedes "sosBacklightFlashPeriodSecs" at 20, and
 * "internalDtmfEnabled" at 493 precedes "accelerometerSensitivity" at 486. Sorting the rows by
 * offset would reorder the document, not the record.
 */
#include "shared/versions/SectionsV10231221.h"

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
    {"internalDtmfEnabled", RecordKind::Flag, 493, 1, 0},
    {"accelerometerSensitivity", RecordKind::Signed, 486, 4, 0},
    {"onvifEnabled", RecordKind::Flag, 490, 1, 0},
    {"keepAnalogCalling", RecordKind::Flag, 491, 1, 0},
    {"ignoreEarlyMedia", RecordKind::Flag, 492, 1, 0},
    {"dtmfOutMode", RecordKind::Byte, 494, 1, 0},
    {"callCancelType", RecordKind::Byte, 495, 1, 0},
    {"conferenceType", RecordKind::Byte, 496, 1, 0},
};

const RecordKey kAudioNotifyKeys[] = {
    {"volume", RecordKind::Signed, 0, 4, 0},
};

// The fields are packed: "mode" takes one byte, so the two-byte values start at odd offsets and
// must be moved byte by byte, as Load and Store do. Such a field holds 0 to 65535; 65536 would be
// stored as 0, since Store keeps only the low bytes, and NumbersFit exists to report such a number
// beforehand.
const RecordKey kUkdDeviceKeys[] = {
    {"mode", RecordKind::Unsigned, 0, 1, 0},
    {"firstLocationId", RecordKind::Unsigned, 1, 2, 0},
    {"lastLocationId", RecordKind::Unsigned, 3, 2, 0},
    {"analogLineVoltageIdle", RecordKind::Unsigned, 5, 2, 0},
    {"analogLineVoltageLifted", RecordKind::Unsigned, 7, 2, 0},
    {"analogLineVoltageButtonPressed", RecordKind::Unsigned, 9, 2, 0},
    {"digiLineVoltageLifted", RecordKind::Unsigned, 11, 2, 0},
    {"digiLineTimingsStartMs", RecordKind::Unsigned, 13, 2, 0},
    {"digiLineTimingsStopMs", RecordKind::Unsigned, 15, 2, 0},
    {"digiLineTimingsCountPulse0Us", RecordKind::Unsigned, 17, 2, 0},
    {"digiLineTimingsCountPulse1Us", RecordKind::Unsigned, 19, 2, 0},
    {"digiLineTimingsButtonPressPulseMs", RecordKind::Unsigned, 21, 2, 0},
    {"kkmTimingsStartMs", RecordKind::Unsigned, 23, 2, 0},
    {"kkmTimingsStopMs", RecordKind::Unsigned, 25, 2, 0},
    {"kkmTimingsCountPulse0Us", RecordKind::Unsigned, 27, 2, 0},
    {"kkmTimingsCountPulse1Us", RecordKind::Unsigned, 29, 2, 0},
    {"kkmtype", RecordKind::Unsigned, 31, 1, 0},
    {"ringVolume", RecordKind::Unsigned, 32, 1, 0},
};

}  // namespace

// Offsets count from block, not from the start of the whole record, so the caller passes a pointer
// to this section.
CommonModelV10231221::CommonModelV10231221(const uint8_t* block) {
    AddKeys(kCommonKeys, block);
}

AudioNotifyModelV10231221::AudioNotifyModelV10231221(const uint8_t* block) {
    AddKeys(kAudioNotifyKeys, block);
}

UkdDeviceModelV10231221::UkdDeviceModelV10231221(const uint8_t* block) {
    AddKeys(kUkdDeviceKeys, block);
}
