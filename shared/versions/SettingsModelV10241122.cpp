/*
 * Maps the 0x10241122 settings record to 29 sections: the constructor gives LayoutSettingsModel a
 * table of key, block offset and model factory, and Create does the same over zeros. Most rows use
 * the 0x10250214 classes; "common" and "wiegand_reader" keep classes of this layout. Offsets again
 * follow the record while rows follow the document, so "photo_events" at 11420 precedes "ftp" at
 * 10844.
 */
#include "shared/versions/SettingsModelV10241122.h"

#include "shared/versions/MotionDetectionModelV10250214.h"
#include "shared/versions/PhotoEventsModelV10250214.h"
#include "shared/versions/SectionsV10241122.h"
#include "shared/versions/SectionsV10250214.h"
#include "shared/versions/UkdDeviceModelV10250214.h"
#include "shared/versions/VideoModelV10250214.h"

namespace {

// Document order, with the record offset of each block.
const LayoutSection kSections[SettingsModelV10241122::kSectionCount] = {
    {"sip", 0, MakeSection<SipModelV10250214>},
    {"system_audio", 1036, MakeSection<SystemAudioModelV10250214>},
    {"video", 2084, MakeSection<VideoModelV10250214>},
    {"device_io", 2260, MakeSection<DeviceIoModelV10250214>},
    {"common", 9940, MakeSection<CommonModelV10241122>},
    {"iot_cloud", 10436, MakeSection<IotCloudModelV10250214>},
    {"wiegand_reader", 10828, MakeSection<WiegandReaderModelV10241122>},
    {"nfc_reader", 10832, MakeSection<NfcReaderModelV10250214>},
    {"photo_events", 11420, MakeSection<PhotoEventsModelV10250214>},
    {"ftp", 10844, MakeSection<FtpModelV10250214>},
    {"syslog", 12444, MakeSection<SyslogModelV10250214>},
    {"ftp_updates", 12708, MakeSection<FtpUpdatesModelV10250214>},
    {"ftp_backup", 13348, MakeSection<FtpBackupModelV10250214>},
    {"face_detection", 13944, MakeSection<FaceDetectionModelV10250214>},
    {"display", 15276, MakeSection<DisplayModelV10250214>},
    {"security", 15512, MakeSection<SecurityModelV10250214>},
    {"app_audio", 15524, MakeSection<AppAudioModelV10250214>},
    {"audio_notify", 15560, MakeSection<AudioNotifyModelV10250214>},
    {"osd", 15568, MakeSection<OsdModelV10250214>},
    {"audio_rtsp", 15720, MakeSection<AudioRtspModelV10250214>},
    {"ukd_device", 15728, MakeSection<UkdDeviceModelV10250214>},
    {"ukd_notify_mode", 17872, MakeSection<UkdNotifyModeModelV10250214>},
    {"auto_key_collection_mode", 17876, MakeSection<AutoKeyCollectionModeModelV10250214>},
    {"door_open_any_key_mode", 17880, MakeSection<DoorOpenAnyKeyModeModelV10250214>},
    {"free_passage_mode", 17884, MakeSection<FreePassageModeModelV10250214>},
    {"incoming_call", 17916, MakeSection<IncomingCallModelV10250214>},
    {"web_rtc", 17984, MakeSection<WebRtcModelV10250214>},
    {"ports", 18304, MakeSection<PortsModelV10250214>},
    {"motion_detection", 18312, MakeSection<MotionDetectionModelV10250214>},
};

}  // namespace

// The zero buffer must be at least 19096 bytes long, the size of this layout, which is larger than
// that of 0x10240717 at 17700.
JsonObject* SettingsModelV10241122::Create() {
    return new SettingsModelV10241122(ZeroRecord());
}

// The table doesn't reach the end of the record. "motion_detection" starts at 18312, and the 784
// bytes from there to 19096 also hold the broker rights entries, which have no row and so no
// section in this table. A new section needs both a row and a higher kSectionCount.
SettingsModelV10241122::SettingsModelV10241122(const uint8_t* record)
    : LayoutSettingsModel(kSections, kSectionCount, record) {}

// The override in the header compiles only while a base class has a virtual destructor.
SettingsModelV10241122::~SettingsModelV10241122() = default;
