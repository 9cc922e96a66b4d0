// The key tables of the 14 layouts before the current one, and records and documents built from
// them byte by byte, independently of the models under test.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shared/versions/SettingsModelV10231123.h"
#include "shared/versions/SettingsModelV10231221.h"
#include "shared/versions/SettingsModelV10240130.h"
#include "shared/versions/SettingsModelV10240226.h"
#include "shared/versions/SettingsModelV10240503.h"
#include "shared/versions/SettingsModelV10240514.h"
#include "shared/versions/SettingsModelV10240606.h"
#include "shared/versions/SettingsModelV10240717.h"
#include "shared/versions/SettingsModelV10240723.h"
#include "shared/versions/SettingsModelV10240906.h"
#include "shared/versions/SettingsModelV10241004.h"
#include "shared/versions/SettingsModelV10241007.h"
#include "shared/versions/SettingsModelV10241122.h"
#include "shared/versions/SettingsModelV10241204.h"
#include "tests/shared_versions/LayoutRows.h"

namespace older_layouts {

using namespace layout_rows;

// clang-format off
inline const Row kRows10241204[] = {
#include "tests/shared_versions/layout_10241204_table.inc"
};
inline const Row kRows10241122[] = {
#include "tests/shared_versions/layout_10241122_table.inc"
};
inline const Row kRows10241007[] = {
#include "tests/shared_versions/layout_10241007_table.inc"
};
inline const Row kRows10241004[] = {
#include "tests/shared_versions/layout_10241004_table.inc"
};
inline const Row kRows10240906[] = {
#include "tests/shared_versions/layout_10240906_table.inc"
};
inline const Row kRows10240723[] = {
#include "tests/shared_versions/layout_10240723_table.inc"
};
inline const Row kRows10240717[] = {
#include "tests/shared_versions/layout_10240717_table.inc"
};
inline const Row kRows10240606[] = {
#include "tests/shared_versions/layout_10240606_table.inc"
};
inline const Row kRows10240514[] = {
#include "tests/shared_versions/layout_10240514_table.inc"
};
inline const Row kRows10240503[] = {
#include "tests/shared_versions/layout_10240503_table.inc"
};
inline const Row kRows10240226[] = {
#include "tests/shared_versions/layout_10240226_table.inc"
};
inline const Row kRows10240130[] = {
#include "tests/shared_versions/layout_10240130_table.inc"
};
inline const Row kRows10231221[] = {
#include "tests/shared_versions/layout_10231221_table.inc"
};
inline const Row kRows10231123[] = {
#include "tests/shared_versions/layout_10231123_table.inc"
};
// clang-format on

struct Layout {
    uint32_t version;
    size_t size;  // record bytes
    int sections;
    // Points at one of the static kRows arrays and owns nothing. The pointer drops the array's
    // bound, so rowCount has to travel with it.
    const Row* rows;
    size_t rowCount;
    // Hands back a raw owning pointer typed as the base JsonObject; Created takes ownership and
    // casts it down.
    JsonObject* (*create)();
    // Gets a bare pointer with no length, so the caller must supply a record of the layout's full
    // size.
    VersionedSettingsModel* (*build)(const uint8_t* record);

