// Base of the whole-settings JSON models of the main settings record, one per stored layout: read
// from a backup document and written back into a record of that layout for the migration steps.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"

class VersionedSettingsModel : public JsonObject {
public:
    ~VersionedSettingsModel() override = default;

    // Writes every key at its place and width into record (at least the layout's size); bytes no
    // key covers keep what the buffer held. The model itself does not change.
    virtual bool CloneTo(void* record) = 0;
    // True when every number the document carries fits its field in the record; otherwise the field
    // and why are in read.
    virtual bool NumbersFit(FieldRead& read) const = 0;
    // The section of the number NumbersFit last found not to fit.
    const char* UnfitSection() const { return unfitSection_; }

protected:
    mutable const char* unfitSection_ = "settings";
};
