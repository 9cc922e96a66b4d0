// The whole-settings document of one stored layout of the main settings record, described by a
// table of its sections (key, block start, builder): the older layouts' models are that table and
// a name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/versions/RecordBlockModel.h"
#include "shared/versions/VersionedSettingsModel.h"

struct LayoutSection {
    const char* key;
    uint32_t block;  // record offset of the section's block
    RecordBlockModel* (*make)(const uint8_t* block);
};

template <class Section>
RecordBlockModel* MakeSection(const uint8_t* block) {
    return new Section(block);
}

class LayoutSettingsModel : public VersionedSettingsModel {
public:
    ~LayoutSettingsModel() override;

    // Writes the sections in record order; false, when the photo events do not fit their block,
    // after the sections before it.
    bool CloneTo(void* record) override;
    bool NumbersFit(FieldRead& read) const override;

    // Zero bytes enough for the record of any layout: the record a factory builds its model over.
    static const uint8_t* ZeroRecord();

protected:
    // sections in document order; record is read during construction only.
    LayoutSettingsModel(const LayoutSection* sections, size_t count, const uint8_t* record);

private:
    const LayoutSection* sections_;
    size_t count_;
    std::vector<std::unique_ptr<RecordBlockModel>> models_;
    std::vector<JsonObjectField*> fields_;
    std::vector<size_t> recordOrder_;
};
