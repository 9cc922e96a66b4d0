// The whole-settings document of the main settings record's layout 0x10240906 (17736 bytes):
// "free_passage_mode" without "showMessageText".
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/versions/LayoutSettingsModel.h"

class SettingsModelV10240906 : public LayoutSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10240906;
    static constexpr size_t kRecordSize = 17736;
    static constexpr int kSectionCount = 28;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10240906(const uint8_t* record);
    ~SettingsModelV10240906() override;
};
