// The whole-settings document of the main settings record's layout 0x10240717 (17700 bytes):
// no "door_open_any_key_mode".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240717 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240717;
    static constexpr size_t kRecordSize = 17700;
    static constexpr int kSectionCount = 26;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240717(const uint8_t* record);
    ~SettingsModelV10240717() override;
};
