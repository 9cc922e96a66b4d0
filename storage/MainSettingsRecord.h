// The main settings record "ZorIntercomeV1.cfg" in its current layout: 31 packed blocks, end to
// end, read and written in place by the section models. Little-endian, no implicit alignment.
#pragma once

#include <cstddef>
#include <cstdint>

// Gives the bytes of a stored settings record a typed shape, so code reaches a field as a member,
// not by a hand-computed offset. The structs are the blocks, and MainSettingsRecord joins them in
// the order of MainBlock::Id, leaving out Spare, which has size 0 in this layout. The
// static_asserts at the end pin the start of each block and the total, so a changed block width
// stops the build. Swapping two fields of equal width can pass them and still change the meaning
// of stored data. A new width needs a new version and size in kChanges as well as new constants
// here.
constexpr const char* kMainSettingsName = "ZorIntercomeV1.cfg";
// Must equal the version of the last kMainLayouts entry, because lookups such as MainLayoutIndex
// match the number exactly.
constexpr uint32_t kMainSettingsVersion = 0x10250214;
constexpr uint32_t kMainSettingsSize = 19120;

#pragma pack(push, 1)

// Two 513-byte texts put regTimeout at 1026; three 16-bit values and four reserved bytes then end
// the block at 1036.
struct SipBlock {
    char account0[513];
    char account1[513];
    uint16_t regTimeout;
    uint16_t regCycleInterval;
    uint16_t regAttemptsInCycle;
    uint8_t reserved[4];
};

// Keeps the slot and the 1048 bytes of the former SIP line audio block. When the two audio blocks
// merged, it was the other one, AppAudio, that shrank from 1048 bytes to 28.
struct SystemAudioBlock {
    int32_t volume;
    int32_t mic;
    int32_t VQEMode;
    int32_t EchoMode;
    uint8_t AutoMicGain;
    // Starts 17 bytes into the block, as in the first layout, where the defaults write it at 277
    // in a block that begins at 260. Its 1024 bytes push SampleRate to the odd offset 1041.
    char EchoParamLine[1024];
    int32_t SampleRate;
    uint8_t anr;
    uint8_t reserved[2];
};

// Used twice in VideoBlock, for day and night, so one byte added here moves the channels by two.
struct VideoImageBlock {
    uint32_t irThreshold;
    uint32_t irHystWidth;
    uint32_t irExposureWindow;
    int32_t irMode;
    uint32_t irBrightness;
    uint8_t wdrEnabled;
    uint32_t wdrLevel;
    // Holds bytes 25 to 28 so that hue stays at 29; removing it would shift the rest of the block.
    uint8_t reserved1[4];
    uint8_t hue;
    uint8_t luma;
    uint8_t contrast;
    uint8_t saturation;
    int32_t gammaMode;
    uint8_t noiseReduction2D;
    int32_t noiseReduction3D;
    int32_t lightCompensationMode;
    uint8_t lightCompensationValue;
    uint8_t reserved2[5];
};

struct VideoChannelBlock {
    int32_t size;
    int32_t fps;
    int32_t bitrate;
    uint8_t sip;
    uint8_t webrtc;
    int32_t profile;
    uint8_t reserved[2];
};

struct VideoBlock {
    int32_t brc;
    VideoImageBlock dayTime;
    VideoImageBlock nightTime;
    // The index is zero-based: channel n is channels[n - 1] and starts at 108 + 20 * (n - 1) in
    // the block, so channel 3 starts at 148.
    VideoChannelBlock channels[3];  // channel 1, 2, 3
    int32_t snapshotChannelSize;
    uint8_t use5m;
    uint8_t allMediaRotate;
    uint8_t reserved[2];
};

// Five script slots of 1536 bytes make 7680. The table had 6144 here, four slots, until layout
// 0x4186.
struct DeviceIoBlock {
    char out0[1536];
    char out1[1536];
    char out2[1536];
    char beeper[1536];
    char display[1536];
};

