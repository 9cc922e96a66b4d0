// The "Wiegand reader" settings section: the external card reader's format, notifications, bit
// order, supply and LED mode.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class WiegandReaderSettingsModel : public JsonObject {
public:
    WiegandReaderSettingsModel();
    // Reads the block; null gives the defaults.
    explicit WiegandReaderSettingsModel(const WiegandReaderBlock* block);
    ~WiegandReaderSettingsModel() override;

    bool CloneTo(WiegandReaderBlock* block, FieldRead& read) const;

    bool CloneTo(WiegandReaderBlock* block) const {
        FieldRead read;

        return CloneTo(block, read);
    }
    bool Validate(FieldRead& read) const;
    void LogChanges(const WiegandReaderSettingsModel& old) const;

    JsonIntField* typeWiegand;
    JsonBoolField* muteNotifications;
    JsonBoolField* reverseDataOrder;
    JsonBoolField* enableSupply;
    JsonUCharField* ledMode;
};
