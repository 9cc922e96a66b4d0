/*
 * Holds the RTSP codec number and microphone level as JSON fields, loaded from a stored block,
 * checked, written back and logged on change.
 */
#include "shared/settings/AudioRtspSettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Audio rtsp";

// Pairs each stored codec number with its name for the log. The numbers run from 0 to 5, the same
// range Validate accepts, so a new codec needs a row here and a wider limit there.
const ValueName kCodecs[] = {{0, "PCM 16bit"},      {1, "G711a"},
                             {2, "G711u"},          {3, "16 KHz (PCM 16bit)"},
                             {4, "16 KHz (G711a)"}, {5, "16 KHz (G711u)"}};
}  // namespace

AudioRtspSettingsModel::AudioRtspSettingsModel() {
    codec = InsertValue("codec", 0, false);
    mic = InsertValue("mic", 0, false);
}

AudioRtspSettingsModel::AudioRtspSettingsModel(const AudioRtspBlock* block)
    : AudioRtspSettingsModel() {
    if (block == nullptr) {
        return;
    }
    codec->value = block->codec;
    mic->value = block->mic;
}

AudioRtspSettingsModel::~AudioRtspSettingsModel() = default;

bool AudioRtspSettingsModel::CloneTo(AudioRtspBlock* block) const {
    // No range check happens here; an unknown codec number would be stored unchanged.
    block->codec = codec->value;
    block->mic = mic->value;
    return true;
}

bool AudioRtspSettingsModel::Validate(FieldRead& read) const {
    return FieldInRange(read, mic, 0, 15) && FieldInRange(read, codec, 0, 5);
}

void AudioRtspSettingsModel::LogChanges(const AudioRtspSettingsModel& old) const {
    LogNumberChange(kTitle, "mic", old.mic->value, mic->value);
    LogNamedChange(kTitle, "codec", kCodecs, sizeof(kCodecs) / sizeof(kCodecs[0]), old.codec->value,
                   codec->value);
}
