/*
 * Carries the reader settings between the record block and named JSON fields, and checks and logs
 * them. A model starts from the defaults, takes the block's values over them if there is one, and
 * goes back through CloneTo. CloneTo does not call Validate, so the known-format and LED mode
 * rules hold only where Validate has been called. The value names defined here serve LogChanges
 * alone.
 */
#include "shared/settings/WiegandReaderSettingsModel.h"

#include <vector>

#include "common/payloads/WiegandFormats.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Wiegand reader";

// Values 0 to 2 match the upper limit in Validate; a new mode needs both changed.
const ValueName kLedModes[] = {{0, "Disabled"}, {1, "Blink red"}, {2, "Blink green"}};

// Takes the array by reference so that its length is deduced; a pointer would not compile here.
template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    return N;
}

// The formats' names in the form the change lines take them.
const std::vector<ValueName>& WiegandTypeNames() {
    // Built on the first call and kept for the program's life, so the data pointer LogChanges
    // passes on stays valid. The format's bits serve as the value, as in typeWiegand.
    static const std::vector<ValueName> names = [] {
        std::vector<ValueName> list;
        for (const WiegandFormat& format : kWiegandFormats) {
            list.push_back({format.bits, format.name});
        }
        return list;
    }();
    return names;
}
}  // namespace

WiegandReaderSettingsModel::WiegandReaderSettingsModel() {
    typeWiegand = InsertValue("typeWiegand", 26, false);
    muteNotifications = InsertValue("muteNotifications", false, false);
    reverseDataOrder = InsertValue("reverseDataOrder", false, false);
    enableSupply = InsertValue("enableSupply", true, false);
    // The cast picks the unsigned char overload; a plain 0 is an int, like the 26 above, and would
    // not give a JsonUCharField.
    ledMode = InsertValue("ledMode", static_cast<unsigned char>(0), false);
}

WiegandReaderSettingsModel::WiegandReaderSettingsModel(const WiegandReaderBlock* block)
    : WiegandReaderSettingsModel() {
    if (block == nullptr) {
        return;
    }
    typeWiegand->value = block->typeWiegand;
    // Any nonzero value reads as true and CloneTo writes it back as 1, so a stored 5 becomes 1.
    muteNotifications->value = block->muteNotifications != 0;
    reverseDataOrder->value = block->reverseDataOrder != 0;
    enableSupply->value = block->enableSupply != 0;
    ledMode->value = block->ledMode;
}

WiegandReaderSettingsModel::~WiegandReaderSettingsModel() = default;

bool WiegandReaderSettingsModel::CloneTo(WiegandReaderBlock* block, FieldRead& read) const {
    // The number goes first: if it is refused, the flags and ledMode of the block are left
    // unwritten.
    if (!STORE_FIELD_NUMBER(read, block->typeWiegand, typeWiegand)) {
        return false;
    }
    block->muteNotifications = muteNotifications->value ? 1 : 0;
    block->reverseDataOrder = reverseDataOrder->value ? 1 : 0;
    block->enableSupply = enableSupply->value ? 1 : 0;
    block->ledMode = ledMode->value;
    return true;
}

bool WiegandReaderSettingsModel::Validate(FieldRead& read) const {
    if (FindWiegandFormat(typeWiegand->value) == nullptr) {
        Log("[E] WiegandReaderSettingsModel::Validate. TypeWiegand invalid");
        return FieldRule(read, false, typeWiegand, "is not a known Wiegand type");
    }
    // The field is an unsigned char, so only the upper bound needs a test; 3 is the first value
    // refused.
    if (ledMode->value > 2) {
        Log("[E] WiegandReaderSettingsModel::Validate. LedMode invalid");
        return FieldInRange(read, ledMode, 0, 2);
    }
    return true;
}

void WiegandReaderSettingsModel::LogChanges(const WiegandReaderSettingsModel& old) const {
    LogFlagChange(kTitle, "enableSupply", old.enableSupply->value, enableSupply->value);
    LogFlagChange(kTitle, "muteNotifications", old.muteNotifications->value,
                  muteNotifications->value);
    LogFlagChange(kTitle, "reverseDataOrder", old.reverseDataOrder->value, reverseDataOrder->value);
    LogNamedChange(kTitle, "typeWiegand", WiegandTypeNames().data(), WiegandTypeNames().size(),
                   old.typeWiegand->value, typeWiegand->value);
    LogNamedChange(kTitle, "ledMode", kLedModes, Count(kLedModes), old.ledMode->value,
                   ledMode->value);
}
