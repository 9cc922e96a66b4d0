// The whole-settings document of the main settings record's layout 0x10231221 (16584 bytes):
// "common" with "sosBacklightFlashPeriodSecs", "audio_notify" with "volume" alone, "ukd_device"
// without "ringType".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10231221 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10231221;
    static constexpr size_t kRecordSize = 16584;
    static constexpr int kSectionCount = 25;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10231221(const uint8_t* record);
    ~SettingsModelV10231221() override;
};
