/*
 * Presents the binary main settings record as a JSON document of thirty sections and writes such a
 * document back into the record. The table kSections drives everything: for each section it gives
 * the key and the functions that build, check and write its model. The constructor fills the
 * models from a record; parsing may then change them, KeepInNarrowedRanges corrects numbers out of
 * range, Validate names the first section refused, and ToSettings writes the blocks. Until
 * ToSettings runs, changes stay in the models and the record is untouched.
 */
#include "intercom/backup/ConfigurationModel.h"

#include <cstring>
#include <vector>

#include "json/FieldRead.h"
#include "log/Log.h"
#include "shared/settings/AnalogAudioSettingsModel.h"
#include "shared/settings/AudioNotifySettingsModel.h"
#include "shared/settings/AudioRtspSettingsModel.h"
#include "shared/settings/AutoKeyCollectionSettingsModel.h"
#include "shared/settings/BackupSettingsModel.h"
#include "shared/settings/BleSettingsModel.h"
#include "shared/settings/CommonSettingsModel.h"
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"
#include "shared/settings/DisplaySettingsModel.h"
#include "shared/settings/DoorOpenAnyKeySettingsModel.h"
#include "shared/settings/FaceDetectionSettingsModel.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/FreePassageSettingsModel.h"
#include "shared/settings/FtpSettingsModel.h"
#include "shared/settings/FtpUpdatesSettingsModel.h"
#include "shared/settings/IncomingSettings.h"
#include "shared/settings/IotCloudSettingsModel.h"
#include "shared/settings/MotionDetectionSettingsModel.h"
#include "shared/settings/NfcReaderSettingsModel.h"
#include "shared/settings/OsdSettingsModel.h"
#include "shared/settings/PhotoEventsSettingsModel.h"
#include "shared/settings/PortsSettingsModel.h"
#include "shared/settings/SecuritySettingsModel.h"
#include "shared/settings/SipSettings.h"
#include "shared/settings/SyslogSettingsModel.h"
#include "shared/settings/SystemAudioSettingsModel.h"
#include "shared/settings/UkdNotifySettingsModel.h"
#include "shared/settings/UkdSettingsModel.h"
#include "shared/settings/VideoSettingsModel.h"
#include "shared/settings/WebrtcSettingsModel.h"
#include "shared/settings/WiegandReaderSettingsModel.h"
#include "storage/MainSettingsRecord.h"