// Single bytes and 64-byte texts sit between the integers, so many integers are unaligned:
// sosNumber starts at 21 and logBufSize at 151. Use the members themselves, since a plain int32_t
// pointer to such a field would be misaligned.
struct CommonBlock {
    int32_t enteredNumberTimeoutSecs;
    int32_t backlightPeriodSecs;
    uint8_t lightSensorModeEnable;
    uint8_t backlightDayBrightness;
    uint8_t backlightNightBrightness;
    uint8_t backlightIncreaseBrightness;
    int32_t ringingDurationMaxSecs;
    int32_t callDurationMaxSecs;
    uint8_t sosButtonEnable;
    char sosNumber[64];
    uint8_t conciergeButtonEnable;
    char conciergeNumber[64];
    uint8_t buzzerEnabled;
    int32_t logBufSize;
    // Signed because -1 is a legal stored value: the first layout's defaults write it here.
    int32_t discreteInputForOutsideButton;
    char outsideButtonNumber[64];
    uint32_t dtmfCodeLen;
    char dtmfCode1[64];
    char dtmfCode2[64];
    char dtmfCode3[64];
    char dtmfOutCode[64];
    int32_t accelerometerSensitivity;
    uint8_t onvifEnabled;
    uint8_t keepAnalogCalling;
    uint8_t ignoreEarlyMedia;
    uint8_t internalDtmfEnabled;
    uint8_t dtmfOutMode;
    uint8_t callCancelType;
    uint8_t conferenceType;
    uint8_t outputsSet;
    uint8_t useDifferentCallPicture;
    // Sits at offset 496, just past the 496 bytes this block had in the previous layout; with the
    // three reserved bytes it fills the four that the latest layout added.
    uint8_t useGateMode;
    uint8_t reserved[3];
};

struct IotCloudBlock {
    uint8_t use_tls;
    char host[256];
    int32_t port;
    char username[64];
    char password[64];
    uint8_t ignore_plan;
    uint8_t reserved[2];
};

// The block grew from 4 to 8 bytes in the latest layout, and ledMode is the first byte of the
// second half.
struct WiegandReaderBlock {
    uint8_t typeWiegand;
    uint8_t muteNotifications;
    uint8_t reverseDataOrder;
    uint8_t enableSupply;
    uint8_t ledMode;
    uint8_t reserved[3];
};

struct NfcReaderBlock {
    uint32_t periodReadingMs;
    uint8_t disablesl3;
    uint8_t codeLength;
    uint8_t reverseDataOrder;
    uint8_t findReverseCode;
    uint8_t useUidLength;
    uint8_t reserved[3];
};

struct FtpBlock {
    char address[256];
    char user[32];
    char password[32];
    char dir[256];
};

struct SyslogBlock {
    char server[256];
    // Just wide enough for "udp" and its terminator; the first layout's writer cuts a text to
    // three characters here.
    char protocol[4];
    uint8_t level;
    uint8_t reserved[3];
};

struct FtpUpdatesBlock {
    char address[256];
    char user[32];
    char password[32];
    char dir[256];
    char file[64];
};

// Begins with the same 576 bytes as FtpBlock, then adds the schedule.
struct FtpBackupBlock {
    char address[256];
    char user[32];
    char password[32];
    char dir[256];
    int32_t recurrenceMode;
    // The days are seven separate bytes, at 580 to 586, not bits of a mask.
    uint8_t mon;
    uint8_t tue;
    uint8_t wed;
    uint8_t thu;
    uint8_t fri;
    uint8_t sat;
    uint8_t sun;
    uint8_t hours;
    uint8_t minutes;
    // Fills 589 to 591 so that dayOfMonth lands on 592.
    uint8_t reserved[3];
    int32_t dayOfMonth;
};

struct FaceDetectionBlock {
    char address[256];
    // Still takes 256 bytes so that request stays at 512; it can't be dropped without a new
    // layout.
    char reservedAddress[256];
    char request[512];
    char token[256];
    int32_t threshold;
    int32_t outMargin;
    int32_t maxDimension;
    int32_t minDimension;
    int32_t recAreaTop;
    int32_t recAreaBottom;
    int32_t recAreaLeft;
    int32_t recAreaRight;
    int32_t facePresenceTime;
    int32_t livenessFrameNum;
    int32_t frameInterval;
    int32_t detectionMode;
    int32_t rectImageFormat;
};

struct DisplayBlock {
    uint8_t welcomeDisplay;
    char displayMessage[201];
    uint8_t reserved1[2];
    uint32_t language;
    // Room for 16 characters and a terminator, the width the first layout's defaults also use.
    char adminPassword[17];
    uint8_t reserved2[3];
    uint32_t changeLineTimeout;
    uint32_t changeSymbolTimeout;
};

