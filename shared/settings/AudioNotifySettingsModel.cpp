/*
 * Moves the notification volume and the end-of-conversation flag between a stored block and JSON
 * fields, with separate steps for checking, writing back and logging differences.
 */
#include "shared/settings/AudioNotifySettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Audio notify";
}  // namespace

AudioNotifySettingsModel::AudioNotifySettingsModel() {
    volume = InsertValue("volume", 15, false);
    enableEndConversationSound = InsertValue("enableEndConversationSound", false, false);
}

AudioNotifySettingsModel::AudioNotifySettingsModel(const AudioNotifyBlock* block)
    : AudioNotifySettingsModel() {
    // The fields already hold 15 and false at this point, so a null block still gives a usable
    // model.
    if (block == nullptr) {
        return;
    }
    volume->value = block->volume;
    enableEndConversationSound->value = block->enableEndConversationSound != 0;
}

AudioNotifySettingsModel::~AudioNotifySettingsModel() = default;

bool AudioNotifySettingsModel::CloneTo(AudioNotifyBlock* block) const {
    // Stored as it stands; the 0 to 15 limit is enforced only by Validate, so call that first.
    block->volume = volume->value;
    block->enableEndConversationSound = enableEndConversationSound->value ? 1 : 0;
    return true;
}

bool AudioNotifySettingsModel::Validate(FieldRead& read) const {
    return FieldInRange(read, volume, 0, 15);
}

void AudioNotifySettingsModel::LogChanges(const AudioNotifySettingsModel& old) const {
    LogFlagChange(kTitle, "enableEndConversationSound", old.enableEndConversationSound->value,
                  enableEndConversationSound->value);
    LogNumberChange(kTitle, "volume", old.volume->value, volume->value);
}
