/*
 * Describes what three inputs do and turns that into script functions for a relay. Each model
 * registers its JSON fields in its constructor and reads them back through the returned field
 * pointers. Reading takes two passes: a plain profile learns only the input types, CreateTypedCopy
 * builds a second profile with matching config classes, and the caller parses the same text into
 * that one. Validate then checks it, and WriteInputFunctions writes the functions of one relay,
 * input by input.
 */
#include "shared/settings/InputsProfileModel.h"

#include <cstring>

#include "outputscript/ScriptEvents.h"
#include "outputscript/Scripts.h"

namespace {

enum InputType { kNoInput = 0, kExitButton = 1, kDoorSensor = 2 };

// One index ties a JSON key to its closed and opened events in the two arrays below, so the three
// must keep the same order.
const char* const kInputKeys[3] = {"input1", "input2", "input3"};
const ScriptEvent kClosedEvents[3] = {kScriptInputAClosed, kScriptInputBClosed,
                                      kScriptInputCClosed};
const ScriptEvent kOpenedEvents[3] = {kScriptInputAOpened, kScriptInputBOpened,
                                      kScriptInputCOpened};

// Body texts are a few statements; this holds the longest with room to spare.
constexpr int kBodySize = 128;

// Appends the statement written by format to body; false when it does not fit.
bool AppendAction(char* body, char* (*format)(char*, int, int), int n) {
    // The write position is found from the terminator, so body has to start as an empty string and
    // stay terminated between appends.
    size_t used = strlen(body);
    return format(body + used, kBodySize - static_cast<int>(used), n) != nullptr;
}

// Refuses a text that does not fit instead of cutting it: with 100 characters in body, 27 more fit
// and leave the last byte for the terminator, while 28 are refused.
bool AppendText(char* body, const char* text) {
    size_t used = strlen(body);
    size_t length = strlen(text);
    if (used + length >= static_cast<size_t>(kBodySize)) {
        return false;
    }
    // The extra byte copies the terminator, which the next append needs to find the end.
    memcpy(body + used, text, length + 1);
    return true;
}

}  // namespace

InputModel::InputModel(int type) {
    this->type = InsertValue("type", type, false);
}

bool InputModel::Validate() {
    // Relies on the type numbers being contiguous; a new type must extend this range as well as
    // the switches and branches below.
    return type->value >= kNoInput && type->value <= kDoorSensor;
}

ExitButtonInputConfig::ExitButtonInputConfig() {
    inverted = InsertValue("inverted", false, false);
    wait = InsertValue("wait", 0, false);
    targets = InsertValue("targets", 0, false);
}

DoorSensorInputConfig::DoorSensorInputConfig() {
    inverted = InsertValue("inverted", false, false);
    timeout = InsertValue("timeout", 0, false);
    targets = InsertValue("targets", 0, false);
}

// Takes ownership of config; the field registered below refers to the same object, which the
// destructor deletes.
TypedInputModel::TypedInputModel(int type, JsonObject* config) : InputModel(type), config(config) {
    // Missing in a message, it is caught by Validate.
    configField = InsertValue("config", config, true);
}

TypedInputModel::~TypedInputModel() {
    delete config;
}

bool TypedInputModel::Validate() {
    if (config == nullptr || configField->IsNull() || !InputModel::Validate()) {
        return false;
    }
    switch (type->value) {
        case kExitButton: {
            // A parse can change the type field, but the class of config is fixed at construction.
            // The cast turns such a mismatch into a failed validation.
            auto* exitButton = dynamic_cast<ExitButtonInputConfig*>(config);
            return exitButton != nullptr && IsValidWaitTime(exitButton->wait->value);
        }
        case kDoorSensor: {
            auto* doorSensor = dynamic_cast<DoorSensorInputConfig*>(config);
            return doorSensor != nullptr && IsValidWaitTime(doorSensor->timeout->value);
        }
        // Only type 0 gets here, since InputModel::Validate has already refused numbers outside
        // 0..2.
        default:
            return true;
    }
}

InputsProfileModel::InputsProfileModel()
    : InputsProfileModel(new InputModel(), new InputModel(), new InputModel()) {}

InputsProfileModel::InputsProfileModel(InputModel* input1, InputModel* input2, InputModel* input3)
    : inputs{input1, input2, input3} {
    for (int i = 0; i < 3; ++i) {
        InsertValue(kInputKeys[i], inputs[i], true);
    }
}

InputsProfileModel::~InputsProfileModel() {
    for (InputModel* input : inputs) {
        delete input;
    }
}

bool InputsProfileModel::Validate() {
    for (InputModel* input : inputs) {
        // A null input passes, because the methods below treat it as type 0.
        if (input != nullptr && !input->Validate()) {
            return false;
        }
    }
    return true;
}

