// The current layout's keys as a table, and records and documents built from it, byte by byte,
// independently of the models under test.
#pragma once

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "intercom/versions/SettingsModelV10250214.h"
#include "tests/intercom_versions/LayoutRows.h"

namespace current_layout {

using namespace layout_rows;

inline const Row kRows[] = {
#include "tests/intercom_versions/current_layout_table.inc"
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
