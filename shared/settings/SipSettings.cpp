/*
 * Carries the SIP account lines and registration timing between their stored block and JSON
 * fields, checks the timing ranges and logs changes. The default constructor creates the fields
 * with working defaults, which the block constructor then replaces with stored values. Validate
 * covers just the three numbers, while CloneTo can still fail on its own when it stores a value,
 * so both results matter.
 */
#include "shared/settings/SipSettings.h"

#include <cstring>

#include "common/text/SecretMask.h"
#include "common/text/TextFormat.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Sip";
// Used for both accounts, so the two block fields need to be the same size.
constexpr int kAccountSize = sizeof(SipBlock::account0);

void SetText(JsonStringField* field, const char* blockField, size_t size) {
    // BlockText stops at size, so a block text without a terminator is not read past its field.
    field->SetValue(BlockText(blockField, size).c_str());
}

void LogAccountChange(const char* key, const char* oldLine, const char* newLine) {
    // The unmasked lines are compared, so a change of the password alone is still logged. Masking
    // is applied just to the text that is written.
    if (std::strcmp(oldLine, newLine) != 0) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, key,
            MaskSecrets(oldLine).c_str(), MaskSecrets(newLine).c_str());
    }
}

}  // namespace

SipSettings::SipSettings() {
    account0 = InsertValue("account0", "", kAccountSize, false);
    account1 = InsertValue("account1", "", kAccountSize, false);
    // The defaults 5, 60 and 5 lie inside the ranges that Validate checks.
    regTimeout = InsertValue("regTimeout", 5u, false);
    regCycleInterval = InsertValue("regCycleInterval", 60u, false);
    regAttemptsInCycle = InsertValue("regAttemptsInCycle", 5u, false);
}

SipSettings::SipSettings(const SipBlock* block) : SipSettings() {
    if (block == nullptr) {
        return;
    }
    SetText(account0, block->account0, sizeof(block->account0));
    SetText(account1, block->account1, sizeof(block->account1));
    regTimeout->value = block->regTimeout;
    regCycleInterval->value = block->regCycleInterval;
    regAttemptsInCycle->value = block->regAttemptsInCycle;
}

SipSettings::~SipSettings() = default;

bool SipSettings::CloneTo(SipBlock* block, FieldRead& read) const {
    // The first failure ends the copy, but fields stored before it stay written: if account1
    // fails, account0 is already in the block. Pass a copy of the block, as TakeSectionSet does,
    // when a partial write matters.
    if (!StoreFieldText(read, account0, block->account0, sizeof(block->account0)) ||
        !StoreFieldText(read, account1, block->account1, sizeof(block->account1))) {
        return false;
    }
    if (!STORE_FIELD_NUMBER(read, block->regTimeout, regTimeout) ||
        !STORE_FIELD_NUMBER(read, block->regCycleInterval, regCycleInterval) ||
        !STORE_FIELD_NUMBER(read, block->regAttemptsInCycle, regAttemptsInCycle)) {
        return false;
    }
    return true;
}

bool SipSettings::Validate(FieldRead& read) const {
    // Checking stops at the first number out of range, so later ones are not looked at.
    if (!FieldInRange(read, regTimeout, kRegTimeoutMin, kRegTimeoutMax) ||
        !FieldInRange(read, regCycleInterval, kRegCycleIntervalMin, kRegCycleIntervalMax) ||
        !FieldInRange(read, regAttemptsInCycle, kRegAttemptsMin, kRegAttemptsMax)) {
        Log("[E] SipSettings. Some values are not valid!");
        return false;
    }
    return true;
}

void SipSettings::LogChanges(const SipSettings& old) const {
    // LogNumberChange takes int, and the largest value allowed here, 65535, fits.
    LogNumberChange(kTitle, "regTimeout", static_cast<int>(old.regTimeout->value),
                    static_cast<int>(regTimeout->value));
    LogNumberChange(kTitle, "regCycleInterval", static_cast<int>(old.regCycleInterval->value),
                    static_cast<int>(regCycleInterval->value));
    LogNumberChange(kTitle, "regAttemptsInCycle", static_cast<int>(old.regAttemptsInCycle->value),
                    static_cast<int>(regAttemptsInCycle->value));
    LogAccountChange("account0", old.account0->value, account0->value);
    LogAccountChange("account1", old.account1->value, account1->value);
}
