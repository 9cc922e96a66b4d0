// The "Ukd" settings section: the handset line of the panel (analog handsets behind a line switch
// or digital handsets on a bus), its voltage thresholds and pulse timings, the ring, and the tables
// that give the apartment number of every switch line and bus address.
#pragma once

#include <cstdint>
#include <vector>

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class IntArray;

class UkdSettingsModel : public JsonObject {
public:
    static constexpr int kHundredTables = 8;
    static constexpr size_t kHundredSize = 100;
    static constexpr size_t kDigitHandsetSize = 255;

    UkdSettingsModel();
    // Reads the block; null gives the defaults.
    explicit UkdSettingsModel(const UkdDeviceBlock* block);
    ~UkdSettingsModel() override;

    // Values are cut to their block widths and the tables to their block lengths, so this never
    // fails; entries a short table lacks are written as 0 (Validate refuses short tables).
    bool CloneTo(UkdDeviceBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    void LogChanges(const UkdSettingsModel& old) const;

    // The entries of the hundred tables the switch model uses, in table order, as 16-bit numbers.
    std::vector<uint16_t> BuildLineTable() const;

    JsonUIntField* mode;
    JsonUIntField* analogLineVoltageIdle;
    JsonUIntField* analogLineVoltageLifted;
    JsonUIntField* analogLineVoltageButtonPressed;
    JsonUIntField* digiLineVoltageLifted;
    JsonUIntField* digiLineTimingsStartMs;
    JsonUIntField* digiLineTimingsStopMs;
    JsonUIntField* digiLineTimingsCountPulse0Us;
    JsonUIntField* digiLineTimingsCountPulse1Us;
    JsonUIntField* digiLineTimingsButtonPressPulseMs;
    JsonUIntField* kkmTimingsStartMs;
    JsonUIntField* kkmTimingsStopMs;
    JsonUIntField* kkmTimingsCountPulse0Us;
    JsonUIntField* kkmTimingsCountPulse1Us;
    JsonUIntField* kkmtype;
    JsonUIntField* ringVolume;
    JsonUIntField* ringType;
    JsonIntArrayField* hundred[kHundredTables];  // "hundred1" .. "hundred8"
    JsonIntArrayField* digitHandset;

private:
    IntArray* hundreds_[kHundredTables];
    IntArray* digitHandsets_;
};
