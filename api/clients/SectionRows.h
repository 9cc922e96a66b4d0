// The settings sections the REST API changes, one row each: the section's set topic and the record
// a whole change of it is sent from, with the record's broker form. A route or a setter names the
// section; its topic is spelled here and nowhere else.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/clients/CacheRecords.h"
#include "api/converters/ApiBleSettings.h"
#include "api/converters/ApiCommonSettings.h"
#include "api/converters/ApiDisplaySettings.h"
#include "api/converters/ApiFaceDetectionSettings.h"
#include "api/converters/ApiFreePassageSettings.h"
#include "api/converters/ApiLanSettings.h"
#include "api/converters/ApiMotionDetectionSettings.h"
#include "api/converters/ApiNotifyAudioSettings.h"
#include "api/converters/ApiOsdSettings.h"
#include "api/converters/ApiPasswordPolicy.h"
#include "api/converters/ApiPortsSettings.h"
#include "api/converters/ApiRtspAudioSettings.h"
#include "api/converters/ApiSipSettings.h"
#include "api/converters/ApiTimeSettings.h"
#include "api/converters/ApiUkdSettings.h"
#include "api/converters/ApiVideoSettings.h"
#include "api/converters/ApiWiegandReaderSettings.h"
#include "common/text/TopicCatalogue.h"
#include "json/FieldRead.h"

enum class Section : uint8_t {
    kCommon,
    kLan,
    kSip,
    kDisplay,
    kSyslog,
    kUpdatesFtp,
    kBackup,
    kPhotoEventsFtp,
    kPhotoEvents,
    kWiegandReader,
    kNfcReader,
    kFaceDetection,
    kSystemAudio,
    kAudioApp,
    kNotifyAudio,
    kRtspAudio,
    kPorts,
    kBle,
    kFreePassage,
    kVideo,
    kMotionDetection,
    kIncoming,
    kTime,
    kWebrtc,
    kOsd,
    kUkd,
    kSecurity,
    kCount
};

// Each row's Form writes a change's broker form into text. A row whose record may hold a text the
// section cannot take whole takes a FieldRead too: false, with the read naming the field and why.

// A row whose record writes its own broker form; `way` is what that form asks beyond the record
// (the SIP account lines' leniency, the free passage switch).
template <TopicId SetTopic, typename Model>
struct RecordRow {
    static constexpr TopicId kSetTopic = SetTopic;
    using Record = Model;
    template <typename... Way>
    static bool Form(const Record& record, std::string& text, Way... way) {
        text = record.ToMqttJson(way...);
        return true;
    }
};

// A row whose change is the section's text as its route built it (checked there with the
// section's own model).
template <TopicId SetTopic>
struct TextRow {
    static constexpr TopicId kSetTopic = SetTopic;
    using Record = std::string;
    static bool Form(const std::string& record, std::string& text) {
        text = record;
        return true;
    }
};

// A row of a record without a broker form of its own: Form is the row's.
template <TopicId SetTopic, typename Model>
struct PlainRow {
    static constexpr TopicId kSetTopic = SetTopic;
    using Record = Model;
};

template <Section S>
struct SectionRow;

