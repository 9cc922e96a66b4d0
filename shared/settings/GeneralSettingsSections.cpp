// The table of the main record's settings sections, in publication order: the intercom's settings
// service keeps the record by it and Quenta checks a change with it.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/RemoteSyslog.h"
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
#include "shared/settings/SectionChanges.h"
#include "shared/settings/SecuritySettingsModel.h"
#include "shared/settings/SettingsSection.h"
#include "shared/settings/SipSettings.h"
#include "shared/settings/SyslogSettingsModel.h"
#include "shared/settings/SystemAudioSettingsModel.h"
#include "shared/settings/UkdNotifySettingsModel.h"
#include "shared/settings/UkdSettingsModel.h"
#include "shared/settings/VideoSettingsModel.h"
#include "shared/settings/WebrtcSettingsModel.h"
#include "shared/settings/WiegandReaderSettingsModel.h"

// The mode notices read `active` from the first byte of the block.
static_assert(offsetof(UkdNotifyModeBlock, active) == 0 &&
              offsetof(OutputsModeBlock, active) == 0 && offsetof(FreePassageBlock, active) == 0);

namespace {

// The audio hardware runs at one rate whatever a set asks for.
void FixSampleRate(MainSettingsRecord& record) {
    // Overwrites whatever the section holds: a SampleRate of 8000 becomes 16000. It is attached to
    // the audio row of the table only, and needs a writable record, unlike the syslog hook.
    record.system_audio.SampleRate = 16000;
}

// Hook of the syslog row. It takes the whole record, as the table's hooks do, and picks out its
// own block.
void UpdateRemoteSyslog(const MainSettingsRecord& record) {
    const SyslogBlock& syslog = record.syslog;
    // The BlockText results are temporaries that last until this call returns, so the pointers are
    // good only during it.
    RemoteSyslog::UpdateSettings(BlockText(syslog.server, sizeof syslog.server).c_str(),
                                 BlockText(syslog.protocol, sizeof syslog.protocol).c_str(),
                                 static_cast<int>(syslog.level));
}

// The photo events section is kept in the record as its JSON text.
struct PhotoEventsText {
    // Counts the terminating zero too, so the longest text that fits is kSize - 1 bytes.
    static constexpr size_t kSize = sizeof(MainSettingsRecord::photo_events);

    // Parses the change, renders the model back to text and stores that text. The record is
    // written only after both checks have passed, so a refusal leaves it as it was. The origin is
    // filled in before the length check and may therefore be set even when the result is false.
    static bool Apply(const char* payload, int length, MainSettingsRecord& record,
                      SettingsOrigin& origin, FieldRead& read) {
        auto* model = new PhotoEventsSettingsModel();
        // The envelope parses into this same model, which is why the model can be rendered below
        // once FromJsonString has succeeded.
        SettingsChangeModel envelope(model);
        // A length of zero or less is turned into -1, the value Render also passes for a
        // zero-terminated string.
        if (!envelope.FromJsonString(payload, length > 0 ? length : -1, read)) {
            return read.Refuse("settings", "is not a settings change");
        }
        envelope.GetOrigin(&origin.interface, origin.user, sizeof origin.user);
        std::vector<char> text;
        // The stored text is the model's own rendering and not the bytes of the payload, so the
        // payload's spacing does not reach the record. A negative result would turn into a huge
        // size_t here and be caught by the length check.
        const size_t written = static_cast<size_t>(model->ToJsonText(text));
        // Equality is refused as well, because a text of exactly kSize bytes would leave no room
        // for the terminating zero.
        if (written >= kSize) {
            Log("[E] Photo events do not fit the record");
            return read.Refuse("settings", "text of %zu bytes is longer than its %zu", written,
                               kSize - 1);
        }
        // Clearing the whole field supplies the terminating zero, since only the text's own bytes
        // are copied next. It also removes the tail of a longer earlier text: 40 bytes stored over
        // 100 would otherwise leave 60 old ones behind.
        memset(record.photo_events, 0, kSize);
        memcpy(record.photo_events, text.data(), written);
        return true;
    }