    // With begin and end a Layout works in a range-for, and can itself be passed as the Rows
    // argument of the layout_rows templates.
    const Row* begin() const { return rows; }
    const Row* end() const { return rows + rowCount; }
};

// A constructor has no address to store in a table, so this wrapper gives Layout::build something
// to point at. The caller owns the result.
template <class Model>
VersionedSettingsModel* Build(const uint8_t* record) {
    return new Model(record);
}

// N is deduced from the array reference, so rowCount follows the table when rows are added or
// removed. Nothing ties the table to Model at compile time: a mismatched pair still builds, so
// keep the version numbers in the two names equal.
template <class Model, size_t N>
constexpr Layout LayoutOf(const Row (&rows)[N]) {
    return {Model::kLayout, Model::kRecordSize, Model::kSectionCount, rows, N,
            &Model::Create, &Build<Model>};
}

// Newest first, each the one before the next in the migration table.
inline const Layout kLayouts[] = {
    LayoutOf<SettingsModelV10241204>(kRows10241204),
    LayoutOf<SettingsModelV10241122>(kRows10241122),
    LayoutOf<SettingsModelV10241007>(kRows10241007),
    LayoutOf<SettingsModelV10241004>(kRows10241004),
    LayoutOf<SettingsModelV10240906>(kRows10240906),
    LayoutOf<SettingsModelV10240723>(kRows10240723),
    LayoutOf<SettingsModelV10240717>(kRows10240717),
    LayoutOf<SettingsModelV10240606>(kRows10240606),
    LayoutOf<SettingsModelV10240514>(kRows10240514),
    LayoutOf<SettingsModelV10240503>(kRows10240503),
    LayoutOf<SettingsModelV10240226>(kRows10240226),
    LayoutOf<SettingsModelV10240130>(kRows10240130),
    LayoutOf<SettingsModelV10231221>(kRows10231221),
    LayoutOf<SettingsModelV10231123>(kRows10231123),
};

// An unknown version does not fail: it falls through to the newest of the older layouts. A caller
// that must tell the two apart has to compare the returned version with the one it asked for.
inline const Layout& LayoutByVersion(uint32_t version) {
    for (const Layout& layout : kLayouts) {
        if (layout.version == version) {
            return layout;
        }
    }
    return kLayouts[0];
}

inline std::string Hex(uint32_t version) {
    // Needs 11 characters: "0x", eight digits and the terminator. Version 0x1A comes out as
    // "0x0000001A".
    char text[16];
    snprintf(text, sizeof text, "0x%08X", version);
    return text;
}

inline const Row* RowOf(const Layout& layout, const std::string& pointer) {
    for (const Row& row : layout) {
        // One side is a std::string, so this compares characters and not addresses.
        if (pointer == row.pointer) {
            return &row;
        }
    }
    // A missing key gives null here, unlike current_layout::RowOf, which returns an empty row;
    // check before dereferencing.
    return nullptr;
}

// The record places of the motion detection area, or -1.
inline int AreaWidthAt(const Layout& layout) {
    // DistinctRecord skips the area bytes on -1, but Expected indexes the record with this offset
    // for a kBitmask row, so a table with a bitmask must also have the areaWidth key.
    const Row* row = RowOf(layout, "/motion_detection/areaWidth");
    return row != nullptr ? row->offset : -1;
}

// The shared distinct record over the layout's keys.
inline Record DistinctRecord(const Layout& layout) {
    // The area is written after the rows, so 20 and 10 replace the offset-derived bytes the width
    // and height would otherwise hold.
    return layout_rows::DistinctRecord(layout, layout.size, AreaWidthAt(layout));
}

// The record a model fresh from Create writes over 0xAA.
inline Record ZeroWritten(const Layout& layout) {
    return layout_rows::ZeroWritten(layout, layout.size);
}

// The value a key should have in a model built from the record, read by the layout's rules.
inline rapidjson::Value Expected(const Layout& layout, const Row& row, const Record& r,
                                 rapidjson::Document::AllocatorType& a) {
    return layout_rows::Expected(row, r, AreaWidthAt(layout), a);
}

inline std::unique_ptr<VersionedSettingsModel> Created(const Layout& layout) {
    JsonObject* model = layout.create();
    // The downcast is unchecked. It holds because LayoutOf takes create and build from the same
    // Model, and Build compiles only if Model converts to VersionedSettingsModel.
    return std::unique_ptr<VersionedSettingsModel>(static_cast<VersionedSettingsModel*>(model));
}

inline std::unique_ptr<VersionedSettingsModel> Built(const Layout& layout, const Record& record) {
    // Only the data pointer is passed on, so a record shorter than layout.size would be read past
    // its end.
    return std::unique_ptr<VersionedSettingsModel>(layout.build(record.data()));
}

// The model written over 0xAA.
inline Record Written(const Layout& layout, VersionedSettingsModel& model, bool* ok = nullptr) {
    // Allocated at full size because CloneTo receives no length. Bytes the model leaves alone stay
    // 0xAA and show up in a comparison.
    Record out(layout.size, kFill);
    const bool written = model.CloneTo(out.data());
    // The record is returned even when CloneTo reports failure, so pass ok wherever the outcome
    // matters.
    if (ok != nullptr) {
        *ok = written;
    }
    return out;
}

// Offsets where two records differ, for a readable failure.
inline std::vector<int> Differences(const Record& a, const Record& b) {
    std::vector<int> at;
    // Stops after 20 offsets or at the end of the shorter record. An empty result therefore speaks
    // only for the common length, not for equal sizes.
    for (size_t i = 0; i < a.size() && i < b.size() && at.size() < 20; ++i) {
        if (a[i] != b[i]) {
            at.push_back(static_cast<int>(i));
        }
    }
    return at;
}

}  // namespace older_layouts
