// The "Ble" settings section: the Bluetooth LE reader, its button and app modes, the distance
// trigger and how identifiers are passed on.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

// The distance trigger nested in the section.
class BleDistanceModel : public JsonObject {
public:
    BleDistanceModel();
    ~BleDistanceModel() override;

    JsonBoolField* enable;
    JsonIntField* triggered_rssi;
};

class BleSettingsModel : public JsonObject {
public:
    BleSettingsModel();
    // Reads the block; no block gives the defaults.
    explicit BleSettingsModel(const BleBlock* block);
    ~BleSettingsModel() override;

    bool CloneTo(BleBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const BleSettingsModel& old) const;

    JsonBoolField* enable;
    JsonBoolField* button_enable;
    JsonBoolField* app_enable;
    JsonObjectField* distance;
    JsonBoolField* translate_only_uid;
    JsonBoolField* reverse_data_order_uid;

    // The object behind distance, owned by the section model.
    BleDistanceModel* distanceModel;
};
