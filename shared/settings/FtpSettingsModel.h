// The "Ftp settings" section: the FTP server and folder photo events are uploaded to.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class FtpSettingsModel : public JsonObject {
public:
    FtpSettingsModel();
    // Reads the block; null gives the defaults.
    explicit FtpSettingsModel(const FtpBlock* block);
    ~FtpSettingsModel() override;

    // Every text buffer has its block field's size, so this never fails.
    bool CloneTo(FtpBlock* block, FieldRead& read) const;
    bool Validate() const;
    void LogChanges(const FtpSettingsModel& old) const;

    JsonStringField* address;
    JsonStringField* user;
    JsonStringField* password;
    JsonStringField* dir;
};
