/*
 * Maps the 0x10240226 settings record to its sections through a table of key, block offset and
 * model factory, which the constructor passes to LayoutSettingsModel along with the record.
 * Classes from several layouts are mixed, because each row names the one that fits its block. A
 * block that grows moves the blocks behind it: "nfc_reader" takes 12 bytes here against 8 in
 * 0x10231123, so "ftp" starts at 10848 instead of 10844, and later growth brings the shift to 24
 * bytes at "audio_rtsp", 16156 against 16132.
 */
#include "shared/versions/SettingsModelV10240226.h"

#include "shared/versions/PhotoEventsModelV10250214.h"
#include "shared/versions/SectionsV10240503.h"
#include "shared/versions/SectionsV10240606.h"
#include "shared/versions/SectionsV10240723.h"
#include "shared/versions/SectionsV10241004.h"
#include "shared/versions/SectionsV10241007.h"
#include "shared/versions/SectionsV10241122.h"
#include "shared/versions/SectionsV10250214.h"
#include "shared/versions/VideoModelV10241004.h"

namespace {

// Document order, with the record offset of each block.
const LayoutSection kSections[SettingsModelV10240226::kSectionCount] = {
    {"sip", 0, MakeSection<SipModelV10250214>},
    {"sip_audio", 1036, MakeSection<SystemAudioModelV10250214>},
    {"video", 2084, MakeSection<VideoModelV10240226>},
    {"device_io", 2264, MakeSection<DeviceIoModelV10250214>},
    {"common", 9944, MakeSection<CommonModelV10240723>},
    {"iot_cloud", 10440, MakeSection<IotCloudModelV10250214>},
    {"wiegand_reader", 10832, MakeSection<WiegandReaderModelV10241122>},
    {"nfc_reader", 10836, MakeSection<NfcReaderModelV10250214>},
    {"photo_events", 11424, MakeSection<PhotoEventsModelV10250214>},
    {"ftp", 10848, MakeSection<FtpModelV10250214>},
    {"syslog", 12448, MakeSection<SyslogModelV10241007>},
    {"ftp_updates", 12708, MakeSection<FtpUpdatesModelV10250214>},
    {"ftp_backup", 13348, MakeSection<FtpBackupModelV10250214>},
    {"face_detection", 13944, MakeSection<FaceDetectionModelV10241007>},
    {"display", 14764, MakeSection<DisplayModelV10250214>},
    {"security", 15000, MakeSection<SecurityModelV10250214>},
    {"ukd_audio", 15012, MakeSection<SystemAudioModelV10250214>},
    {"audio_notify", 16060, MakeSection<AudioNotifyModelV10250214>},
    {"osd", 16068, MakeSection<OsdModelV10241004>},
    {"audio_rtsp", 16156, MakeSection<AudioRtspModelV10240503>},
    {"ukd_device", 16164, MakeSection<UkdDeviceModelV10240606>},
    {"ukd_notify_mode", 16200, MakeSection<UkdNotifyModeModelV10250214>},
    {"auto_key_collection_mode", 16204, MakeSection<AutoKeyCollectionModeModelV10250214>},
    {"incoming_call", 16208, MakeSection<IncomingCallModelV10250214>},
    {"web_rtc", 16276, MakeSection<WebRtcModelV10250214>},
};

}  // namespace

// The model keeps no need of the zero buffer once the constructor returns, as the record is read
// only during construction.
JsonObject* SettingsModelV10240226::Create() {
    return new SettingsModelV10240226(ZeroRecord());
}

// The table and its count must change together, and a changed block size means adjusting the
// offset of every block that lies behind it in the record, including "ftp", whose row comes after
// "photo_events" although its block comes first.
SettingsModelV10240226::SettingsModelV10240226(const uint8_t* record)
    : LayoutSettingsModel(kSections, kSectionCount, record) {}

SettingsModelV10240226::~SettingsModelV10240226() = default;
