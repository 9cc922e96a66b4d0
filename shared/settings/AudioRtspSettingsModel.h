// The "Audio rtsp" settings section: codec and microphone level of the camera's RTSP audio.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class AudioRtspSettingsModel : public JsonObject {
public:
    AudioRtspSettingsModel();
    // Reads the block; null gives the defaults.
    explicit AudioRtspSettingsModel(const AudioRtspBlock* block);
    ~AudioRtspSettingsModel() override;

    bool CloneTo(AudioRtspBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const AudioRtspSettingsModel& old) const;

    JsonIntField* codec;
    JsonIntField* mic;
};
