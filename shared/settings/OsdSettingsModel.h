// The "Osd" settings section: date, time and name overlaid on the camera image.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class OsdSettingsModel : public JsonObject {
public:
    OsdSettingsModel();
    // Reads the block; null gives all zero, false and empty.
    explicit OsdSettingsModel(const OsdBlock* block);
    ~OsdSettingsModel() override;

    // False, with an error line, when the name does not fit its block field.
    bool CloneTo(OsdBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    // Brings numbers a document written before their ranges were given may hold into them, each
    // with a line naming the section and the field (who starts it).
    void KeepInNarrowedRanges(const char* who);
    void LogChanges(const OsdSettingsModel& old) const;

    JsonBoolField* showDateTime;
    JsonBoolField* showName;
    JsonStringField* name;
    JsonIntField* dateTimePosition;
    JsonIntField* namePosition;
    JsonIntField* dateFormat;
    JsonBoolField* use24hClock;
    JsonBoolField* weekdays;
    JsonIntField* priorityRow;
};
