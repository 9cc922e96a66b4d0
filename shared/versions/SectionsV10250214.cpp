/*
 * Builds the sections from "sip" to "ports", each out of its own block of record bytes. Every
 * constructor makes one AddKeys call with the table of its section, and the base class ties rows
 * to fields so that WriteKeys can put the values back at the same offsets. The constructors share
 * only constant tables, so the order of building does not matter. In a row, the position sets the
 * place in the document and the offset the place in the record; changing an offset or width makes
 * records already stored read wrongly.
 */
#include "shared/versions/SectionsV10250214.h"

namespace {

// Per key: name, kind, offset in the block, width in the record, text buffer size, optional.

const RecordKey kSipKeys[] = {
    {"account0", RecordKind::Text, 0, 513, 513},
    {"account1", RecordKind::Text, 513, 513, 513},
    {"regTimeout", RecordKind::Unsigned, 1026, 2, 0},
    {"regCycleInterval", RecordKind::Unsigned, 1028, 2, 0},
    {"regAttemptsInCycle", RecordKind::Unsigned, 1030, 2, 0},
};

// "EchoParamLine" starts at 17 and takes 1024 bytes, so "SampleRate" lands on 1041, which is no
// multiple of four. Rounding it up to 1044 would read part of the number and the "anr" flag
// together.
const RecordKey kSystemAudioKeys[] = {
    {"volume", RecordKind::Signed, 0, 4, 0},
    {"mic", RecordKind::Signed, 4, 4, 0},
    {"VQEMode", RecordKind::Signed, 8, 4, 0},
    {"EchoMode", RecordKind::Signed, 12, 4, 0},
    {"AutoMicGain", RecordKind::Flag, 16, 1, 0},
    {"EchoParamLine", RecordKind::Text, 17, 1024, 1024},
    {"SampleRate", RecordKind::Signed, 1041, 4, 0},
    {"anr", RecordKind::Flag, 1045, 1, 0},
};

// Five texts of equal width lie end to end, so an offset is the row index times 1536: "display",
// index 4, is at 6144 and ends at 7680. Each keeps at most 1535 bytes of text.
const RecordKey kDeviceIoKeys[] = {
    {"out0", RecordKind::Text, 0, 1536, 1536},       {"out1", RecordKind::Text, 1536, 1536, 1536},
    {"out2", RecordKind::Text, 3072, 1536, 1536},    {"beeper", RecordKind::Text, 4608, 1536, 1536},
    {"display", RecordKind::Text, 6144, 1536, 1536},
};

// "conciergeButtonEnable" occupies byte 85, so the later keys shared with V10241204 lie one byte
// higher than there: "buzzerEnabled" is at 150, not 149. Using the wrong one of the two tables
// would shift every one of them. "internalDtmfEnabled" at 490 follows "ignoreEarlyMedia" at 489 in
// the record, but the document lists it before "accelerometerSensitivity" at 483.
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
    {"conciergeButtonEnable", RecordKind::Flag, 85, 1, 0},
    {"conciergeNumber", RecordKind::Text, 86, 64, 64},
    {"buzzerEnabled", RecordKind::Flag, 150, 1, 0},
    {"logBufSize", RecordKind::Signed, 151, 4, 0},
    {"discreteInputForOutsideButton", RecordKind::Signed, 155, 4, 0},
    {"outsideButtonNumber", RecordKind::Text, 159, 64, 64},
    {"dtmfCodeLen", RecordKind::Unsigned, 223, 4, 0},
    {"dtmfCode1", RecordKind::Text, 227, 64, 64},
    {"dtmfCode2", RecordKind::Text, 291, 64, 64},
    {"dtmfCode3", RecordKind::Text, 355, 64, 64},
    {"dtmfOutCode", RecordKind::Text, 419, 64, 64},
    {"internalDtmfEnabled", RecordKind::Flag, 490, 1, 0},
    {"accelerometerSensitivity", RecordKind::Signed, 483, 4, 0},
    {"onvifEnabled", RecordKind::Flag, 487, 1, 0},
    {"keepAnalogCalling", RecordKind::Flag, 488, 1, 0},
    {"ignoreEarlyMedia", RecordKind::Flag, 489, 1, 0},
    {"dtmfOutMode", RecordKind::Byte, 491, 1, 0},
    {"callCancelType", RecordKind::Byte, 492, 1, 0},
    {"conferenceType", RecordKind::Byte, 493, 1, 0},
    {"outputsSet", RecordKind::Byte, 494, 1, 0},
    {"useDifferentCallPicture", RecordKind::Flag, 495, 1, 0},
    {"useGateMode", RecordKind::Flag, 496, 1, 0},
};

