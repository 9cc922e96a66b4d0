/*
 * Specialises the shared outputs-mode section with its own title and defaults, leaving the fields
 * and the comparison to the base class.
 */
#include "shared/settings/AutoKeyCollectionSettingsModel.h"

namespace {
const char* const kTitle = "Auto key collection";
}  // namespace

// The base constructor has to run first, because active and outputsSet are overwritten through its
// field pointers.
AutoKeyCollectionSettingsModel::AutoKeyCollectionSettingsModel()
    : OutputsModeSettingsModel(kTitle, nullptr) {
    // Off, driving relay 1.
    active->value = false;
    outputsSet->value = 1;
}

AutoKeyCollectionSettingsModel::AutoKeyCollectionSettingsModel(const OutputsModeBlock* block)
    : OutputsModeSettingsModel(kTitle, block) {}

AutoKeyCollectionSettingsModel::~AutoKeyCollectionSettingsModel() = default;

void AutoKeyCollectionSettingsModel::LogChanges(const AutoKeyCollectionSettingsModel& old) const {
    LogModeChanges(old);
}
