// Handset-line settings of one apartment (ring, line voltages, volumes) under its alias key;
// stored in layout 0x20240524.
#pragma once

#include <cstdint>

#include "json/JsonObject.h"
#include "storage/CallerAliasModels.h"

struct MainSettingsRecord;

constexpr int kLineSettingsSize = 13;

class CallerAliasSettings : public JsonObject {
public:
    CallerAliasSettings();
    // With a record every value is taken from its handset-line and audio sections; without one
    // the defaults apply.
    CallerAliasSettings(const char* key, const MainSettingsRecord* settings);

    // Settings are the same entry when their keys are.
    bool Equals(JsonObject* other) override;

    int FromBinary(const void* item);
    // Writes the current-layout item into buffer (at least 35 bytes); its size.
    int ToBinary(uint8_t* buffer) const;

    static bool Validate(const CallerAliasSettings* settings);
    void TrimKey();
    // The block the handset line is sent: rt, rv, ai, al, ab, dl (LE16 each), uv, um, pv.
    bool ToLineSettings(uint8_t* block) const;

    const char* Key() const { return fields.k->value; }

    CallerAliasSettingsFields fields;
};
