// The "Sip" settings section: the two account lines and the registration timing of the SIP agent.
#pragma once

#include <string>

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class SipSettings : public JsonObject {
public:
    // The registration ranges; the REST API checks with the same.
    static constexpr unsigned int kRegTimeoutMin = 1;
    static constexpr unsigned int kRegTimeoutMax = 7200;
    static constexpr unsigned int kRegCycleIntervalMin = 2;
    static constexpr unsigned int kRegCycleIntervalMax = 65535;
    static constexpr unsigned int kRegAttemptsMin = 1;
    static constexpr unsigned int kRegAttemptsMax = 1000;

    SipSettings();
    // Reads the block; null gives the defaults.
    explicit SipSettings(const SipBlock* block);
    ~SipSettings() override;

    // The registration values go into 16-bit block fields; texts always fit.
    bool CloneTo(SipBlock* block, FieldRead& read) const;
    bool Validate(FieldRead& read) const;
    // Account lines are written with their passwords masked (MaskSecrets).
    void LogChanges(const SipSettings& old) const;

    JsonStringField* account0;
    JsonStringField* account1;
    JsonUIntField* regTimeout;
    JsonUIntField* regCycleInterval;
    JsonUIntField* regAttemptsInCycle;
};
