/*
 * Maps the 0x10231123 settings record to 25 named sections. Each table row joins a section key,
 * the byte offset of its block and the factory for the model class that reads it; the constructor
 * hands the table and the record to LayoutSettingsModel, and Create takes the same path with a
 * zero record. Rows stand in document order, not record order: "photo_events" at 11420 comes
 * before "ftp" at 10844, so an offset can't be worked out from the row above it.
 */
#include "shared/versions/SettingsModelV10231123.h"

#include "shared/versions/PhotoEventsModelV10250214.h"
#include "shared/versions/SectionsV10231123.h"
#include "shared/versions/SectionsV10231221.h"
#include "shared/versions/SectionsV10240130.h"
#include "shared/versions/SectionsV10240503.h"
#include "shared/versions/SectionsV10241007.h"
#include "shared/versions/SectionsV10241122.h"
#include "shared/versions/SectionsV10250214.h"
#include "shared/versions/VideoModelV10241004.h"

namespace {

// Document order, with the record offset of each block.
const LayoutSection kSections[SettingsModelV10231123::kSectionCount] = {
    {"sip", 0, MakeSection<SipModelV10250214>},
    {"sip_audio", 1036, MakeSection<SystemAudioModelV10250214>},
    {"video", 2084, MakeSection<VideoModelV10240226>},
    {"device_io", 2264, MakeSection<DeviceIoModelV10250214>},
    {"common", 9944, MakeSection<CommonModelV10231123>},
    {"iot_cloud", 10440, MakeSection<IotCloudModelV10250214>},
    {"wiegand_reader", 10832, MakeSection<WiegandReaderModelV10241122>},
    {"nfc_reader", 10836, MakeSection<NfcReaderModelV10240130>},
    {"photo_events", 11420, MakeSection<PhotoEventsModelV10250214>},
    {"ftp", 10844, MakeSection<FtpModelV10250214>},
    {"syslog", 12444, MakeSection<SyslogModelV10241007>},
    {"ftp_updates", 12704, MakeSection<FtpUpdatesModelV10250214>},
    {"ftp_backup", 13344, MakeSection<FtpBackupModelV10250214>},
    {"face_detection", 13940, MakeSection<FaceDetectionModelV10241007>},
    {"display", 14760, MakeSection<DisplayModelV10231123>},
    {"security", 14988, MakeSection<SecurityModelV10250214>},
    {"ukd_audio", 15000, MakeSection<SystemAudioModelV10250214>},
    {"audio_notify", 16048, MakeSection<AudioNotifyModelV10231221>},
    {"osd", 16052, MakeSection<OsdModelV10240130>},
    {"audio_rtsp", 16132, MakeSection<AudioRtspModelV10240503>},
    {"ukd_device", 16140, MakeSection<UkdDeviceModelV10231221>},
    {"ukd_notify_mode", 16176, MakeSection<UkdNotifyModeModelV10250214>},
    {"auto_key_collection_mode", 16180, MakeSection<AutoKeyCollectionModeModelV10250214>},
    {"incoming_call", 16184, MakeSection<IncomingCallModelV10250214>},
    {"web_rtc", 16252, MakeSection<WebRtcModelV10250214>},
};

}  // namespace

// The zero buffer has to cover the whole layout, since the last block, "web_rtc" at 16252, leaves
// 320 bytes up to the record size of 16572.
JsonObject* SettingsModelV10231123::Create() {
    return new SettingsModelV10231123(ZeroRecord());
}

// The offsets hold for this layout only, so the caller must match the record's layout to the class
// first. kSectionCount both sizes the table and is passed on: a 26th row without raising it
// doesn't compile, and raising it alone leaves a last row that no initializer fills.
SettingsModelV10231123::SettingsModelV10231123(const uint8_t* record)
    : LayoutSettingsModel(kSections, kSectionCount, record) {}

SettingsModelV10231123::~SettingsModelV10231123() = default;
