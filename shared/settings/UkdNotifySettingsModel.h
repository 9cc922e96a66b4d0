// The "Ukd notify" mode section: repeated notification of a flat on the handset line.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class UkdNotifySettingsModel : public JsonObject {
public:
    UkdNotifySettingsModel();
    // Reads the block; null gives the defaults.
    explicit UkdNotifySettingsModel(const UkdNotifyModeBlock* block);
    ~UkdNotifySettingsModel() override;

    // Numbers and flags only, so this never fails.
    bool CloneTo(UkdNotifyModeBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const UkdNotifySettingsModel& old) const;

    JsonBoolField* active;
    JsonUCharField* repeats;
    JsonUCharField* cycles;
    JsonBoolField* withDial;
};
