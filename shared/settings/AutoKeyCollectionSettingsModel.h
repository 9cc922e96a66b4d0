// The "Auto key collection" mode section: collecting keys automatically, with the relays it drives.
#pragma once

#include "shared/settings/OutputsModeSettingsModel.h"

class AutoKeyCollectionSettingsModel : public OutputsModeSettingsModel {
public:
    AutoKeyCollectionSettingsModel();
    // Reads the block; null gives the defaults.
    explicit AutoKeyCollectionSettingsModel(const OutputsModeBlock* block);
    ~AutoKeyCollectionSettingsModel() override;

    void LogChanges(const AutoKeyCollectionSettingsModel& old) const;
};