    // Returns false, with text untouched, when the section equals the published one and force is
    // off; otherwise fills text and returns true. With force on, the comparison has no effect and
    // no changes are logged.
    static bool Render(const MainSettingsRecord& published, const MainSettingsRecord& current,
                       bool force, std::vector<char>& text) {
        std::string now = BlockText(current.photo_events, kSize);
        std::string old = BlockText(published.photo_events, kSize);
        // Comparing the stored texts first means that an unchanged section is never parsed.
        if (!force && now == old) {
            return false;
        }
        PhotoEventsSettingsModel parsed;
        // A separate model for the fallback, because a failed parse may leave the first one partly
        // filled.
        PhotoEventsSettingsModel defaults;
        PhotoEventsSettingsModel* model = &parsed;
        if (!parsed.FromJsonString(now.c_str(), -1)) {
            Log("[W] Photo events are invalid");
            // The defaults are only rendered for publication; the record is const here and keeps
            // its invalid text.
            model = &defaults;
        } else if (!force) {
            // Reached only after a good parse and without force, so defaults that stand in for a
            // bad text are not logged as changes.
            parsed.LogChanges(old.c_str());
        }
        model->ToJsonText(text);
        return true;
    }

    // Points into the record itself, so the pointer lasts no longer than the record. The number of
    // bytes behind it is kSize, given next to this function in kOps.
    static const uint8_t* BlockOf(const MainSettingsRecord& record) {
        return reinterpret_cast<const uint8_t*>(record.photo_events);
    }

    // Filled by position, so the order has to match the members of SettingsSectionOps. This is the
    // hand-written counterpart of what SectionOps supplies for sections kept as typed blocks.
    static constexpr SettingsSectionOps kOps = {&Apply, &Render, &BlockOf, kSize};
};

}  // namespace

