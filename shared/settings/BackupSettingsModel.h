// The "Backup settings" section: the FTP server and folder the backup file goes to, and when.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class BackupSettingsModel : public JsonObject {
public:
    BackupSettingsModel();
    // Reads the block; null gives the defaults.
    explicit BackupSettingsModel(const FtpBackupBlock* block);
    ~BackupSettingsModel() override;

    // Every text buffer has its block field's size, so this never fails.
    bool CloneTo(FtpBackupBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    // Brings numbers a document written before their ranges were given may hold into them, each
    // with a line naming the section and the field (who starts it).
    void KeepInNarrowedRanges(const char* who);
    // A day an older program stored outside -1 and 1..31 comes to the nearest day, with a line;
    // true when it changed.
    bool KeepInRules(const char* who, const char* section);
    void LogChanges(const BackupSettingsModel& old) const;

    JsonStringField* address;
    JsonStringField* user;
    JsonStringField* password;
    JsonStringField* dir;
    JsonIntField* recurrenceMode;  // 0 disabled, 1 daily, 2 monthly
    JsonBoolField* mon;
    JsonBoolField* tue;
    JsonBoolField* wed;
    JsonBoolField* thu;
    JsonBoolField* fri;
    JsonBoolField* sat;
    JsonBoolField* sun;
    JsonUCharField* hours;
    JsonUCharField* minutes;
    JsonIntField* dayOfMonth;  // 1 to 31, or -1 for the last day
};
