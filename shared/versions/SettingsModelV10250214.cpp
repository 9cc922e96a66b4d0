/*
 * Builds the settings document by giving each section model its own slice of the record, and
 * writes a record by having those sections put their fields back at the same offsets. One table,
 * kSections, supplies the key, offset and constructor for both directions. It follows the
 * document's order, so a second table of indexes supplies the record's order for writing.
 * NumbersFit belongs before CloneTo, because CloneTo does no number check of its own.
 */
#include "shared/versions/SettingsModelV10250214.h"

#include "shared/versions/BleSettingsModelV10250214.h"
#include "shared/versions/MotionDetectionModelV10250214.h"
#include "shared/versions/PhotoEventsModelV10250214.h"
#include "shared/versions/SectionsV10250214.h"
#include "shared/versions/UkdDeviceModelV10250214.h"
#include "shared/versions/VideoModelV10250214.h"

namespace {

// C++ has no pointers to constructors, so this wrapper gives each section class an ordinary
// function of one common type that the table can hold.
template <class Section>
RecordBlockModel* Make(const uint8_t* block) {
    return new Section(block);
}

struct SectionPlace {
    const char* key;
    uint32_t block;  // record offset of the section's block
    RecordBlockModel* (*make)(const uint8_t* block);
};

// Document order; "photo_events" lies after "ftp" in the record.
const SectionPlace kSections[SettingsModelV10250214::kSectionCount] = {
    {"sip", 0, Make<SipModelV10250214>},
    {"system_audio", 1036, Make<SystemAudioModelV10250214>},
    {"video", 2084, Make<VideoModelV10250214>},
    {"device_io", 2260, Make<DeviceIoModelV10250214>},
    {"common", 9940, Make<CommonModelV10250214>},
    {"iot_cloud", 10440, Make<IotCloudModelV10250214>},
    {"wiegand_reader", 10832, Make<WiegandReaderModelV10250214>},
    {"nfc_reader", 10840, Make<NfcReaderModelV10250214>},
    {"photo_events", 11428, Make<PhotoEventsModelV10250214>},
    {"ftp", 10852, Make<FtpModelV10250214>},
    {"syslog", 12452, Make<SyslogModelV10250214>},
    {"ftp_updates", 12716, Make<FtpUpdatesModelV10250214>},
    {"ftp_backup", 13356, Make<FtpBackupModelV10250214>},
    {"face_detection", 13952, Make<FaceDetectionModelV10250214>},
    {"display", 15284, Make<DisplayModelV10250214>},
    {"security", 15520, Make<SecurityModelV10250214>},
    {"app_audio", 15532, Make<AppAudioModelV10250214>},
    {"audio_notify", 15568, Make<AudioNotifyModelV10250214>},
    {"osd", 15576, Make<OsdModelV10250214>},
    {"audio_rtsp", 15728, Make<AudioRtspModelV10250214>},
    {"ukd_device", 15736, Make<UkdDeviceModelV10250214>},
    {"ukd_notify_mode", 17880, Make<UkdNotifyModeModelV10250214>},
    {"auto_key_collection_mode", 17884, Make<AutoKeyCollectionModeModelV10250214>},
    {"door_open_any_key_mode", 17888, Make<DoorOpenAnyKeyModeModelV10250214>},
    {"free_passage_mode", 17892, Make<FreePassageModeModelV10250214>},
    {"incoming_call", 17924, Make<IncomingCallModelV10250214>},
    {"web_rtc", 17992, Make<WebRtcModelV10250214>},
    {"ports", 18312, Make<PortsModelV10250214>},
    {"motion_detection", 18320, Make<MotionDetectionModelV10250214>},
    {"ble_settings", 19104, Make<BleSettingsModelV10250214>},
};

// The sections by their place in the record (indexes into kSections).
const int kRecordOrder[SettingsModelV10250214::kSectionCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  9,  8,  10, 11, 12, 13, 14,
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
};

// Create's record: never written, so it can be shared.
const uint8_t kZeroRecord[SettingsModelV10250214::kRecordSize] = {};

}  // namespace

// The result can be deleted through the JsonObject pointer, since the base destructor is virtual.
JsonObject* SettingsModelV10250214::Create() {
    return new SettingsModelV10250214(kZeroRecord);
}

SettingsModelV10250214::SettingsModelV10250214(const uint8_t* record) {
    // Each section is owned from the moment it exists, so a failure half-way frees the ones built.
    for (int i = 0; i < kSectionCount; ++i) {
        models_[i].reset(kSections[i].make(record + kSections[i].block));
    }
    // Keys go in only after all the models exist, and the order of insertion is the table's order,
    // with "photo_events" before "ftp".
    for (int i = 0; i < kSectionCount; ++i) {
        sections_[i] = InsertValue(kSections[i].key, models_[i].get(), false);
    }
}

SettingsModelV10250214::~SettingsModelV10250214() = default;

// Stops at the first section that refuses, in document order. The key it leaves in unfitSection_
// points at a string literal, so it stays valid after the model is gone. Success does not reset
// it, so UnfitSection means something only after a false result.
bool SettingsModelV10250214::NumbersFit(FieldRead& read) const {
    for (int i = 0; i < kSectionCount; ++i) {
        if (!models_[i]->NumbersFit(read)) {
            unfitSection_ = kSections[i].key;
            return false;
        }
    }
    return true;
}

bool SettingsModelV10250214::CloneTo(void* record) {
    auto* bytes = static_cast<uint8_t*>(record);
    // Entries 9 and 8 are swapped in this order: "ftp" at 10852 is written before "photo_events"
    // at 11428. If the photo events fail, everything up to "ftp" is already in the buffer, while
    // "syslog" at 12452 and later blocks are untouched.
    for (int index : kRecordOrder) {
        // The unchecked cast relies on the field still holding the RecordBlockModel that the
        // constructor inserted.
        auto* section = static_cast<RecordBlockModel*>(sections_[index]->value);
        if (!section->WriteBlock(bytes + kSections[index].block)) {
            return false;
        }
    }
    return true;
}