// The single byte of "use_tls" puts the later fields at odd offsets: "port" covers 257 to 260 and
// "username" starts at 261. This port is four bytes wide, unlike the two-byte ones in kPortsKeys.
const RecordKey kIotCloudKeys[] = {
    {"use_tls", RecordKind::Flag, 0, 1, 0},      {"host", RecordKind::Text, 1, 256, 256},
    {"port", RecordKind::Signed, 257, 4, 0},     {"username", RecordKind::Text, 261, 64, 64},
    {"password", RecordKind::Text, 325, 64, 64}, {"ignore_plan", RecordKind::Flag, 389, 1, 0},
};

// "ledMode" lies just past the four bytes that the V10241204 table covers, so a block of that
// layout is too short for this table.
const RecordKey kWiegandReaderKeys[] = {
    {"typeWiegand", RecordKind::Signed, 0, 1, 0},
    {"muteNotifications", RecordKind::Flag, 1, 1, 0},
    {"reverseDataOrder", RecordKind::Flag, 2, 1, 0},
    {"enableSupply", RecordKind::Flag, 3, 1, 0},
    {"ledMode", RecordKind::Byte, 4, 1, 0},
};

// "codeLength" has one byte, so 0 to 255 fit; 300 would be stored as 300 - 256 = 44.
const RecordKey kNfcReaderKeys[] = {
    {"periodReadingMs", RecordKind::Unsigned, 0, 4, 0},
    {"disablesl3", RecordKind::Flag, 4, 1, 0},
    {"codeLength", RecordKind::Unsigned, 5, 1, 0},
    {"reverseDataOrder", RecordKind::Flag, 6, 1, 0},
    {"findReverseCode", RecordKind::Flag, 7, 1, 0},
    {"useUidLength", RecordKind::Flag, 8, 1, 0},
};

// The fields follow without gaps: 256 + 32 + 32 + 256 = 576 bytes. "user" and "password" hold 31
// bytes of text, which can be fewer characters, since StoreText cuts by bytes but never inside a
// character.
const RecordKey kFtpKeys[] = {
    {"address", RecordKind::Text, 0, 256, 256},
    {"user", RecordKind::Text, 256, 32, 32},
    {"password", RecordKind::Text, 288, 32, 32},
    {"dir", RecordKind::Text, 320, 256, 256},
};

// "level" comes straight after the four bytes of "protocol", so widening that text would run into
// it.
const RecordKey kSyslogKeys[] = {
    {"server", RecordKind::Text, 0, 256, 256},
    {"protocol", RecordKind::Text, 256, 4, 4},
    {"level", RecordKind::Byte, 260, 1, 0},
};

// The first four rows match kFtpKeys, and "file" begins where those end, at 576.
const RecordKey kFtpUpdatesKeys[] = {
    {"address", RecordKind::Text, 0, 256, 256},  {"user", RecordKind::Text, 256, 32, 32},
    {"password", RecordKind::Text, 288, 32, 32}, {"dir", RecordKind::Text, 320, 256, 256},
    {"file", RecordKind::Text, 576, 64, 64},
};

// The day flags fill 580 to 586, then come "hours" and "minutes" at 587 and 588. Bytes 589 to 591
// belong to no row, which puts "dayOfMonth" on a four-byte boundary. At 576 this block has a
// number where kFtpUpdatesKeys has a text, so the tables cannot stand in for each other although
// their first four rows agree.
const RecordKey kFtpBackupKeys[] = {
    {"address", RecordKind::Text, 0, 256, 256},
    {"user", RecordKind::Text, 256, 32, 32},
    {"password", RecordKind::Text, 288, 32, 32},
    {"dir", RecordKind::Text, 320, 256, 256},
    {"recurrenceMode", RecordKind::Signed, 576, 4, 0},
    {"mon", RecordKind::Flag, 580, 1, 0},
    {"tue", RecordKind::Flag, 581, 1, 0},
    {"wed", RecordKind::Flag, 582, 1, 0},
    {"thu", RecordKind::Flag, 583, 1, 0},
    {"fri", RecordKind::Flag, 584, 1, 0},
    {"sat", RecordKind::Flag, 585, 1, 0},
    {"sun", RecordKind::Flag, 586, 1, 0},
    {"hours", RecordKind::Byte, 587, 1, 0},
    {"minutes", RecordKind::Byte, 588, 1, 0},
    {"dayOfMonth", RecordKind::Signed, 592, 4, 0},
};

