// The "Analog audio" settings section: levels of SIP, handset-line and browser calls and the
// handset line's echo compensation.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class AnalogAudioSettingsModel : public JsonObject {
public:
    AnalogAudioSettingsModel();
    // Reads the block; null gives the defaults.
    explicit AnalogAudioSettingsModel(const AppAudioBlock* block);
    ~AnalogAudioSettingsModel() override;

    bool CloneTo(AppAudioBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const AnalogAudioSettingsModel& old) const;

    JsonIntField* sipMic;
    JsonIntField* sipVolume;
    JsonIntField* ukdMic;
    JsonIntField* ukdVolume;
    JsonIntField* webrtcMic;
    JsonIntField* sipIncomingVolume;
    JsonIntField* sipProxyVolume;
    JsonBoolField* ignoreCustomUkdAudioSettings;
    JsonUCharField* ukdEchoCompensation;
};
