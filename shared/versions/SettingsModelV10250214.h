// The whole-settings document of the main settings record's current layout 0x10250214 (19120
// bytes): 30 sections, each built from its block of the record and written back into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "shared/versions/RecordBlockModel.h"
#include "shared/versions/VersionedSettingsModel.h"

class SettingsModelV10250214 : public VersionedSettingsModel {
public:
    static constexpr uint32_t kLayout = 0x10250214;
    static constexpr size_t kRecordSize = 19120;
    static constexpr int kSectionCount = 30;

    // A new model over an all-zero record, owned by the caller: the layout's migration-table
    // factory.
    static JsonObject* Create();

    // Reads record (at least kRecordSize bytes) during construction only.
    explicit SettingsModelV10250214(const uint8_t* record);
    ~SettingsModelV10250214() override;

    // Writes the sections in record order; false, when the photo events do not fit their block,
    // after the sections before it.
    bool CloneTo(void* record) override;
    bool NumbersFit(FieldRead& read) const override;

private:
    // Document order.
    JsonObjectField* sections_[kSectionCount] = {};
    std::unique_ptr<RecordBlockModel> models_[kSectionCount];
};
