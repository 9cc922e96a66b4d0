// The whole-settings document of the main settings record's layout 0x10241122 (19096 bytes):
// no "ble_settings"; the record ends with the broker rights entries after "motion_detection".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10241122 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10241122;
    static constexpr size_t kRecordSize = 19096;
    static constexpr int kSectionCount = 29;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10241122(const uint8_t* record);
    ~SettingsModelV10241122() override;
};
