// The "Photo events" settings section: the event codes for which photos are taken. The record
// keeps the section as the model's JSON text.
#pragma once

#include "json/JsonObject.h"

class IntArray;

class PhotoEventsSettingsModel : public JsonObject {
public:
    // Size of the record's text field, terminator included.
    static constexpr int kTextSize = 1024;

    // The empty list.
    PhotoEventsSettingsModel();
    ~PhotoEventsSettingsModel() override;

    // Called on the new model with the record's previous text (read at most kTextSize bytes):
    // one line with both lists, nothing when the previous text does not parse.
    void LogChanges(const char* previousText) const;

    JsonIntArrayField* photoEvents;

private:
    IntArray* events_;
};
