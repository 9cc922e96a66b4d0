// The "Door open any key" mode section: any key opens the door through the relays it names.
#pragma once

#include "shared/settings/OutputsModeSettingsModel.h"

class DoorOpenAnyKeySettingsModel : public OutputsModeSettingsModel {
public:
    DoorOpenAnyKeySettingsModel();
    // Reads the block; null gives the defaults.
    explicit DoorOpenAnyKeySettingsModel(const OutputsModeBlock* block);
    ~DoorOpenAnyKeySettingsModel() override;

    void LogChanges(const DoorOpenAnyKeySettingsModel& old) const;
};
