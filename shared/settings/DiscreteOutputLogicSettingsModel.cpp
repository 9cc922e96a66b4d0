/*
 * Moves five script texts between JSON fields and the fixed-size slots of a block. The
 * constructors create the fields and fill them from a block if there is one, Validate compiles
 * each text, and CloneTo writes the texts back. CloneTo does not compile anything itself, so a
 * caller that wants only working scripts in the block has to run Validate first. LogChanges
 * compares this model with an older one.
 */
#include "shared/settings/DiscreteOutputLogicSettingsModel.h"

#include <cstring>

#include "log/Log.h"
#include "outputscript/ScriptProgram.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Discrete output logic";
// The size of out0 serves for all five slots, so they have to stay equally long.
constexpr int kScriptSize = sizeof(DeviceIoBlock::out0);
static_assert(kScriptSize == kScriptFieldSize, "one script field");

void WriteScript(const JsonStringField* field, char* slot) {
    // Zero after the text too, so equal scripts make equal blocks.
    memset(slot, 0, kScriptSize);
    // At most kScriptSize - 1 bytes are copied, so the last byte of the slot stays zero and ends
    // even the longest text.
    memcpy(slot, field->value, strnlen(field->value, kScriptSize - 1));
}

// Compiles a local copy limited to the same length as in WriteScript, so the text checked is the
// text that gets stored.
bool Compiles(const JsonStringField* field) {
    char text[kScriptSize] = {};
    memcpy(text, field->value, strnlen(field->value, kScriptSize - 1));
    return !ScriptProgram(nullptr, 0, text).HasError();
}

// A script is long: its old and new texts go on two lines.
void LogScriptChange(const char* key, const JsonStringField* old, const JsonStringField* now) {
    if (strcmp(old->value, now->value) != 0) {
        Log("[I] %s, field: %s, old value:%s", kTitle, key, old->value);
        Log("[I] %s, field: %s, new value:%s", kTitle, key, now->value);
    }
}
}  // namespace

DiscreteOutputLogicSettingsModel::DiscreteOutputLogicSettingsModel() {
    out0 = InsertValue("out0", "", kScriptSize, false);
    out1 = InsertValue("out1", "", kScriptSize, false);
    out2 = InsertValue("out2", "", kScriptSize, false);
    beeper = InsertValue("beeper", "", kScriptSize, false);
    display = InsertValue("display", "", kScriptSize, false);
}

DiscreteOutputLogicSettingsModel::DiscreteOutputLogicSettingsModel(const DeviceIoBlock* block)
    : DiscreteOutputLogicSettingsModel() {
    // The delegated constructor has already created the fields, so returning here leaves five
    // empty scripts and no unset pointer.
    if (block == nullptr) {
        return;
    }
    out0->SetValue(BlockText(block->out0, kScriptSize).c_str());
    out1->SetValue(BlockText(block->out1, kScriptSize).c_str());
    out2->SetValue(BlockText(block->out2, kScriptSize).c_str());
    beeper->SetValue(BlockText(block->beeper, kScriptSize).c_str());
    display->SetValue(BlockText(block->display, kScriptSize).c_str());
}

DiscreteOutputLogicSettingsModel::~DiscreteOutputLogicSettingsModel() = default;

bool DiscreteOutputLogicSettingsModel::CloneTo(DeviceIoBlock* block) const {
    WriteScript(out0, block->out0);
    WriteScript(out1, block->out1);
    WriteScript(out2, block->out2);
    WriteScript(beeper, block->beeper);
    WriteScript(display, block->display);
    return true;
}

bool DiscreteOutputLogicSettingsModel::Validate(FieldRead& read) const {
    for (const JsonStringField* script : {out0, out1, out2, beeper, display}) {
        if (!FieldRule(read, Compiles(script), script, "is not a script that compiles")) {
            return false;
        }
    }
    return true;
}

void DiscreteOutputLogicSettingsModel::LogChanges(
    const DiscreteOutputLogicSettingsModel& old) const {
    LogScriptChange("beeper", old.beeper, beeper);
    LogScriptChange("display", old.display, display);
    LogScriptChange("out0", old.out0, out0);
    LogScriptChange("out1", old.out1, out1);
    LogScriptChange("out2", old.out2, out2);
}
