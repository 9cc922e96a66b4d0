// The "Ftp updates" settings section: the FTP server, login and path of the firmware file.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class FtpUpdatesSettingsModel : public JsonObject {
public:
    FtpUpdatesSettingsModel();
    // Reads the block; null gives the defaults.
    explicit FtpUpdatesSettingsModel(const FtpUpdatesBlock* block);
    ~FtpUpdatesSettingsModel() override;

    // Every text fits its block field, so this never fails.
    bool CloneTo(FtpUpdatesBlock* block, FieldRead& read) const;
    // Any server and path may be given.
    bool Validate() const;
    void LogChanges(const FtpUpdatesSettingsModel& old) const;

    JsonStringField* address;
    JsonStringField* user;
    JsonStringField* password;
    JsonStringField* dir;
    JsonStringField* file;
};
