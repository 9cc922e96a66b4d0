// The whole-settings document of the main settings record's layout 0x10240226 (16596 bytes):
// "video" without "use5m" and "allMediaRotate".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240226 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240226;
    static constexpr size_t kRecordSize = 16596;
    static constexpr int kSectionCount = 25;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240226(const uint8_t* record);
    ~SettingsModelV10240226() override;
};