// Carries over the types only; inverted, times and targets start at their defaults until the text
// is parsed into the copy.
InputsProfileModel* InputsProfileModel::CreateTypedCopy() {
    InputModel* typed[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i) {
        int type = inputs[i] != nullptr ? inputs[i]->type->value : kNoInput;
        switch (type) {
            case kNoInput:
                typed[i] = new InputModel(type);
                break;
            case kExitButton:
                typed[i] = new TypedInputModel(type, new ExitButtonInputConfig());
                break;
            case kDoorSensor:
                typed[i] = new TypedInputModel(type, new DoorSensorInputConfig());
                break;
            default:
                // Slots not reached yet are still null, and deleting null does nothing. With types
                // 1, 2 and 7, the two inputs already made are freed here.
                for (InputModel* made : typed) {
                    delete made;
                }
                return nullptr;
        }
    }
    return new InputsProfileModel(typed[0], typed[1], typed[2]);
}

char* InputsProfileModel::WriteInputFunctions(char* buffer, int size, const char* pulseStart,
                                              const char* pulseEnd, int relayBit) {
    char* at = buffer;
    for (int i = 0; i < 3; ++i) {
        // Each input gets the space its predecessors left: of 1000 bytes, a first function of 120
        // leaves 880. An input that writes nothing returns its own start, so the next one begins
        // there.
        at = WriteInputFunction(inputs[i], at, size - static_cast<int>(at - buffer),
                                kScriptFunctionHeads[kClosedEvents[i]],
                                kScriptFunctionHeads[kOpenedEvents[i]], pulseStart, pulseEnd,
                                relayBit);
        if (at == nullptr) {
            return nullptr;
        }
    }
    return at;
}

// Null means failure, whereas an unchanged buffer position means there was nothing to write;
// callers must keep the two apart.
char* InputsProfileModel::WriteInputFunction(InputModel* input, char* buffer, int size,
                                             const char* closedHead, const char* openedHead,
                                             const char* pulseStart, const char* pulseEnd,
                                             int relayBit) {
    if (buffer == nullptr || size <= 0 || pulseStart == nullptr || pulseEnd == nullptr) {
        return nullptr;
    }
    int type = input != nullptr ? input->type->value : kNoInput;
    if (type == kNoInput) {
        buffer[0] = '\0';
        return buffer;
    }
    // A plain InputModel, or null, gives null here, so an exit button or door sensor without its
    // config class fails below.
    auto* typed = dynamic_cast<TypedInputModel*>(input);
    if (type == kExitButton) {
        auto* config =
            typed != nullptr ? dynamic_cast<ExitButtonInputConfig*>(typed->config) : nullptr;
        if (config == nullptr) {
            return nullptr;
        }
        // Targets is a bit set: 5 (1 + 4) writes the function for relay bits 1 and 4, and leaves
        // the text empty for bit 2.
        if ((config->targets->value & relayBit) == 0) {
            buffer[0] = '\0';
            return buffer;
        }
        char body[kBodySize] = "";
        // The || chain runs left to right and stops at the first failure, so its order is the
        // order of the statements in the script: start pulse, signal, wait, end pulse.
        if (!AppendText(body, pulseStart) || !AppendAction(body, Scripts::FormatSignalAction, 1) ||
            !AppendAction(body, Scripts::FormatWaitAction, config->wait->value) ||
            !AppendText(body, pulseEnd)) {
            return nullptr;
        }
        // An exit button reacts to one edge only; inverted moves the same body from the closed
        // event to the opened one.
        const char* head = config->inverted->value ? openedHead : closedHead;
        return Scripts::FormatEventFunction(buffer, size, head, body);
    }
    if (type == kDoorSensor) {
        auto* config =
            typed != nullptr ? dynamic_cast<DoorSensorInputConfig*>(typed->config) : nullptr;
        if (config == nullptr) {
            return nullptr;
        }
        if ((config->targets->value & relayBit) == 0) {
            buffer[0] = '\0';
            return buffer;
        }
        // A door sensor needs both events: one body signals at once, the other waits for the
        // timeout and then signals.
        char doorClosedBody[kBodySize] = "";
        char heldOpenBody[kBodySize] = "";
        if (!AppendAction(doorClosedBody, Scripts::FormatSignalAction, 2) ||
            !AppendAction(heldOpenBody, Scripts::FormatWaitAction, config->timeout->value) ||
            !AppendAction(heldOpenBody, Scripts::FormatSignalAction, 9)) {
            return nullptr;
        }
        bool inverted = config->inverted->value;
        // Inverting swaps the bodies, not the heads, so the closed function still comes first in
        // the text.
        char* at = Scripts::FormatEventFunction(buffer, size, closedHead,
                                                inverted ? heldOpenBody : doorClosedBody);
        if (at == nullptr) {
            return nullptr;
        }
        // Continues where the first function ended, with the size reduced by what that one used.
        return Scripts::FormatEventFunction(at, size - static_cast<int>(at - buffer), openedHead,
                                            inverted ? doorClosedBody : heldOpenBody);
    }
    return nullptr;
}
