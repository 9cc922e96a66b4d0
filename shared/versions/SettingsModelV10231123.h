// The whole-settings document of the main settings record's layout 0x10231123 (16572 bytes):
// "common" without "internalDtmfEnabled", "display" with four keys.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10231123 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10231123;
    static constexpr size_t kRecordSize = 16572;
    static constexpr int kSectionCount = 25;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10231123(const uint8_t* record);
    ~SettingsModelV10231123() override;
};
