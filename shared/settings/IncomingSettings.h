// The "Incoming" settings section: passing incoming calls on to the handset line, own number.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class IncomingSettings : public JsonObject {
public:
    IncomingSettings();
    // Reads the block; null gives the defaults.
    explicit IncomingSettings(const IncomingCallBlock* block);
    ~IncomingSettings() override;

    // False when a text does not fit its block field.
    bool CloneTo(IncomingCallBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const IncomingSettings& old) const;

    JsonBoolField* proxyToUkd;
    JsonStringField* ownNumber;
};
