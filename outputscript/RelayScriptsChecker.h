// Learns which relay scripts switch their relay in the extreme situation, by a dry run of their
// extrem_sit_command functions. The scripts are the device-io block: five fields of
// kScriptFieldSize bytes, the relay scripts of outputs 1, 2 and 3 first.
#pragma once

#include "outputscript/ScriptRunner.h"

class RelayScriptsChecker : public ScriptStatementSink {
public:
    // With no scripts every flag is clear and the check counts as failed.
    explicit RelayScriptsChecker(const char* scripts = nullptr);
    ~RelayScriptsChecker() override = default;

    // Clears the flags and dry-runs the scripts with index 1, 2 and 4 in turn; the first that does
    // not compile ends the check as failed.
    void Recheck(const char* scripts);

    // All three relay scripts compiled in the last check.
    bool Succeeded() const { return succeeded_; }
    // The script with that index (1, 2 or 4) switched its relay in the last check; false for any
    // other index.
    bool UsesRelay(int scriptIndex) const;

    void OnStatement(const void* value, const char* name, int scriptIndex) override;

private:
    static int SlotOf(int scriptIndex);

    bool succeeded_ = false;
    bool usesRelay_[3] = {};
};