// "request" fills 512 to 1023, so "token" starts at 1024. As the rows follow the document, offsets
// step back twice: from "minDimension" at 1292 to "maxDimension" at 1288, and from
// "facePresenceTime" at 1312 to "recAreaTop" at 1296.
const RecordKey kFaceDetectionKeys[] = {
    {"address", RecordKind::Text, 0, 256, 256},
    {"reservedAddress", RecordKind::Text, 256, 256, 256, true},
    {"request", RecordKind::Text, 512, 512, 512, true},
    {"token", RecordKind::Text, 1024, 256, 256},
    {"threshold", RecordKind::Signed, 1280, 4, 0, true},
    {"outMargin", RecordKind::Signed, 1284, 4, 0, true},
    {"minDimension", RecordKind::Signed, 1292, 4, 0},
    {"maxDimension", RecordKind::Signed, 1288, 4, 0},
    {"facePresenceTime", RecordKind::Signed, 1312, 4, 0},
    {"recAreaTop", RecordKind::Signed, 1296, 4, 0},
    {"recAreaBottom", RecordKind::Signed, 1300, 4, 0},
    {"recAreaLeft", RecordKind::Signed, 1304, 4, 0},
    {"recAreaRight", RecordKind::Signed, 1308, 4, 0},
    {"livenessFrameNum", RecordKind::Signed, 1316, 4, 0},
    {"frameInterval", RecordKind::Signed, 1320, 4, 0},
    {"detectionMode", RecordKind::Signed, 1324, 4, 0},
    {"rectImageFormat", RecordKind::Signed, 1328, 4, 0},
};

// "adminPassword" ends at 208 + 17 = 225 and no row covers 225 to 227, so the two timeouts start
// at multiples of four. The message field keeps 200 bytes of text, fewer than the document buffer
// allows.
const RecordKey kDisplayKeys[] = {
    {"welcomeDisplay", RecordKind::Unsigned, 0, 1, 0},
    {"displayMessage", RecordKind::Text, 1, 201, 256},
    {"language", RecordKind::Unsigned, 204, 4, 0},
    {"adminPassword", RecordKind::Text, 208, 17, 17},
    {"changeLineTimeout", RecordKind::Unsigned, 228, 4, 0},
    {"changeSymbolTimeout", RecordKind::Unsigned, 232, 4, 0},
};

// Bytes 1 to 3 lie between the flag and "pwdMinLength" and no row describes them.
const RecordKey kSecurityKeys[] = {
    {"pwdComplexity", RecordKind::Flag, 0, 1, 0},
    {"pwdMinLength", RecordKind::Signed, 4, 4, 0},
    {"autoLogout", RecordKind::Unsigned, 8, 4, 0},
};

// In the sip and ukd pairs the mic comes first in the document and the volume first in the record:
// "sipMic" covers bytes 4 to 7, "sipVolume" 0 to 3.
const RecordKey kAppAudioKeys[] = {
    {"sipMic", RecordKind::Signed, 4, 4, 0},
    {"sipVolume", RecordKind::Signed, 0, 4, 0},
    {"ukdMic", RecordKind::Signed, 12, 4, 0},
    {"ukdVolume", RecordKind::Signed, 8, 4, 0},
    {"webrtcMic", RecordKind::Signed, 16, 4, 0},
    {"sipIncomingVolume", RecordKind::Signed, 20, 4, 0},
    {"sipProxyVolume", RecordKind::Signed, 24, 4, 0},
    {"ignoreCustomUkdAudioSettings", RecordKind::Flag, 28, 1, 0},
    {"ukdEchoCompensation", RecordKind::Byte, 29, 4, 0},
};

// The flag lies at byte 4, past the end of the four-byte block of V10231221; given such a block,
// this table would take the flag from whatever follows it.
const RecordKey kAudioNotifyKeys[] = {
    {"volume", RecordKind::Signed, 0, 4, 0},
    {"enableEndConversationSound", RecordKind::Flag, 4, 1, 0},
};

