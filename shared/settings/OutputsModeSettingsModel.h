// What the auto key collection and door-open-any-key mode sections share: a switch and the relays
// it drives.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class OutputsModeSettingsModel : public JsonObject {
public:
    ~OutputsModeSettingsModel() override;

    // Numbers and flags only, so this never fails; the reserved bytes stay as they are.
    bool CloneTo(OutputsModeBlock* block) const;
    bool Validate(FieldRead& read) const;

    JsonBoolField* active;
    JsonUCharField* outputsSet;

protected:
    // title names the section in the change lines; null block gives the defaults.
    OutputsModeSettingsModel(const char* title, const OutputsModeBlock* block);
    void LogModeChanges(const OutputsModeSettingsModel& old) const;

private:
    const char* title_;
};
