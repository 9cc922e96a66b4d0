// The whole main settings record as one JSON object of its 30 section models: the "settings" of a
// readable backup, built from a record and written back into one by a restore.
#pragma once

#include <cstdint>

#include "json/JsonObject.h"

class ConfigurationModel : public JsonObject {
public:
    static constexpr int kSectionCount = 30;

    // Reads the 19120-byte record of the current layout; a photo events text that does not parse
    // leaves that section empty.
    explicit ConfigurationModel(const uint8_t* record);
    ~ConfigurationModel() override;

    // Every section's own check, stopping at the first failure; the photo events are not checked.
    // The refused field and its reason are in read, its section in RefusedSection.
    bool Validate(FieldRead& read);
    bool Validate() {
        FieldRead read;
        return Validate(read);
    }
    const char* RefusedSection() const { return refusedSection_; }
    // Brings numbers that older programs stored within ranges since narrowed into them, each with
    // a line naming its section and field: the threshold within its wider range, every other
    // number its section's rules refuse for its range.
    void KeepInNarrowedRanges(const char* who);
    // Writes every section into its block of the record, ftp before the photo events; false at
    // the first section that does not fit, the record then partly written.
    bool ToSettings(uint8_t* record);

private:
    struct Section;
    Section* sections_;
    const char* refusedSection_ = "settings";
};
