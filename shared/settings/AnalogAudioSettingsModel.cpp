/*
 * Carries audio levels between a stored settings block and JSON fields. The default constructor
 * registers the fields, and the block constructor runs it first and then overwrites the values.
 * After an edit, Validate checks the ranges, CloneTo writes the values back and LogChanges
 * compares them with an earlier model. These steps do not call one another, so their order is up
 * to the caller.
 */
#include "shared/settings/AnalogAudioSettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kAnalogTitle = "Analog audio";
const char* const kSipTitle = "Sip audio";
const char* const kWebrtcTitle = "Webrtc audio";

// The one place that sets the limits for the seven level fields: 0 and 15 pass, 16 does not.
bool LevelValid(FieldRead& read, const JsonIntField* level) {
    return FieldInRange(read, level, 0, 15);
}
}  // namespace

AnalogAudioSettingsModel::AnalogAudioSettingsModel() {
    sipMic = InsertValue("sipMic", 4, false);
    sipVolume = InsertValue("sipVolume", 15, false);
    ukdMic = InsertValue("ukdMic", 4, false);
    ukdVolume = InsertValue("ukdVolume", 15, false);
    webrtcMic = InsertValue("webrtcMic", 4, false);
    sipIncomingVolume = InsertValue("sipIncomingVolume", 4, false);
    sipProxyVolume = InsertValue("sipProxyVolume", 4, false);
    ignoreCustomUkdAudioSettings = InsertValue("ignoreCustomUkdAudioSettings", false, false);
    // The cast makes the argument an unsigned char, matching the JsonUCharField this member points
    // to; a plain 0 would be an int.
    ukdEchoCompensation = InsertValue("ukdEchoCompensation", static_cast<unsigned char>(0), false);
}

AnalogAudioSettingsModel::AnalogAudioSettingsModel(const AppAudioBlock* block)
    : AnalogAudioSettingsModel() {
    // The delegated constructor has already created the fields, so returning here leaves a
    // complete model.
    if (block == nullptr) {
        return;
    }
    sipMic->value = block->sipMic;
    sipVolume->value = block->sipVolume;
    ukdMic->value = block->ukdMic;
    ukdVolume->value = block->ukdVolume;
    webrtcMic->value = block->webrtcMic;
    sipIncomingVolume->value = block->sipIncomingVolume;
    sipProxyVolume->value = block->sipProxyVolume;
    // Any non-zero byte counts as true; a stored 2 is read as true and written back by CloneTo as
    // 1.
    ignoreCustomUkdAudioSettings->value = block->ignoreCustomUkdAudioSettings != 0;
    ukdEchoCompensation->value = block->ukdEchoCompensation;
}

AnalogAudioSettingsModel::~AnalogAudioSettingsModel() = default;

// Copies without checking ranges, so Validate has to come first. The block must not be null, and
// the result is always true.
bool AnalogAudioSettingsModel::CloneTo(AppAudioBlock* block) const {
    block->sipVolume = sipVolume->value;
    block->sipMic = sipMic->value;
    block->ukdVolume = ukdVolume->value;
    block->ukdMic = ukdMic->value;
    block->webrtcMic = webrtcMic->value;
    block->sipIncomingVolume = sipIncomingVolume->value;
    block->sipProxyVolume = sipProxyVolume->value;
    block->ignoreCustomUkdAudioSettings = ignoreCustomUkdAudioSettings->value ? 1 : 0;
    block->ukdEchoCompensation = ukdEchoCompensation->value;
    return true;
}

bool AnalogAudioSettingsModel::Validate(FieldRead& read) const {
    // The chain stops at the first field that fails, so later ones are not examined. The echo
    // value is an unsigned char, so the upper limit is what matters: 128 to 255 are refused.
    return LevelValid(read, sipMic) && LevelValid(read, sipVolume) && LevelValid(read, ukdMic) &&
           LevelValid(read, ukdVolume) && LevelValid(read, webrtcMic) &&
           LevelValid(read, sipIncomingVolume) && LevelValid(read, sipProxyVolume) &&
           FieldInRange(read, ukdEchoCompensation, 0, 127);
}

void AnalogAudioSettingsModel::LogChanges(const AnalogAudioSettingsModel& old) const {
    // The old value goes before the new one in each call; swapping them would report the change
    // backwards.
    LogFlagChange(kAnalogTitle, "ignoreCustomUkdAudioSettings",
                  old.ignoreCustomUkdAudioSettings->value, ignoreCustomUkdAudioSettings->value);
    LogNumberChange(kAnalogTitle, "ukdEchoCompensation", old.ukdEchoCompensation->value,
                    ukdEchoCompensation->value);
    LogNumberChange(kAnalogTitle, "ukdMic", old.ukdMic->value, ukdMic->value);
    LogNumberChange(kAnalogTitle, "ukdVolume", old.ukdVolume->value, ukdVolume->value);
    LogNumberChange(kSipTitle, "sipIncomingVolume", old.sipIncomingVolume->value,
                    sipIncomingVolume->value);
    LogNumberChange(kSipTitle, "sipMic", old.sipMic->value, sipMic->value);
    LogNumberChange(kSipTitle, "sipProxyVolume", old.sipProxyVolume->value, sipProxyVolume->value);
    LogNumberChange(kSipTitle, "sipVolume", old.sipVolume->value, sipVolume->value);
    LogNumberChange(kWebrtcTitle, "webrtcMic", old.webrtcMic->value, webrtcMic->value);
}
