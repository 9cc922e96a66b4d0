// The "System audio" settings section: speaker and microphone levels, voice-quality enhancement,
// echo cancellation with its parameter text, sample rate and noise reduction.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class SystemAudioSettingsModel : public JsonObject {
public:
    SystemAudioSettingsModel();
    // Reads the block; null gives the defaults.
    explicit SystemAudioSettingsModel(const SystemAudioBlock* block);
    ~SystemAudioSettingsModel() override;

    // The parameter text always fits its block field, so this never fails.
    bool CloneTo(SystemAudioBlock* block, FieldRead& read) const;
    // Same as ValidateAudioSettings.
    bool Validate(FieldRead& read) const;
    void LogChanges(const SystemAudioSettingsModel& old) const;

    JsonIntField* volume;
    JsonIntField* mic;
    JsonIntField* VQEMode;
    JsonIntField* EchoMode;
    JsonBoolField* AutoMicGain;
    JsonStringField* EchoParamLine;
    JsonIntField* SampleRate;
    JsonBoolField* anr;
};

// The section's check: modes and levels in range, a complete valid parameter text, a known sample
// rate.
bool ValidateAudioSettings(const SystemAudioSettingsModel& model, FieldRead& read);
inline bool ValidateAudioSettings(const SystemAudioSettingsModel& model) {
    FieldRead read;
    return ValidateAudioSettings(model, read);
}