namespace {

// One row of the section table. make returns a new model that the ConfigurationModel owns;
// validate and write are given that same model back, so all functions of a row must agree on its
// type.
struct SectionKind {
    const char* key;
    JsonObject* (*make)(const MainSettingsRecord& record);
    // Null: the section is not checked.
    bool (*validate)(JsonObject* model, FieldRead& read);
    bool (*write)(JsonObject* model, MainSettingsRecord& record);
};

// Produces the table functions for a section that maps to one block of the record. Member is a
// pointer to member that selects the block at compile time. The static_casts hold because Checked
// and Unchecked take all functions of a row from the same Block.
template <class Model, auto Member>
struct Block {
    static JsonObject* Make(const MainSettingsRecord& record) {
        return new Model(&(record.*Member));
    }
    static bool Validate(JsonObject* model, FieldRead& read) {
        return CheckModelRules(*static_cast<Model*>(model), read);
    }
    static bool Write(JsonObject* model, MainSettingsRecord& record) {
        return WriteModelBlock(*static_cast<Model*>(model), &(record.*Member));
    }
};

template <class Model, auto Member>
constexpr SectionKind Checked(const char* key) {
    return {key, &Block<Model, Member>::Make, &Block<Model, Member>::Validate,
            &Block<Model, Member>::Write};
}

// With a null validate, both Validate and the correction passes in KeepInNarrowedRanges skip the
// section, and its values are written as they were read.
template <class Model, auto Member>
constexpr SectionKind Unchecked(const char* key) {
    return {key, &Block<Model, Member>::Make, nullptr, &Block<Model, Member>::Write};
}

constexpr size_t kPhotoEventsSize = sizeof(MainSettingsRecord::photo_events);

// Unlike the other sections, this one is kept in the record as JSON text, so it is parsed here
// rather than built from a block.
JsonObject* MakePhotoEvents(const MainSettingsRecord& record) {
    auto* model = new PhotoEventsSettingsModel();
    // strnlen keeps the read inside the array even if the text fills it and has no terminating
    // zero.
    const size_t length = strnlen(record.photo_events, kPhotoEventsSize);
    if (length > 0) {
        // A text that does not parse leaves the empty list.
        model->FromJsonString(record.photo_events, static_cast<int>(length));
    }
    return model;
}

bool WritePhotoEvents(JsonObject* model, MainSettingsRecord& record) {
    std::vector<char> text;
    const size_t length = static_cast<size_t>(model->ToJsonText(text));
    // A cut text would be invalid JSON in the record.
    if (length == 0 || length >= kPhotoEventsSize) {
        Log("[E] Photo events do not fit the record");
        return false;
    }
    // Clearing first removes the tail of a longer old text: if 40 characters replace 100, bytes 40
    // to 99 would otherwise stay behind the new text. As length is below the array size, at least
    // one zero remains as terminator.
    memset(record.photo_events, 0, kPhotoEventsSize);
    memcpy(record.photo_events, text.data(), length);
    return true;
}

using R = MainSettingsRecord;

// Document order; the record keeps "photo_events" after "ftp".
const SectionKind kSections[ConfigurationModel::kSectionCount] = {
    Checked<SipSettings, &R::sip>("sip"),
    Checked<SystemAudioSettingsModel, &R::system_audio>("system_audio"),
    Checked<VideoSettingsModel, &R::video>("video"),
    Checked<DiscreteOutputLogicSettingsModel, &R::device_io>("device_io"),
    Checked<CommonSettingsModel, &R::common>("common"),
    Checked<IotCloudSettingsModel, &R::iot_cloud>("iot_cloud"),
    Checked<WiegandReaderSettingsModel, &R::wiegand_reader>("wiegand_reader"),
    Checked<NfcReaderSettingsModel, &R::nfc_reader>("nfc_reader"),
    {"photo_events", &MakePhotoEvents, nullptr, &WritePhotoEvents},
    Unchecked<FtpSettingsModel, &R::ftp>("ftp"),
    Checked<SyslogSettingsModel, &R::syslog>("syslog"),
    Unchecked<FtpUpdatesSettingsModel, &R::ftp_updates>("ftp_updates"),
    Checked<BackupSettingsModel, &R::ftp_backup>("ftp_backup"),
    Checked<FaceDetectionSettingsModel, &R::face_detection>("face_detection"),
    Checked<DisplaySettingsModel, &R::display>("display"),
    Checked<SecuritySettingsModel, &R::security>("security"),
    Checked<AnalogAudioSettingsModel, &R::app_audio>("app_audio"),
    Checked<AudioNotifySettingsModel, &R::audio_notify>("audio_notify"),
    Checked<OsdSettingsModel, &R::osd>("osd"),
    Checked<AudioRtspSettingsModel, &R::audio_rtsp>("audio_rtsp"),
    Checked<UkdSettingsModel, &R::ukd_device>("ukd_device"),
    Checked<UkdNotifySettingsModel, &R::ukd_notify_mode>("ukd_notify_mode"),
    Checked<AutoKeyCollectionSettingsModel, &R::auto_key_collection_mode>(
        "auto_key_collection_mode"),
    Checked<DoorOpenAnyKeySettingsModel, &R::door_open_any_key_mode>("door_open_any_key_mode"),
    Checked<FreePassageSettingsModel, &R::free_passage_mode>("free_passage_mode"),
    Checked<IncomingSettings, &R::incoming_call>("incoming_call"),
    Checked<WebrtcSettingsModel, &R::web_rtc>("web_rtc"),
    Checked<PortsSettingsModel, &R::ports>("ports"),
    Checked<MotionDetectionSettingsModel, &R::motion_detection>("motion_detection"),
    Checked<BleSettingsModel, &R::ble_settings>("ble_settings"),
};

// Positions in kSections, counted from 0. They must be changed together with the table:
// KeepInNarrowedRanges casts the models at these positions to fixed types, and a shifted row would
// make such a cast wrong.
constexpr int kPhotoEvents = 8;
constexpr int kFtp = 9;
constexpr int kCommon = 4;
constexpr int kFtpBackup = 12;
constexpr int kFaceDetection = 13;
constexpr int kOsd = 18;

}  // namespace

