// The whole-settings document of the main settings record's layout 0x10240606 (15588 bytes):
// "app_audio" without "ukdEchoCompensation", the flat "ukd_device" without line tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240606 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240606;
    static constexpr size_t kRecordSize = 15588;
    static constexpr int kSectionCount = 26;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240606(const uint8_t* record);
    ~SettingsModelV10240606() override;
};
