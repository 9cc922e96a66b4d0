// The "IoT Cloud" section: the cloud broker the cloud bridge connects to and its account.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class IotCloudSettingsModel : public JsonObject {
public:
    IotCloudSettingsModel();
    // Reads the block; null gives the defaults.
    explicit IotCloudSettingsModel(const IotCloudBlock* block);
    ~IotCloudSettingsModel() override;

    // Every text buffer has its block field's size, so this never fails.
    bool CloneTo(IotCloudBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const IotCloudSettingsModel& old) const;

    JsonBoolField* use_tls;
    JsonStringField* host;
    JsonIntField* port;
    JsonStringField* username;
    JsonStringField* password;
    JsonBoolField* ignore_plan;
};
