// The whole-settings document of the main settings record's layout 0x10240723 (17704 bytes):
// no "free_passage_mode", "common" without "outputsSet".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240723 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240723;
    static constexpr size_t kRecordSize = 17704;
    static constexpr int kSectionCount = 27;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240723(const uint8_t* record);
    ~SettingsModelV10240723() override;
};