// "name" ends at 2 + 129 = 131 and byte 131 is skipped, so "dateTimePosition" starts at 132. The
// field is 64 bytes wider than in V10241004, and the later keys lie 64 higher.
const RecordKey kOsdKeys[] = {
    {"showDateTime", RecordKind::Flag, 0, 1, 0},
    {"showName", RecordKind::Flag, 1, 1, 0},
    {"name", RecordKind::Text, 2, 129, 129},
    {"dateTimePosition", RecordKind::Signed, 132, 4, 0},
    {"namePosition", RecordKind::Signed, 136, 4, 0},
    {"dateFormat", RecordKind::Signed, 140, 4, 0},
    {"use24hClock", RecordKind::Flag, 144, 1, 0},
    {"weekdays", RecordKind::Flag, 145, 1, 0},
    {"priorityRow", RecordKind::Signed, 148, 4, 0},
};

// Bytes 4 to 7 hold "mic" here but "sampleRate" in V10240503. Nothing in the bytes tells the two
// apart, so the table has to match the layout of the record.
const RecordKey kAudioRtspKeys[] = {
    {"codec", RecordKind::Signed, 0, 4, 0},
    {"mic", RecordKind::Signed, 4, 4, 0},
};

// "repeats" and "cycles" have one byte each and so go up to 255.
const RecordKey kUkdNotifyModeKeys[] = {
    {"active", RecordKind::Flag, 0, 1, 0},
    {"repeats", RecordKind::Byte, 1, 1, 0},
    {"cycles", RecordKind::Byte, 2, 1, 0},
    {"withDial", RecordKind::Flag, 3, 1, 0},
};

const RecordKey kAutoKeyCollectionModeKeys[] = {
    {"active", RecordKind::Flag, 0, 1, 0},
    {"outputsSet", RecordKind::Byte, 1, 1, 0},
};

// The rows equal those of kAutoKeyCollectionModeKeys, but a table for each section lets one block
// change without moving the keys of the other.
const RecordKey kDoorOpenAnyKeyModeKeys[] = {
    {"active", RecordKind::Flag, 0, 1, 0},
    {"outputsSet", RecordKind::Byte, 1, 1, 0},
};

// The end date at 8 lies between the start date at 4 and the start time at 12, so the offsets do
// not rise with the rows. "showMessageText" takes byte 29, right after the day flags at 22 to 28.
const RecordKey kFreePassageModeKeys[] = {
    {"active", RecordKind::Flag, 0, 1, 0},        {"outputsSet", RecordKind::Byte, 1, 1, 0},
    {"startDate", RecordKind::Unsigned, 4, 4, 0}, {"startTime", RecordKind::Unsigned, 12, 4, 0},
    {"endDate", RecordKind::Unsigned, 8, 4, 0},   {"endTime", RecordKind::Unsigned, 16, 4, 0},
    {"selectDate", RecordKind::Flag, 20, 1, 0},   {"selectTime", RecordKind::Flag, 21, 1, 0},
    {"mon", RecordKind::Flag, 22, 1, 0},          {"tue", RecordKind::Flag, 23, 1, 0},
    {"wed", RecordKind::Flag, 24, 1, 0},          {"thu", RecordKind::Flag, 25, 1, 0},
    {"fri", RecordKind::Flag, 26, 1, 0},          {"sat", RecordKind::Flag, 27, 1, 0},
    {"sun", RecordKind::Flag, 28, 1, 0},          {"showMessageText", RecordKind::Flag, 29, 1, 0},
};

// The text starts at the odd offset 1, which does no harm as it is handled as bytes; 63 of its 64
// bytes can hold text.
const RecordKey kIncomingCallKeys[] = {
    {"proxyToUkd", RecordKind::Flag, 0, 1, 0},
    {"ownNumber", RecordKind::Text, 1, 64, 64},
};

const RecordKey kWebRtcKeys[] = {
    {"stunAddress", RecordKind::Text, 0, 256, 256},
    {"stunUsername", RecordKind::Text, 256, 32, 32},
    {"stunPassword", RecordKind::Text, 288, 32, 32},
};

