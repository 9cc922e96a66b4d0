/*
 * Maps the 0x10240717 settings record to 26 sections by handing a table of key, block offset and
 * model factory to LayoutSettingsModel, for real records and for the zero record of Create alike.
 * The offsets can't be carried over from a neighbouring layout: "video" takes 184 bytes here
 * against 180 in 0x10240226, which puts "device_io" at 2268 instead of 2264. Further on,
 * "app_audio" fills 36 bytes where that layout has the 1048-byte "ukd_audio", and "ukd_device"
 * takes 2144 bytes instead of 36.
 */
#include "shared/versions/SettingsModelV10240717.h"

#include "shared/versions/PhotoEventsModelV10250214.h"
#include "shared/versions/SectionsV10240723.h"
#include "shared/versions/SectionsV10241004.h"
#include "shared/versions/SectionsV10241007.h"
#include "shared/versions/SectionsV10241122.h"
#include "shared/versions/SectionsV10250214.h"
#include "shared/versions/UkdDeviceModelV10250214.h"
#include "shared/versions/VideoModelV10241004.h"

namespace {

// Document order, with the record offset of each block.
const LayoutSection kSections[SettingsModelV10240717::kSectionCount] = {
    {"sip", 0, MakeSection<SipModelV10250214>},
    {"system_audio", 1036, MakeSection<SystemAudioModelV10250214>},
    {"video", 2084, MakeSection<VideoModelV10241004>},
    {"device_io", 2268, MakeSection<DeviceIoModelV10250214>},
    {"common", 9948, MakeSection<CommonModelV10240723>},
    {"iot_cloud", 10444, MakeSection<IotCloudModelV10250214>},
    {"wiegand_reader", 10836, MakeSection<WiegandReaderModelV10241122>},
    {"nfc_reader", 10840, MakeSection<NfcReaderModelV10250214>},
    {"photo_events", 11428, MakeSection<PhotoEventsModelV10250214>},
    {"ftp", 10852, MakeSection<FtpModelV10250214>},
    {"syslog", 12452, MakeSection<SyslogModelV10241007>},
    {"ftp_updates", 12712, MakeSection<FtpUpdatesModelV10250214>},
    {"ftp_backup", 13352, MakeSection<FtpBackupModelV10250214>},
    {"face_detection", 13948, MakeSection<FaceDetectionModelV10241007>},
    {"display", 14768, MakeSection<DisplayModelV10250214>},
    {"security", 15004, MakeSection<SecurityModelV10250214>},
    {"app_audio", 15016, MakeSection<AppAudioModelV10250214>},
    {"audio_notify", 15052, MakeSection<AudioNotifyModelV10250214>},
    {"osd", 15060, MakeSection<OsdModelV10241004>},
    {"audio_rtsp", 15148, MakeSection<AudioRtspModelV10250214>},
    {"ukd_device", 15156, MakeSection<UkdDeviceModelV10250214>},
    {"ukd_notify_mode", 17300, MakeSection<UkdNotifyModeModelV10250214>},
    {"auto_key_collection_mode", 17304, MakeSection<AutoKeyCollectionModeModelV10250214>},
    {"incoming_call", 17308, MakeSection<IncomingCallModelV10250214>},
    {"web_rtc", 17376, MakeSection<WebRtcModelV10250214>},
    {"ports", 17696, MakeSection<PortsModelV10241004>},
};

}  // namespace

// The returned pointer has the base type, so code that handles several layouts can hold the result
// without naming this class.
JsonObject* SettingsModelV10240717::Create() {
    return new SettingsModelV10240717(ZeroRecord());
}

// A record of another layout would be read at the wrong places, so the choice of class has to come
// before this call. The last row, "ports" at 17696, has 4 bytes left before the record ends at
// 17700.
SettingsModelV10240717::SettingsModelV10240717(const uint8_t* record)
    : LayoutSettingsModel(kSections, kSectionCount, record) {}

// The class adds no data members, so any cleanup is left to the base class.
SettingsModelV10240717::~SettingsModelV10240717() = default;
