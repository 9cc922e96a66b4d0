// The "Audio notify" settings section: notification sound level and the end-of-call sound.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class AudioNotifySettingsModel : public JsonObject {
public:
    AudioNotifySettingsModel();
    // Reads the block; null gives the defaults.
    explicit AudioNotifySettingsModel(const AudioNotifyBlock* block);
    ~AudioNotifySettingsModel() override;

    bool CloneTo(AudioNotifyBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const AudioNotifySettingsModel& old) const;

    JsonIntField* volume;
    JsonBoolField* enableEndConversationSound;
};
