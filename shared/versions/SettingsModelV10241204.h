// The whole-settings document of the main settings record's layout 0x10241204 (19112 bytes):
// the layout before the current one: "common" and "wiegand_reader" a few bytes shorter, every later
// block lower.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10241204 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10241204;
    static constexpr size_t kRecordSize = 19112;
    static constexpr int kSectionCount = 30;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10241204(const uint8_t* record);
    ~SettingsModelV10241204() override;
};
