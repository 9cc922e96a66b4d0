// The current layout's keys as a table, and records and documents built from it, byte by byte,
// independently of the models under test.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "shared/versions/SettingsModelV10250214.h"
#include "tests/shared_versions/LayoutRows.h"

namespace current_layout {

using namespace layout_rows;

inline const Row kRows[] = {
#include "tests/shared_versions/current_layout_table.inc"
};

// The document's sections, in the order the model writes them.
inline const char* const kSectionOrder[] = {
    "sip",
    "system_audio",
    "video",
    "device_io",
    "common",
    "iot_cloud",
    "wiegand_reader",
    "nfc_reader",
    "photo_events",
    "ftp",
    "syslog",
    "ftp_updates",
    "ftp_backup",
    "face_detection",
    "display",
    "security",
    "app_audio",
    "audio_notify",
    "osd",
    "audio_rtsp",
    "ukd_device",
    "ukd_notify_mode",
    "auto_key_collection_mode",
    "door_open_any_key_mode",
    "free_passage_mode",
    "incoming_call",
    "web_rtc",
    "ports",
    "motion_detection",
    "ble_settings",
};

constexpr size_t kRecordSize = 19120;
constexpr int kAreaWidth = 18324;
constexpr int kAreaHeight = 18325;

inline const Row& RowOf(const std::string& pointer) {
    for (const Row& row : kRows) {
        if (pointer == row.pointer) {
            return row;
        }
    }
    static const Row none{"", kText, 0, 0, 0, false};
    return none;
}

// The shared distinct record over the current layout's keys.
inline Record DistinctRecord() {
    return layout_rows::DistinctRecord(kRows, kRecordSize, kAreaWidth);
}

// The value a key should have in a model built from the record.
inline rapidjson::Value Expected(const Row& row, const Record& r,
                                 rapidjson::Document::AllocatorType& a) {
    return layout_rows::Expected(row, r, kAreaWidth, a);
}

inline std::unique_ptr<SettingsModelV10250214> Created() {
    return std::unique_ptr<SettingsModelV10250214>(
        static_cast<SettingsModelV10250214*>(SettingsModelV10250214::Create()));
}

inline Record Written(SettingsModelV10250214& model, bool* ok = nullptr) {
    Record out(kRecordSize, kFill);
    const bool written = model.CloneTo(out.data());
    if (ok != nullptr) {
        *ok = written;
    }
    return out;
}

}  // namespace current_layout
