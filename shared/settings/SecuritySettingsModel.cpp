/*
 * Carries the security settings between their stored block and named JSON fields, checks their
 * ranges and logs what changed. The default constructor creates the fields, and the block
 * constructor runs it first so that the field pointers exist before values are copied in. Range
 * checking is separate from copying, so a changed model has to pass Validate before CloneTo writes
 * it.
 */
#include "shared/settings/SecuritySettingsModel.h"

#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Security";
constexpr int kMinPasswordLength = 4;
constexpr int kMaxPasswordLength = 64;
constexpr unsigned int kMaxAutoLogoutMinutes = 10080;  // one week
}  // namespace

SecuritySettingsModel::SecuritySettingsModel() {
    pwdComplexity = InsertValue("pwdComplexity", false, false);
    pwdMinLength = InsertValue("pwdMinLength", 0, false);
    autoLogout = InsertValue("autoLogout", 0u, false);
}

SecuritySettingsModel::SecuritySettingsModel(const SecurityBlock* block) : SecuritySettingsModel() {
    if (block == nullptr) {
        return;
    }
    // A nonzero value reads as true, and CloneTo writes it back as 1.
    pwdComplexity->value = block->pwdComplexity != 0;
    pwdMinLength->value = block->pwdMinLength;
    autoLogout->value = block->autoLogout;
}

SecuritySettingsModel::~SecuritySettingsModel() = default;

// Copies the values as they are, without a range check, and cannot report a failure. The block
// must not be null.
bool SecuritySettingsModel::CloneTo(SecurityBlock* block) const {
    block->pwdComplexity = pwdComplexity->value ? 1 : 0;
    block->pwdMinLength = pwdMinLength->value;
    block->autoLogout = autoLogout->value;
    return true;
}

bool SecuritySettingsModel::Validate(FieldRead& read) const {
    // The length is tested first, so when both values are bad, just the length gets an error line.
    // Both limits are accepted: 4 and 64 pass, 3 and 65 do not.
    if (pwdMinLength->value < kMinPasswordLength || pwdMinLength->value > kMaxPasswordLength) {
        Log("[E] Minimum password length (%d) must be between %d and %d", pwdMinLength->value,
            kMinPasswordLength, kMaxPasswordLength);
        return FieldInRange(read, pwdMinLength, kMinPasswordLength, kMaxPasswordLength);
    }
    // Exactly 10080 passes and 10081 is refused; 0 passes too.
    if (autoLogout->value > kMaxAutoLogoutMinutes) {
        // Unsigned, so that a huge value is not shown as a negative one.
        Log("[E] Auto logout time (%u) must be less than or equal to %u ", autoLogout->value,
            kMaxAutoLogoutMinutes);
        return FieldInRange(read, autoLogout, 0, kMaxAutoLogoutMinutes);
    }
    return true;
}

void SecuritySettingsModel::LogChanges(const SecuritySettingsModel& old) const {
    LogNumberChange(kTitle, "autoLogout", static_cast<int>(old.autoLogout->value),
                    static_cast<int>(autoLogout->value));
    LogNumberChange(kTitle, "pwdMinLength", old.pwdMinLength->value, pwdMinLength->value);
    LogFlagChange(kTitle, "pwdComplexity", old.pwdComplexity->value, pwdComplexity->value);
}
