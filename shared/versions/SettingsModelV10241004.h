// The whole-settings document of the main settings record's layout 0x10241004 (17736 bytes):
// image blocks with "minRectSize", a 65-byte "osd" name, "ports" with "rtspPort" alone, no
// "motion_detection".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10241004 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10241004;
    static constexpr size_t kRecordSize = 17736;
    static constexpr int kSectionCount = 28;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10241004(const uint8_t* record);
    ~SettingsModelV10241004() override;
};