// Each row gives the set topic, the get topic and the operations, then optionally flags, a mode
// notice and two hooks. Members left out at the end become zero or null, so 0 and nullptr are
// written only to reach a later one, as in the audio and syslog rows. SectionOps ties a model to
// its member of the record, and a wrong pair of topics would still compile. A notice takes exactly
// three strings, and the block of its row must begin with `active`, so a new mode block belongs in
// the static_assert above.
const SettingsSection kGeneralSettingsSections[] = {
    {TOPIC_SETTINGS_SIP_SET, TOPIC_SETTINGS_SIP_GET,
     SectionOps<SipSettings, &MainSettingsRecord::sip>},
    {TOPIC_SETTINGS_AUDIO_SET, TOPIC_SETTINGS_AUDIO_GET,
     SectionOps<SystemAudioSettingsModel, &MainSettingsRecord::system_audio>, 0, nullptr,
     &FixSampleRate},
    {TOPIC_SETTINGS_AUDIOAPP_SET, TOPIC_SETTINGS_AUDIOAPP_GET,
     SectionOps<AnalogAudioSettingsModel, &MainSettingsRecord::app_audio>, kSectionEchoToBoard},
    {TOPIC_SETTINGS_AUDIONOTIFY_SET, TOPIC_SETTINGS_AUDIONOTIFY_GET,
     SectionOps<AudioNotifySettingsModel, &MainSettingsRecord::audio_notify>},
    {TOPIC_SETTINGS_VIDEO_SET, TOPIC_SETTINGS_VIDEO_GET,
     SectionOps<VideoSettingsModel, &MainSettingsRecord::video>},
    {TOPIC_SETTINGS_OSD_SET, TOPIC_SETTINGS_OSD_GET,
     SectionOps<OsdSettingsModel, &MainSettingsRecord::osd>},
    {TOPIC_SETTINGS_DEVICEIO_SET, TOPIC_SETTINGS_DEVICEIO_GET,
     SectionOps<DiscreteOutputLogicSettingsModel, &MainSettingsRecord::device_io>, kSectionBoard},
    {TOPIC_SETTINGS_COMMON_SET, TOPIC_SETTINGS_COMMON_GET,
     SectionOps<CommonSettingsModel, &MainSettingsRecord::common>, kSectionBoard},
    {TOPIC_SETTINGS_IOT_SET, TOPIC_SETTINGS_IOT_GET,
     SectionOps<IotCloudSettingsModel, &MainSettingsRecord::iot_cloud>, kSectionRestartsBroker},
    {TOPIC_SETTINGS_WIEGANDREADER_SET, TOPIC_SETTINGS_WIEGANDREADER_GET,
     SectionOps<WiegandReaderSettingsModel, &MainSettingsRecord::wiegand_reader>, kSectionBoard},
    {TOPIC_SETTINGS_NFCREADER_SET, TOPIC_SETTINGS_NFCREADER_GET,
     SectionOps<NfcReaderSettingsModel, &MainSettingsRecord::nfc_reader>, kSectionBoard},
    {TOPIC_SETTINGS_PHOTOEVENTS_FTP_SET, TOPIC_SETTINGS_PHOTOEVENTS_FTP_GET,
     SectionOps<FtpSettingsModel, &MainSettingsRecord::ftp>},
    {TOPIC_SETTINGS_PHOTOEVENTS_SET, TOPIC_SETTINGS_PHOTOEVENTS_GET, &PhotoEventsText::kOps},
    {TOPIC_SETTINGS_SYSLOG_SET, TOPIC_SETTINGS_SYSLOG_GET,
     SectionOps<SyslogSettingsModel, &MainSettingsRecord::syslog>, kSectionRestartsBroker, nullptr,
     nullptr, &UpdateRemoteSyslog},
    {TOPIC_SETTINGS_UPDATES_FTP_SET, TOPIC_SETTINGS_UPDATES_FTP_GET,
     SectionOps<FtpUpdatesSettingsModel, &MainSettingsRecord::ftp_updates>},
    {TOPIC_SETTINGS_BACKUP_SET, TOPIC_SETTINGS_BACKUP_GET,
     SectionOps<BackupSettingsModel, &MainSettingsRecord::ftp_backup>},
    {TOPIC_SETTINGS_FACEDETECTION_SET, TOPIC_SETTINGS_FACEDETECTION_GET,
     SectionOps<FaceDetectionSettingsModel, &MainSettingsRecord::face_detection>},
    {TOPIC_SETTINGS_DISPLAY_SET, TOPIC_SETTINGS_DISPLAY_GET,
     SectionOps<DisplaySettingsModel, &MainSettingsRecord::display>, kSectionBoard},
    {TOPIC_SETTINGS_SECURITY_SET, TOPIC_SETTINGS_SECURITY_GET,
     SectionOps<SecuritySettingsModel, &MainSettingsRecord::security>},
    {TOPIC_SETTINGS_AUDIORTSP_SET, TOPIC_SETTINGS_AUDIORTSP_GET,
     SectionOps<AudioRtspSettingsModel, &MainSettingsRecord::audio_rtsp>},
    {TOPIC_SETTINGS_UKD_SET, TOPIC_SETTINGS_UKD_GET,
     SectionOps<UkdSettingsModel, &MainSettingsRecord::ukd_device>, kSectionBoard},
    {TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_SET, TOPIC_SETTINGS_MODE_AUTOKEYCOLLECTION_GET,
     SectionOps<AutoKeyCollectionSettingsModel, &MainSettingsRecord::auto_key_collection_mode>, 0,
     "[N] %s auto key collection mode. Username:%s, From:%s"},
    {TOPIC_SETTINGS_MODE_DOOROPENANYKEY_SET, TOPIC_SETTINGS_MODE_DOOROPENANYKEY_GET,
     SectionOps<DoorOpenAnyKeySettingsModel, &MainSettingsRecord::door_open_any_key_mode>, 0,
     "[N] %s door opening mode with any key. Username:%s, From:%s"},
    {TOPIC_SETTINGS_MODE_UKDNOTIFY_SET, TOPIC_SETTINGS_MODE_UKDNOTIFY_GET,
     SectionOps<UkdNotifySettingsModel, &MainSettingsRecord::ukd_notify_mode>, 0,
     "[N] %s analog notification mode. Username:%s, From:%s"},
    {TOPIC_SETTINGS_MODE_FREEPASSAGE_SET, TOPIC_SETTINGS_MODE_FREEPASSAGE_GET,
     SectionOps<FreePassageSettingsModel, &MainSettingsRecord::free_passage_mode>, kSectionBoard,
     "[N] %s free passage mode. Username:%s, From:%s"},
    {TOPIC_SETTINGS_INCOMING_SET, TOPIC_SETTINGS_INCOMING_GET,
     SectionOps<IncomingSettings, &MainSettingsRecord::incoming_call>},
    {TOPIC_SETTINGS_WEBRTC_SET, TOPIC_SETTINGS_WEBRTC_GET,
     SectionOps<WebrtcSettingsModel, &MainSettingsRecord::web_rtc>},
    {TOPIC_SETTINGS_PORTS_SET, TOPIC_SETTINGS_PORTS_GET,
     SectionOps<PortsSettingsModel, &MainSettingsRecord::ports>},
    {TOPIC_SETTINGS_MOTIONDETECTION_SET, TOPIC_SETTINGS_MOTIONDETECTION_GET,
     SectionOps<MotionDetectionSettingsModel, &MainSettingsRecord::motion_detection>},
    {TOPIC_SETTINGS_BLE_SET, TOPIC_SETTINGS_BLE_GET,
     SectionOps<BleSettingsModel, &MainSettingsRecord::ble_settings>, kSectionBoard},
};

// Worked out from the array, so adding or removing a row needs no change here. It has to stand in
// this file after the table, where the array's full size is known.
const size_t kGeneralSettingsSectionCount =
    sizeof kGeneralSettingsSections / sizeof kGeneralSettingsSections[0];
