// The "Display" settings section: what the panel's small display shows while idle, its message
// and scrolling times, the menu language and the keypad and display menu administrator password.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class DisplaySettingsModel : public JsonObject {
public:
    // Reads the block; none gives the defaults, the password from the factory-defaults file.
    DisplaySettingsModel();
    explicit DisplaySettingsModel(const DisplayBlock* block);
    ~DisplaySettingsModel() override;

    // False when the message does not fit its block field; the fields written before it keep their
    // new values, so callers write into a copy of the block.
    bool CloneTo(DisplayBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const DisplaySettingsModel& old) const;

    JsonUIntField* welcomeDisplay;
    JsonStringField* displayMessage;
    JsonUIntField* language;
    JsonStringField* adminPassword;
    JsonUIntField* changeLineTimeout;
    JsonUIntField* changeSymbolTimeout;
};