// Two bytes cover the whole port range, 0 to 65535. A larger number loses its high bits when
// stored: 70000 would become 70000 - 65536 = 4464.
const RecordKey kPortsKeys[] = {
    {"rtspPort", RecordKind::Unsigned, 0, 2, 0},
    {"httpPort", RecordKind::Unsigned, 2, 2, 0},
    {"httpsPort", RecordKind::Unsigned, 4, 2, 0},
};

}  // namespace

// Without a block all values start at zero; otherwise the block must be readable up to byte 1031,
// the end of "regAttemptsInCycle".
SipModelV10250214::SipModelV10250214(const uint8_t* block) {
    AddKeys(kSipKeys, block);
}

SystemAudioModelV10250214::SystemAudioModelV10250214(const uint8_t* block) {
    AddKeys(kSystemAudioKeys, block);
}

DeviceIoModelV10250214::DeviceIoModelV10250214(const uint8_t* block) {
    AddKeys(kDeviceIoKeys, block);
}

CommonModelV10250214::CommonModelV10250214(const uint8_t* block) {
    AddKeys(kCommonKeys, block);
}

IotCloudModelV10250214::IotCloudModelV10250214(const uint8_t* block) {
    AddKeys(kIotCloudKeys, block);
}

WiegandReaderModelV10250214::WiegandReaderModelV10250214(const uint8_t* block) {
    AddKeys(kWiegandReaderKeys, block);
}

NfcReaderModelV10250214::NfcReaderModelV10250214(const uint8_t* block) {
    AddKeys(kNfcReaderKeys, block);
}

FtpModelV10250214::FtpModelV10250214(const uint8_t* block) {
    AddKeys(kFtpKeys, block);
}

SyslogModelV10250214::SyslogModelV10250214(const uint8_t* block) {
    AddKeys(kSyslogKeys, block);
}

FtpUpdatesModelV10250214::FtpUpdatesModelV10250214(const uint8_t* block) {
    AddKeys(kFtpUpdatesKeys, block);
}

FtpBackupModelV10250214::FtpBackupModelV10250214(const uint8_t* block) {
    AddKeys(kFtpBackupKeys, block);
}

FaceDetectionModelV10250214::FaceDetectionModelV10250214(const uint8_t* block) {
    AddKeys(kFaceDetectionKeys, block);
}

DisplayModelV10250214::DisplayModelV10250214(const uint8_t* block) {
    AddKeys(kDisplayKeys, block);
}

SecurityModelV10250214::SecurityModelV10250214(const uint8_t* block) {
    AddKeys(kSecurityKeys, block);
}

AppAudioModelV10250214::AppAudioModelV10250214(const uint8_t* block) {
    AddKeys(kAppAudioKeys, block);
}

AudioNotifyModelV10250214::AudioNotifyModelV10250214(const uint8_t* block) {
    AddKeys(kAudioNotifyKeys, block);
}

OsdModelV10250214::OsdModelV10250214(const uint8_t* block) {
    AddKeys(kOsdKeys, block);
}

AudioRtspModelV10250214::AudioRtspModelV10250214(const uint8_t* block) {
    AddKeys(kAudioRtspKeys, block);
}

UkdNotifyModeModelV10250214::UkdNotifyModeModelV10250214(const uint8_t* block) {
    AddKeys(kUkdNotifyModeKeys, block);
}

AutoKeyCollectionModeModelV10250214::AutoKeyCollectionModeModelV10250214(const uint8_t* block) {
    AddKeys(kAutoKeyCollectionModeKeys, block);
}

DoorOpenAnyKeyModeModelV10250214::DoorOpenAnyKeyModeModelV10250214(const uint8_t* block) {
    AddKeys(kDoorOpenAnyKeyModeKeys, block);
}

FreePassageModeModelV10250214::FreePassageModeModelV10250214(const uint8_t* block) {
    AddKeys(kFreePassageModeKeys, block);
}

IncomingCallModelV10250214::IncomingCallModelV10250214(const uint8_t* block) {
    AddKeys(kIncomingCallKeys, block);
}

WebRtcModelV10250214::WebRtcModelV10250214(const uint8_t* block) {
    AddKeys(kWebRtcKeys, block);
}

// The three ports need six bytes, so the V10241004 block with "rtspPort" alone must go to the
// model of that layout.
PortsModelV10250214::PortsModelV10250214(const uint8_t* block) {
    AddKeys(kPortsKeys, block);
}
