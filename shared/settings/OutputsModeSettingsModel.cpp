/*
 * Gives derived mode sections their two fields, block conversion and change lines, with the
 * derived class supplying the section title.
 */
#include "shared/settings/OutputsModeSettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

// The title pointer is kept, not copied, so the text must outlive the model; a string literal
// does.
OutputsModeSettingsModel::OutputsModeSettingsModel(const char* title, const OutputsModeBlock* block)
    : title_(title) {
    active = InsertValue("active", false, false);
    // The cast selects the unsigned char field type; a plain 1 would create an int field.
    outputsSet = InsertValue("outputsSet", static_cast<unsigned char>(1), false);
    if (block == nullptr) {
        return;
    }
    active->value = block->active != 0;
    outputsSet->value = block->outputsSet;
}

OutputsModeSettingsModel::~OutputsModeSettingsModel() = default;

bool OutputsModeSettingsModel::CloneTo(OutputsModeBlock* block) const {
    block->active = active->value ? 1 : 0;
    block->outputsSet = outputsSet->value;
    return true;
}

bool OutputsModeSettingsModel::Validate(FieldRead& read) const {
    // Relays 1 to 6.
    return FieldInRange(read, outputsSet, 0, 63);
}

void OutputsModeSettingsModel::LogModeChanges(const OutputsModeSettingsModel& old) const {
    LogFlagChange(title_, "active", old.active->value, active->value);
    LogRelaySetChange(title_, "outputsSet", old.outputsSet->value, outputsSet->value);
}
