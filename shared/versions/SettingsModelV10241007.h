// The whole-settings document of the main settings record's layout 0x10241007 (17900 bytes):
// "syslog" without "level", "face_detection" without "request", no block after "motion_detection".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10241007 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10241007;
    static constexpr size_t kRecordSize = 17900;
    static constexpr int kSectionCount = 29;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10241007(const uint8_t* record);
    ~SettingsModelV10241007() override;
};