struct SecurityBlock {
    uint8_t pwdComplexity;
    uint8_t reserved[3];
    int32_t pwdMinLength;
    uint32_t autoLogout;
};

struct AppAudioBlock {
    int32_t sipVolume;
    int32_t sipMic;
    int32_t ukdVolume;
    int32_t ukdMic;
    int32_t webrtcMic;
    int32_t sipIncomingVolume;
    int32_t sipProxyVolume;
    uint8_t ignoreCustomUkdAudioSettings;
    uint8_t ukdEchoCompensation;
    uint8_t reserved[6];
};

struct AudioNotifyBlock {
    int32_t volume;
    uint8_t enableEndConversationSound;
    uint8_t reserved[3];
};

// The name takes bytes 2 to 130, and reserved1 fills 131 so that dateTimePosition starts at 132.
struct OsdBlock {
    uint8_t showDateTime;
    uint8_t showName;
    char name[129];
    uint8_t reserved1;
    int32_t dateTimePosition;
    int32_t namePosition;
    int32_t dateFormat;
    uint8_t use24hClock;
    uint8_t weekdays;
    uint8_t reserved2[2];
    int32_t priorityRow;
};

struct AudioRtspBlock {
    int32_t codec;
    int32_t mic;
};

// The one-byte mode puts the thirteen 16-bit values after it at odd offsets, 1 to 25. The three
// bytes from kkmtype on then bring hundred to the even offset 30.
struct UkdDeviceBlock {
    uint8_t mode;
    uint16_t analogLineVoltageIdle;
    uint16_t analogLineVoltageLifted;
    uint16_t analogLineVoltageButtonPressed;
    uint16_t digiLineVoltageLifted;
    uint16_t digiLineTimingsStartMs;
    uint16_t digiLineTimingsStopMs;
    uint16_t digiLineTimingsCountPulse0Us;
    uint16_t digiLineTimingsCountPulse1Us;
    uint16_t digiLineTimingsButtonPressPulseMs;
    uint16_t kkmTimingsStartMs;
    uint16_t kkmTimingsStopMs;
    uint16_t kkmTimingsCountPulse0Us;
    uint16_t kkmTimingsCountPulse1Us;
    uint8_t kkmtype;
    uint8_t ringVolume;
    uint8_t ringType;
    // Entry [h][n] is at 30 + 200 * h + 2 * n in the block, so [7][99] is at 1628 and digitHandset
    // follows at 1630.
    uint16_t hundred[8][100];  // "hundred1" .. "hundred8"
    // Has 255 entries, so the last valid index is 254, not 255.
    uint16_t digitHandset[255];
    uint8_t reserved[4];
};

struct UkdNotifyModeBlock {
    uint8_t active;
    uint8_t repeats;
    uint8_t cycles;
    uint8_t withDial;
};

// Auto-key-collection and door-open-any-key modes.
struct OutputsModeBlock {
    // Two blocks of the record share this struct, so resizing it changes both of their table
    // entries.
    uint8_t active;
    uint8_t outputsSet;
    uint8_t reserved[2];
};

struct FreePassageBlock {
    uint8_t active;
    uint8_t outputsSet;
    uint8_t reserved1[2];
    uint32_t startDate;
    uint32_t endDate;
    uint32_t startTime;
    uint32_t endTime;
    uint8_t selectDate;
    uint8_t selectTime;
    uint8_t mon;
    uint8_t tue;
    uint8_t wed;
    uint8_t thu;
    uint8_t fri;
    uint8_t sat;
    uint8_t sun;
    uint8_t showMessageText;
    uint8_t reserved2[2];
};

struct IncomingCallBlock {
    uint8_t proxyToUkd;
    char ownNumber[64];
    uint8_t reserved[3];
};

struct WebRtcBlock {
    char stunAddress[256];
    char stunUsername[32];
    char stunPassword[32];
};

struct PortsBlock {
    uint16_t rtspPort;
    uint16_t httpPort;
    uint16_t httpsPort;
    uint8_t reserved[2];
};

