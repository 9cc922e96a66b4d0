/*
 * Builds the "app_audio" and "ukd_device" objects through AddKeys, with one table per section for
 * reading and writing. The audio document names a mic level before its volume while the record has
 * them the other way round: "sipMic" is at 4 and "sipVolume" at 0, "ukdMic" at 12 and "ukdVolume"
 * at 8. Exchanging those offsets to make them look sorted would swap the levels of stored records.
 */
#include "shared/versions/SectionsV10240606.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kAppAudioKeys[] = {
    {"sipMic", RecordKind::Signed, 4, 4, 0},
    {"sipVolume", RecordKind::Signed, 0, 4, 0},
    {"ukdMic", RecordKind::Signed, 12, 4, 0},
    {"ukdVolume", RecordKind::Signed, 8, 4, 0},
    {"webrtcMic", RecordKind::Signed, 16, 4, 0},
    {"sipIncomingVolume", RecordKind::Signed, 20, 4, 0},
    {"sipProxyVolume", RecordKind::Signed, 24, 4, 0},
    {"ignoreCustomUkdAudioSettings", RecordKind::Flag, 28, 1, 0},
};

// Down to "ringVolume" the rows have the offsets and widths of the V10231221 table; "ringType"
// then takes byte 33. "mode" is a 32-bit number in the document but one byte here, so 256 does not
// fit: its low byte is 0.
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
    {"ringType", RecordKind::Unsigned, 33, 1, 0},
};

}  // namespace

AppAudioModelV10240606::AppAudioModelV10240606(const uint8_t* block) {
    AddKeys(kAppAudioKeys, block);
}

UkdDeviceModelV10240606::UkdDeviceModelV10240606(const uint8_t* block) {
    AddKeys(kUkdDeviceKeys, block);
}
