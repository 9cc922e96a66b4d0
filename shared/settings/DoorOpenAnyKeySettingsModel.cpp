/*
 * Gives the shared outputs mode model its own log title and, without a block, its own starting
 * values; reading a block and comparing two models are left to the base class.
 */
#include "shared/settings/DoorOpenAnyKeySettingsModel.h"

namespace {
const char* const kTitle = "Door open any key";
}  // namespace

DoorOpenAnyKeySettingsModel::DoorOpenAnyKeySettingsModel()
    : OutputsModeSettingsModel(kTitle, nullptr) {
    // Off, driving relay 1.
    active->value = false;
    outputsSet->value = 1;
}

DoorOpenAnyKeySettingsModel::DoorOpenAnyKeySettingsModel(const OutputsModeBlock* block)
    : OutputsModeSettingsModel(kTitle, block) {}

DoorOpenAnyKeySettingsModel::~DoorOpenAnyKeySettingsModel() = default;

void DoorOpenAnyKeySettingsModel::LogChanges(const DoorOpenAnyKeySettingsModel& old) const {
    LogModeChanges(old);
}
