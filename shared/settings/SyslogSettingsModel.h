// The "Syslog" settings section: the remote syslog server, its transport and the forwarded level.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class SyslogSettingsModel : public JsonObject {
public:
    SyslogSettingsModel();
    // Reads the block; null gives the defaults.
    explicit SyslogSettingsModel(const SyslogBlock* block);
    ~SyslogSettingsModel() override;

    // Every text fits its block field, so this never fails.
    bool CloneTo(SyslogBlock* block, FieldRead& read) const;
    // Only the level is checked; the sender deals with an unknown protocol.
    bool Validate(FieldRead& read) const;
    void LogChanges(const SyslogSettingsModel& old) const;

    JsonStringField* server;
    JsonStringField* protocol;
    JsonUCharField* level;
};
