// The "Discrete output logic" settings section: the output scripts of the three relays, the beeper
// and the display, each checked by the output script compiler.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class DiscreteOutputLogicSettingsModel : public JsonObject {
public:
    DiscreteOutputLogicSettingsModel();
    // Reads the block; null gives five empty scripts.
    explicit DiscreteOutputLogicSettingsModel(const DeviceIoBlock* block);
    ~DiscreteOutputLogicSettingsModel() override;

    // Always succeeds: each script field holds what its text field can.
    bool CloneTo(DeviceIoBlock* block) const;
    // Compiles out0, out1, out2, beeper and display in turn; the first that does not compile makes
    // it false (the compiler logs the error line).
    bool Validate(FieldRead& read) const;
    void LogChanges(const DiscreteOutputLogicSettingsModel& old) const;

    JsonStringField* out0;
    JsonStringField* out1;
    JsonStringField* out2;
    JsonStringField* beeper;
    JsonStringField* display;
};