struct MotionDetectionBlock {
    uint8_t minObjSizeDay;
    uint8_t minObjSizeNight;
    uint8_t sensitivityDay;
    uint8_t sensitivityNight;
    uint8_t areaWidth;
    uint8_t areaHeight;
    // A fixed 96 bytes, or 768 bits, whatever areaWidth and areaHeight hold.
    uint8_t areaBitmask[96];
    uint8_t reserved[2];
};

// One broker account of the user table: name and rights bit set.
struct UserEntry {
    // An entry is 68 bytes, 64 of name and 4 of rights; ten of them give the 680 bytes of the
    // Users block.
    char name[64];
    uint32_t rights;
};

struct BleDistanceBlock {
    uint8_t enable;
    // Signed, as signal strengths in dBm are normally negative.
    int32_t triggered_rssi;
};

struct BleBlock {
    uint8_t enable;
    uint8_t button_enable;
    uint8_t app_enable;
    // Five packed bytes from offset 3, which leaves triggered_rssi at 4 in the block; reserved1
    // then carries on to 11.
    BleDistanceBlock distance;
    uint8_t reserved1[3];
    uint8_t translate_only_uid;
    uint8_t reverse_data_order_uid;
    uint8_t reserved2[3];
};

// Member order is part of the stored format: the layout table finds a block by adding up the sizes
// before it, so a member moved here must move in MainBlock::Id and the layout rows too.
struct MainSettingsRecord {
    SipBlock sip;
    SystemAudioBlock system_audio;
    VideoBlock video;
    DeviceIoBlock device_io;
    CommonBlock common;
    IotCloudBlock iot_cloud;
    WiegandReaderBlock wiegand_reader;
    NfcReaderBlock nfc_reader;
    FtpBlock ftp;
    // Plain text with no struct of its own; the first layout fills it with a JSON list of event
    // codes.
    char photo_events[1024];
    SyslogBlock syslog;
    FtpUpdatesBlock ftp_updates;
    FtpBackupBlock ftp_backup;
    FaceDetectionBlock face_detection;
    DisplayBlock display;
    SecurityBlock security;
    AppAudioBlock app_audio;
    AudioNotifyBlock audio_notify;
    OsdBlock osd;
    AudioRtspBlock audio_rtsp;
    UkdDeviceBlock ukd_device;
    UkdNotifyModeBlock ukd_notify_mode;
    OutputsModeBlock auto_key_collection_mode;
    OutputsModeBlock door_open_any_key_mode;
    FreePassageBlock free_passage_mode;
    IncomingCallBlock incoming_call;
    WebRtcBlock web_rtc;
    PortsBlock ports;
    MotionDetectionBlock motion_detection;
    UserEntry users[10];
    BleBlock ble_settings;
};

#pragma pack(pop)

