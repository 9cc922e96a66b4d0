// The cloud's inputs profile: what each of the inputs A, B and C does (nothing, exit button or
// door sensor), and the input functions it adds to a relay script.
#pragma once

#include "json/JsonObject.h"

// An input as first read: its type only (0 none, 1 exit button, 2 door sensor).
class InputModel : public JsonObject {
public:
    explicit InputModel(int type = 0);

    // Types 0, 1 and 2.
    virtual bool Validate();

    JsonIntField* type;
};

class ExitButtonInputConfig : public JsonObject {
public:
    ExitButtonInputConfig();

    JsonBoolField* inverted;
    JsonIntField* wait;     // pulse in milliseconds
    JsonIntField* targets;  // relay bits: 1 relay 1, 2 relay 2, 4 relay 3
};

class DoorSensorInputConfig : public JsonObject {
public:
    DoorSensorInputConfig();

    JsonBoolField* inverted;
    JsonIntField* timeout;  // milliseconds open before the abnormal opening signal
    JsonIntField* targets;
};

// An input with the config its type calls for; owns the config.
class TypedInputModel : public InputModel {
public:
    TypedInputModel(int type, JsonObject* config);
    ~TypedInputModel() override;

    // A config of the type's class was read, and its time lies in the wait bounds.
    bool Validate() override;

    JsonObjectField* configField;
    JsonObject* config;
};

class InputsProfileModel : public JsonObject {
public:
    // Three plain inputs of type 0.
    InputsProfileModel();
    // Takes the three inputs.
    InputsProfileModel(InputModel* input1, InputModel* input2, InputModel* input3);
    ~InputsProfileModel() override;

    bool Validate();
    // A new profile (the caller's) whose inputs have the config classes of their types, all
    // values 0; null when an input has an unknown type. Parse the text again into it to fill them.
    InputsProfileModel* CreateTypedCopy();

    // Writes the functions of inputs A, B and C for the relay of relayBit into [buffer, size):
    // pulseStart and pulseEnd switch the relay off its idle state and back. Returns the position
    // after them, or null when one does not fit or does not compile (the text then ends after the
    // last function that did).
    char* WriteInputFunctions(char* buffer, int size, const char* pulseStart, const char* pulseEnd,
                              int relayBit);
    // The functions of one input; its closed and opened heads are those of input A, B or C.
    static char* WriteInputFunction(InputModel* input, char* buffer, int size,
                                    const char* closedHead, const char* openedHead,
                                    const char* pulseStart, const char* pulseEnd, int relayBit);

    InputModel* inputs[3];  // owned
};
