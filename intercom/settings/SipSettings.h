// The "Sip" settings section: the two account lines and the registration timing of the SIP agent.
#pragma once

#include <string>

#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class SipSettings : public JsonObject {
public:
    SipSettings();
    // Reads the block; null gives the defaults.
    explicit SipSettings(const SipBlock* block);
    ~SipSettings() override;

    // The registration values go into 16-bit block fields; texts always fit.
    bool CloneTo(SipBlock* block) const;
    bool Validate() const;
    // Account lines are written with their passwords masked (MaskSecrets).
    void LogChanges(const SipSettings& old) const;

    JsonStringField* account0;
    JsonStringField* account1;
    JsonUIntField* regTimeout;
    JsonUIntField* regCycleInterval;
    JsonUIntField* regAttemptsInCycle;
};
