// The whole-settings document of the main settings record's layout 0x10240503 (16600 bytes):
// "ukd_audio", a second system audio block, in place of "app_audio"; "audio_rtsp" with
// "sampleRate".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240503 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240503;
    static constexpr size_t kRecordSize = 16600;
    static constexpr int kSectionCount = 25;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240503(const uint8_t* record);
    ~SettingsModelV10240503() override;
};