// Block numbers in the messages count from 1, while MainBlock::Id counts from 0: "block 5" is
// Common, whose id is 4. A start is the previous start plus the previous size, for example 2260 +
// 7680 = 9940. If block n is the first to fail, look for the wrong size in block n - 1.
static_assert(offsetof(MainSettingsRecord, sip) == 0, "block 1");
static_assert(offsetof(MainSettingsRecord, system_audio) == 1036, "block 2");
static_assert(offsetof(MainSettingsRecord, video) == 2084, "block 3");
static_assert(offsetof(MainSettingsRecord, device_io) == 2260, "block 4");
static_assert(offsetof(MainSettingsRecord, common) == 9940, "block 5");
static_assert(offsetof(MainSettingsRecord, iot_cloud) == 10440, "block 6");
static_assert(offsetof(MainSettingsRecord, wiegand_reader) == 10832, "block 7");
static_assert(offsetof(MainSettingsRecord, nfc_reader) == 10840, "block 8");
static_assert(offsetof(MainSettingsRecord, ftp) == 10852, "block 9");
static_assert(offsetof(MainSettingsRecord, photo_events) == 11428, "block 10");
static_assert(offsetof(MainSettingsRecord, syslog) == 12452, "block 11");
static_assert(offsetof(MainSettingsRecord, ftp_updates) == 12716, "block 12");
static_assert(offsetof(MainSettingsRecord, ftp_backup) == 13356, "block 13");
static_assert(offsetof(MainSettingsRecord, face_detection) == 13952, "block 14");
static_assert(offsetof(MainSettingsRecord, display) == 15284, "block 15");
static_assert(offsetof(MainSettingsRecord, security) == 15520, "block 16");
static_assert(offsetof(MainSettingsRecord, app_audio) == 15532, "block 17");
static_assert(offsetof(MainSettingsRecord, audio_notify) == 15568, "block 18");
static_assert(offsetof(MainSettingsRecord, osd) == 15576, "block 19");
static_assert(offsetof(MainSettingsRecord, audio_rtsp) == 15728, "block 20");
static_assert(offsetof(MainSettingsRecord, ukd_device) == 15736, "block 21");
static_assert(offsetof(MainSettingsRecord, ukd_notify_mode) == 17880, "block 22");
static_assert(offsetof(MainSettingsRecord, auto_key_collection_mode) == 17884, "block 23");
static_assert(offsetof(MainSettingsRecord, door_open_any_key_mode) == 17888, "block 24");
static_assert(offsetof(MainSettingsRecord, free_passage_mode) == 17892, "block 25");
static_assert(offsetof(MainSettingsRecord, incoming_call) == 17924, "block 26");
static_assert(offsetof(MainSettingsRecord, web_rtc) == 17992, "block 27");
static_assert(offsetof(MainSettingsRecord, ports) == 18312, "block 28");
static_assert(offsetof(MainSettingsRecord, motion_detection) == 18320, "block 29");
static_assert(offsetof(MainSettingsRecord, users) == 18424, "block 30");
static_assert(offsetof(MainSettingsRecord, ble_settings) == 19104, "block 31");
// Also covers the last block, which has no successor to check its size: 19104 + 16 = 19120.
static_assert(sizeof(MainSettingsRecord) == kMainSettingsSize, "current layout size");

// Field offsets inside blocks that are easy to get wrong.
static_assert(offsetof(SystemAudioBlock, SampleRate) == 1041 &&
              offsetof(SystemAudioBlock, anr) == 1045);
static_assert(sizeof(VideoImageBlock) == 52 &&
              offsetof(VideoImageBlock, lightCompensationValue) == 46);
static_assert(sizeof(VideoChannelBlock) == 20 && offsetof(VideoChannelBlock, profile) == 14);
static_assert(offsetof(VideoBlock, channels) == 108 &&
              offsetof(VideoBlock, snapshotChannelSize) == 168);
static_assert(offsetof(CommonBlock, conciergeButtonEnable) == 85 &&
              offsetof(CommonBlock, logBufSize) == 151);
static_assert(offsetof(CommonBlock, dtmfOutCode) == 419 &&
              offsetof(CommonBlock, internalDtmfEnabled) == 490);
static_assert(offsetof(CommonBlock, useGateMode) == 496 && sizeof(CommonBlock) == 500);
static_assert(offsetof(IotCloudBlock, ignore_plan) == 389 && sizeof(IotCloudBlock) == 392);
static_assert(offsetof(FtpBackupBlock, dayOfMonth) == 592 && sizeof(FtpBackupBlock) == 596);
static_assert(offsetof(FaceDetectionBlock, threshold) == 1280 &&
              sizeof(FaceDetectionBlock) == 1332);
static_assert(offsetof(DisplayBlock, language) == 204 &&
              offsetof(DisplayBlock, changeLineTimeout) == 228);
static_assert(offsetof(OsdBlock, dateTimePosition) == 132 &&
              offsetof(OsdBlock, priorityRow) == 148);
static_assert(offsetof(UkdDeviceBlock, kkmtype) == 27 && offsetof(UkdDeviceBlock, hundred) == 30);
static_assert(offsetof(UkdDeviceBlock, digitHandset) == 1630 && sizeof(UkdDeviceBlock) == 2144);
static_assert(offsetof(FreePassageBlock, selectDate) == 20 &&
              offsetof(FreePassageBlock, showMessageText) == 29);
static_assert(offsetof(BleBlock, translate_only_uid) == 11 && sizeof(BleBlock) == 16);
static_assert(sizeof(SecurityBlock) == 12 && sizeof(AppAudioBlock) == 36 &&
              sizeof(PortsBlock) == 8);
static_assert(sizeof(MotionDetectionBlock) == 104 && sizeof(SyslogBlock) == 264);
