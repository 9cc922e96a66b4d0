// The cloud's relay profile: idle state and unlock pulse of each of the three relays. It writes
// the three relay scripts from them and reads a profile back from the unlock functions of the
// stored scripts.
#pragma once

#include "json/JsonObject.h"
#include "outputscript/ScriptRunner.h"

class InputsProfileModel;

class RelayProfileModel : public JsonObject, public ScriptStatementSink {
public:
    static constexpr int kScriptSize = 1536;
    static constexpr int kScriptsSize = 3 * kScriptSize;

    RelayProfileModel();

    // Every relay 0 or 1 and every wait in the wait bounds.
    bool Validate();
    // Bit 0, 1, 2 set for relay 1, 2, 3 idle on.
    int GetRelayMask();

    // The three relay scripts into buffer[kScriptsSize], one per 1536 bytes; all three are
    // attempted, true when all three were written.
    bool WriteScripts(char* buffer);
    bool WriteScriptsWithInputs(char* buffer, InputsProfileModel* inputs);
    // The script of one relay (script index 1, 2 or 4), with the input functions of inputs when
    // given.
    bool WriteRelayScript(char* buffer, int size, int scriptIndex, InputsProfileModel* inputs);

    // Fills the relays from the unlock functions of the three relay scripts at scripts (each a
    // 1536-byte field); true when the result validates.
    bool HandleRelayScripts(const char* scripts);

    // Statements of the unlock function being stepped.
    void OnStatement(const void* value, const char* name, int scriptIndex) override;

    JsonIntField* relay1;
    JsonIntField* wait1;
    JsonIntField* relay2;
    JsonIntField* wait2;
    JsonIntField* relay3;
    JsonIntField* wait3;

private:
    // The relay and wait fields of a script index, false for another index.
    bool FieldsOf(int scriptIndex, JsonIntField** relay, JsonIntField** wait);
    void ResetReading(int scriptIndex);

    int readIndex_ = 0;
    int firstRelay_ = -1;
    int readWait_ = 0;
    int secondRelay_ = -1;
    bool readError_ = false;
};
