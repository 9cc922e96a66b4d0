// The whole-settings document of the main settings record's layout 0x10240514 (15580 bytes):
// "sip_audio" in place of "system_audio", seven "app_audio" levels, no "ports".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240514 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240514;
    static constexpr size_t kRecordSize = 15580;
    static constexpr int kSectionCount = 25;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240514(const uint8_t* record);
    ~SettingsModelV10240514() override;
};
