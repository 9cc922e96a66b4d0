// The sections of the current settings document (layout 0x10250214) that are plain keys of their
// record block, each built from a pointer to its block.
#pragma once

#include <cstdint>

#include "shared/versions/RecordBlockModel.h"

// "sip"
class SipModelV10250214 : public RecordBlockModel {
public:
    // The section tables of layouts 0x10231123, 0x10240226, 0x10240717 and 0x10241122 also build
    // their "sip" section from this class, at offset 0. A change to what it reads therefore
    // changes those documents too, so a layout whose block differs needs a class of its own.
    explicit SipModelV10250214(const uint8_t* block);
};

// "system_audio"
class SystemAudioModelV10250214 : public RecordBlockModel {
public:
    // The layout table pairs the section key with the class, so one class can serve two blocks of
    // the same record: layout 0x10231123 uses it for "sip_audio" at 1036 and for "ukd_audio" at
    // 15000, each with 1048 bytes before the next block.
    explicit SystemAudioModelV10250214(const uint8_t* block);
};

// "device_io"
class DeviceIoModelV10250214 : public RecordBlockModel {
public:
    explicit DeviceIoModelV10250214(const uint8_t* block);
};

// "common"
class CommonModelV10250214 : public RecordBlockModel {
public:
    explicit CommonModelV10250214(const uint8_t* block);
};

// "iot_cloud"
class IotCloudModelV10250214 : public RecordBlockModel {
public:
    explicit IotCloudModelV10250214(const uint8_t* block);
};

// "wiegand_reader"
class WiegandReaderModelV10250214 : public RecordBlockModel {
public:
    explicit WiegandReaderModelV10250214(const uint8_t* block);
};

// "nfc_reader"
class NfcReaderModelV10250214 : public RecordBlockModel {
public:
    // The block spans 12 bytes, as from 10836 to 10848 in layout 0x10240226. Layout 0x10231123
    // leaves only 8 bytes there, 10836 to 10844, and so takes NfcReaderModelV10240130 instead.
    explicit NfcReaderModelV10250214(const uint8_t* block);
};

// "ftp"
class FtpModelV10250214 : public RecordBlockModel {
public:
    explicit FtpModelV10250214(const uint8_t* block);
};

// "syslog"
class SyslogModelV10250214 : public RecordBlockModel {
public:
    explicit SyslogModelV10250214(const uint8_t* block);
};

// "ftp_updates"
class FtpUpdatesModelV10250214 : public RecordBlockModel {
public:
    explicit FtpUpdatesModelV10250214(const uint8_t* block);
};

// "ftp_backup"
class FtpBackupModelV10250214 : public RecordBlockModel {
public:
    explicit FtpBackupModelV10250214(const uint8_t* block);
};

// "face_detection"
class FaceDetectionModelV10250214 : public RecordBlockModel {
public:
    // Layout 0x10241122 gives this block 1332 bytes, 13944 to 15276. The layouts with an 820-byte
    // block, such as 13948 to 14768 in 0x10240717, use FaceDetectionModelV10241007.
    explicit FaceDetectionModelV10250214(const uint8_t* block);
};

// "display"
class DisplayModelV10250214 : public RecordBlockModel {
public:
    explicit DisplayModelV10250214(const uint8_t* block);
};

// "security"
class SecurityModelV10250214 : public RecordBlockModel {
public:
    explicit SecurityModelV10250214(const uint8_t* block);
};

// "app_audio"
class AppAudioModelV10250214 : public RecordBlockModel {
public:
    explicit AppAudioModelV10250214(const uint8_t* block);
};

// "audio_notify"
class AudioNotifyModelV10250214 : public RecordBlockModel {
public:
    explicit AudioNotifyModelV10250214(const uint8_t* block);
};

// "osd"
class OsdModelV10250214 : public RecordBlockModel {
public:
    // The block takes 152 bytes in layout 0x10241122, 15568 to 15720, against 88 in 0x10240717,
    // where OsdModelV10241004 reads it.
    explicit OsdModelV10250214(const uint8_t* block);
};

// "audio_rtsp"
class AudioRtspModelV10250214 : public RecordBlockModel {
public:
    explicit AudioRtspModelV10250214(const uint8_t* block);
};

// "ukd_notify_mode"
class UkdNotifyModeModelV10250214 : public RecordBlockModel {
public:
    explicit UkdNotifyModeModelV10250214(const uint8_t* block);
};

// "auto_key_collection_mode"
class AutoKeyCollectionModeModelV10250214 : public RecordBlockModel {
public:
    explicit AutoKeyCollectionModeModelV10250214(const uint8_t* block);
};

// "door_open_any_key_mode"
class DoorOpenAnyKeyModeModelV10250214 : public RecordBlockModel {
public:
    explicit DoorOpenAnyKeyModeModelV10250214(const uint8_t* block);
};

// "free_passage_mode"
class FreePassageModeModelV10250214 : public RecordBlockModel {
public:
    explicit FreePassageModeModelV10250214(const uint8_t* block);
};

// "incoming_call"
class IncomingCallModelV10250214 : public RecordBlockModel {
public:
    explicit IncomingCallModelV10250214(const uint8_t* block);
};

// "web_rtc"
class WebRtcModelV10250214 : public RecordBlockModel {
public:
    explicit WebRtcModelV10250214(const uint8_t* block);
};

// "ports"
class PortsModelV10250214 : public RecordBlockModel {
public:
    // Layout 0x10241122 reserves 8 bytes for this block, 18304 to 18312, while 0x10240717 ends 4
    // bytes after its "ports" offset and uses PortsModelV10241004.
    explicit PortsModelV10250214(const uint8_t* block);
};