struct ConfigurationModel::Section {
    JsonObject* model = nullptr;
};

// record must point to a complete MainSettingsRecord, suitably aligned, as it is read in place.
// Sections are inserted in table order, which gives the document its order.
ConfigurationModel::ConfigurationModel(const uint8_t* record)
    : sections_(new Section[kSectionCount]) {
    const auto& settings = *reinterpret_cast<const MainSettingsRecord*>(record);
    for (int i = 0; i < kSectionCount; ++i) {
        sections_[i].model = kSections[i].make(settings);
        InsertValue(kSections[i].key, sections_[i].model, false);
    }
}

ConfigurationModel::~ConfigurationModel() {
    // The models were made with new by the table functions, and this class is their only owner, so
    // they are deleted one by one before the array that holds them.
    for (int i = 0; i < kSectionCount; ++i) {
        delete sections_[i].model;
    }
    delete[] sections_;
}

// Stops at the first refusal: read then describes the field, and refusedSection_ the section it
// belongs to. Later sections have not been looked at by then.
bool ConfigurationModel::Validate(FieldRead& read) {
    for (int i = 0; i < kSectionCount; ++i) {
        if (kSections[i].validate != nullptr && !kSections[i].validate(sections_[i].model, read)) {
            refusedSection_ = kSections[i].key;
            return false;
        }
    }
    return true;
}

// Corrects the models so that a later Validate need not refuse them for a number out of range.
// Four sections first apply their own narrowed ranges; then every checked section is validated
// again and again, with one refused number corrected each time.
void ConfigurationModel::KeepInNarrowedRanges(const char* who) {
    static_cast<FaceDetectionSettingsModel*>(sections_[kFaceDetection].model)
        ->KeepInNarrowedRanges(who);
    static_cast<CommonSettingsModel*>(sections_[kCommon].model)->KeepInNarrowedRanges(who);
    static_cast<BackupSettingsModel*>(sections_[kFtpBackup].model)->KeepInNarrowedRanges(who);
    static_cast<OsdSettingsModel*>(sections_[kOsd].model)->KeepInNarrowedRanges(who);
    for (int i = 0; i < kSectionCount; ++i) {
        JsonObject* model = sections_[i].model;
        if (kSections[i].validate == nullptr) {
            continue;
        }
        if (auto* backup = dynamic_cast<BackupSettingsModel*>(model)) {
            backup->KeepInRules(who, kSections[i].key);
        }
        // One number per pass; a section has far fewer than this.
        for (int pass = 0; pass < 64; ++pass) {
            // A new FieldRead for each pass, so the field of an earlier refusal cannot be mistaken
            // for the present one.
            FieldRead read;
            if (kSections[i].validate(model, read) ||
                // The threshold's own wider range has decided it above.
                (i == kFaceDetection && read.Field() == "threshold") ||
                !KeepRefusedNumberInRange(*model, read, who, kSections[i].key)) {
                break;
            }
        }
    }
}

// Stops at the first section that cannot be written, and the sections before it are then already
// in the record. If the photo events do not fit, for example, sections 0 to 7 and "ftp" have been
// replaced and the rest have not, so false means a mixed record.
bool ConfigurationModel::ToSettings(uint8_t* record) {
    auto& settings = *reinterpret_cast<MainSettingsRecord*>(record);
    for (int i = 0; i < kSectionCount; ++i) {
        // Record order: "ftp" lies before "photo_events".
        const int index = i == kPhotoEvents ? kFtp : i == kFtp ? kPhotoEvents : i;
        // index swaps just two positions: step 8 writes section 9, step 9 writes section 8, and
        // every other step writes its own. Model and write function use the same index, so they
        // always match.
        if (!kSections[index].write(sections_[index].model, settings)) {
            return false;
        }
    }
    return true;
}
