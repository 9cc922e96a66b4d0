/*
 * Carries the notification settings between the stored block and JSON fields; CloneTo writes the
 * counts unchecked, so Validate has to pass first.
 */
#include "shared/settings/UkdNotifySettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Ukd notify";

}  // namespace

// Delegates with null, so the defaults are written in one place only.
UkdNotifySettingsModel::UkdNotifySettingsModel() : UkdNotifySettingsModel(nullptr) {}

UkdNotifySettingsModel::UkdNotifySettingsModel(const UkdNotifyModeBlock* block) {
    active = InsertValue("active", false, false);
    // The cast keeps the argument an unsigned char like the field; a plain 3 would be an int.
    repeats = InsertValue("repeats", static_cast<unsigned char>(3), false);
    cycles = InsertValue("cycles", static_cast<unsigned char>(3), false);
    withDial = InsertValue("withDial", false, false);
    if (block == nullptr) {
        return;
    }
    active->value = block->active != 0;
    repeats->value = block->repeats;
    cycles->value = block->cycles;
    withDial->value = block->withDial != 0;
}

UkdNotifySettingsModel::~UkdNotifySettingsModel() = default;

bool UkdNotifySettingsModel::CloneTo(UkdNotifyModeBlock* block) const {
    block->active = active->value ? 1 : 0;
    block->repeats = repeats->value;
    block->cycles = cycles->value;
    block->withDial = withDial->value ? 1 : 0;
    return true;
}

bool UkdNotifySettingsModel::Validate(FieldRead& read) const {
    // Both counts need at least 1, so 0 is refused even when active is off; the defaults of 3
    // pass. A wrong repeats returns before cycles is looked at.
    return FieldInRange(read, repeats, 1, 100) && FieldInRange(read, cycles, 1, 100);
}

void UkdNotifySettingsModel::LogChanges(const UkdNotifySettingsModel& old) const {
    LogFlagChange(kTitle, "active", old.active->value, active->value);
    LogNumberChange(kTitle, "cycles", old.cycles->value, cycles->value);
    LogNumberChange(kTitle, "repeats", old.repeats->value, repeats->value);
    LogFlagChange(kTitle, "withDial", old.withDial->value, withDial->value);
}