// clang-format off
template <> struct SectionRow<Section::kCommon> : RecordRow<TOPIC_SETTINGS_COMMON_SET, ApiCommonSettings> {};
template <> struct SectionRow<Section::kLan> : RecordRow<TOPIC_SETTINGS_LAN_SET, ApiLanSettings> {};
template <> struct SectionRow<Section::kSip> : RecordRow<TOPIC_SETTINGS_SIP_SET, ApiSipSettings> {};
template <> struct SectionRow<Section::kDisplay> : PlainRow<TOPIC_SETTINGS_DISPLAY_SET, ApiDisplaySettings> {
    static bool Form(const Record& record, std::string& text);
};
template <> struct SectionRow<Section::kSyslog> : PlainRow<TOPIC_SETTINGS_SYSLOG_SET, ApiSyslogSettings> {
    static bool Form(const Record& record, std::string& text);
};
template <> struct SectionRow<Section::kUpdatesFtp> : PlainRow<TOPIC_SETTINGS_UPDATES_FTP_SET, ApiFtpUpdateSettings> {
    static bool Form(const Record& record, std::string& text);
};
template <> struct SectionRow<Section::kBackup> : PlainRow<TOPIC_SETTINGS_BACKUP_SET, ApiFtpBackupSettings> {
    static bool Form(const Record& record, std::string& text);
};
// The photo events' FTP server: the server members of the record.
template <> struct SectionRow<Section::kPhotoEventsFtp> : PlainRow<TOPIC_SETTINGS_PHOTOEVENTS_FTP_SET, ApiPhotoEventsSettings> {
    static bool Form(const Record& record, std::string& text, FieldRead& read);
};
// The event codes that take a photo.
template <> struct SectionRow<Section::kPhotoEvents> : PlainRow<TOPIC_SETTINGS_PHOTOEVENTS_SET, std::vector<int32_t>> {
    static bool Form(const Record& events, std::string& text);
};
template <> struct SectionRow<Section::kWiegandReader> : RecordRow<TOPIC_SETTINGS_WIEGANDREADER_SET, ApiWiegandReaderSettings> {};
template <> struct SectionRow<Section::kNfcReader> : PlainRow<TOPIC_SETTINGS_NFCREADER_SET, ApiNfcReaderSettings> {
    static bool Form(const Record& record, std::string& text, FieldRead& read);
};
template <> struct SectionRow<Section::kFaceDetection> : RecordRow<TOPIC_SETTINGS_FACEDETECTION_SET, ApiFaceDetectionSettings> {};
template <> struct SectionRow<Section::kSystemAudio> : TextRow<TOPIC_SETTINGS_AUDIO_SET> {};
template <> struct SectionRow<Section::kAudioApp> : TextRow<TOPIC_SETTINGS_AUDIOAPP_SET> {};
template <> struct SectionRow<Section::kNotifyAudio> : RecordRow<TOPIC_SETTINGS_AUDIONOTIFY_SET, ApiNotifyAudioSettings> {};
template <> struct SectionRow<Section::kRtspAudio> : RecordRow<TOPIC_SETTINGS_AUDIORTSP_SET, ApiRtspAudioSettings> {};
template <> struct SectionRow<Section::kPorts> : RecordRow<TOPIC_SETTINGS_PORTS_SET, ApiPortsSettings> {};
template <> struct SectionRow<Section::kBle> : RecordRow<TOPIC_SETTINGS_BLE_SET, ApiBleSettings> {};
template <> struct SectionRow<Section::kFreePassage> : RecordRow<TOPIC_SETTINGS_MODE_FREEPASSAGE_SET, ApiFreePassageSettings> {};
template <> struct SectionRow<Section::kVideo> : RecordRow<TOPIC_SETTINGS_VIDEO_SET, ApiVideoSettings> {};
template <> struct SectionRow<Section::kMotionDetection> : RecordRow<TOPIC_SETTINGS_MOTIONDETECTION_SET, ApiMotionDetectionSettings> {};
template <> struct SectionRow<Section::kIncoming> : PlainRow<TOPIC_SETTINGS_INCOMING_SET, ApiIncomingSettings> {
    static bool Form(const Record& record, std::string& text, FieldRead& read);
};
template <> struct SectionRow<Section::kTime> : RecordRow<TOPIC_SETTINGS_TIME_SET, ApiTimeSettings> {};
template <> struct SectionRow<Section::kWebrtc> : PlainRow<TOPIC_SETTINGS_WEBRTC_SET, ApiWebrtcSettings> {
    static bool Form(const Record& record, std::string& text);
};
template <> struct SectionRow<Section::kOsd> : RecordRow<TOPIC_SETTINGS_OSD_SET, ApiOsdSettings> {};
template <> struct SectionRow<Section::kUkd> : RecordRow<TOPIC_SETTINGS_UKD_SET, ApiUkdSettings> {};
template <> struct SectionRow<Section::kSecurity> : RecordRow<TOPIC_SETTINGS_SECURITY_SET, ApiPasswordPolicy> {};
// clang-format on

// Whether a row's Form can refuse a field by name (it then takes the read that holds it).
template <class Row, class = void>
struct FormNamesFields : std::false_type {};
template <class Row>
struct FormNamesFields<
    Row, std::enable_if_t<std::is_same_v<decltype(&Row::Form), bool (*)(const typename Row::Record&,
                                                                        std::string&, FieldRead&)>>>
    : std::true_type {};

namespace section_rows {

template <size_t... I>
constexpr std::array<TopicId, sizeof...(I)> SetTopics(std::index_sequence<I...> /*unused*/) {
    return {{SectionRow<static_cast<Section>(I)>::kSetTopic...}};
}

// Read off the rows: a section without one does not build.
constexpr std::array<TopicId, static_cast<size_t>(Section::kCount)> kSetTopics =
    SetTopics(std::make_index_sequence<static_cast<size_t>(Section::kCount)>());

}  // namespace section_rows

// The set topic of a section named at run time (a route's registered sections).
constexpr TopicId SetTopicOf(Section section) {
    return section_rows::kSetTopics[static_cast<size_t>(section)];
}

// The set topics of the sections, in their order.
std::vector<TopicId> SetTopicsOf(const std::vector<Section>& sections);
