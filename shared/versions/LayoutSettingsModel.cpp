/*
 * Builds a settings document from a section table and writes it back to a record. One index i
 * links the table row, the model and the field of a section, while recordOrder_ holds those
 * indices sorted by block offset. The table is kept by pointer and must outlive the model.
 */
#include "shared/versions/LayoutSettingsModel.h"

#include <algorithm>

namespace {

// The largest record of any layout.
constexpr size_t kLargestRecord = 19120;
// The constructor is not told the record's size, so this array must grow with any larger layout
// built over it.
const uint8_t kZeroRecord[kLargestRecord] = {};

}  // namespace

const uint8_t* LayoutSettingsModel::ZeroRecord() {
    return kZeroRecord;
}

LayoutSettingsModel::LayoutSettingsModel(const LayoutSection* sections, size_t count,
                                         const uint8_t* record)
    : sections_(sections), count_(count) {
    // Each section is owned from the moment it exists, so a failure half-way frees the ones built.
    models_.reserve(count);
    fields_.reserve(count);
    recordOrder_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // The room reserved above means emplace_back need not reallocate before it takes ownership
        // of the new model.
        models_.emplace_back(sections[i].make(record + sections[i].block));
    }
    for (size_t i = 0; i < count; ++i) {
        fields_.push_back(InsertValue(sections[i].key, models_[i].get(), false));
        recordOrder_.push_back(i);
    }
    // Sorts indices, not sections: blocks at 500, 0 and 200 give the order 1, 2, 0.
    std::sort(recordOrder_.begin(), recordOrder_.end(),
              [sections](size_t a, size_t b) { return sections[a].block < sections[b].block; });
}

LayoutSettingsModel::~LayoutSettingsModel() = default;

bool LayoutSettingsModel::NumbersFit(FieldRead& read) const {
    for (size_t i = 0; i < models_.size(); ++i) {
        if (!models_[i]->NumbersFit(read)) {
            // Set only on a refusal, so it tells something only after a false result.
            unfitSection_ = sections_[i].key;
            return false;
        }
    }
    return true;
}

bool LayoutSettingsModel::CloneTo(void* record) {
    auto* bytes = static_cast<uint8_t*>(record);
    for (size_t index : recordOrder_) {
        // The cast holds because the constructor filled these fields with RecordBlockModel
        // pointers.
        auto* section = static_cast<RecordBlockModel*>(fields_[index]->value);
        if (!section->WriteBlock(bytes + sections_[index].block)) {
            return false;
        }
    }
    return true;
}
