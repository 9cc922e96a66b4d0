// The "Free passage" mode section: relays held open over a period of dates, times and weekdays.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class FreePassageSettingsModel : public JsonObject {
public:
    FreePassageSettingsModel();
    // Reads the block; null gives the defaults.
    explicit FreePassageSettingsModel(const FreePassageBlock* block);
    ~FreePassageSettingsModel() override;

    // Numbers and flags only, so this never fails; the reserved bytes stay as they are.
    bool CloneTo(FreePassageBlock* block) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const FreePassageSettingsModel& old) const;

    JsonBoolField* active;
    JsonUCharField* outputsSet;
    JsonUIntField* startDate;  // Unix time of a day, UTC
    JsonUIntField* startTime;  // seconds of the day
    JsonUIntField* endDate;
    JsonUIntField* endTime;
    JsonBoolField* selectDate;
    JsonBoolField* selectTime;
    JsonBoolField* mon;
    JsonBoolField* tue;
    JsonBoolField* wed;
    JsonBoolField* thu;
    JsonBoolField* fri;
    JsonBoolField* sat;
    JsonBoolField* sun;
    JsonBoolField* showMessageText;
};
