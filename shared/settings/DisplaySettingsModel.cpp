/*
 * Keeps the idle screen, message, language, password and scrolling times as JSON fields and
 * converts them from and to a block. Both constructors end in the same code, which creates every
 * field before it reads the block or falls back to the defaults. Validate checks the four numbers,
 * while the length of the message is checked only in CloneTo, so a caller needs both to succeed.
 * LogChanges reports the differences from an older model.
 */
#include "shared/settings/DisplaySettingsModel.h"

#include <cstring>

#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"
#include "storage/FactoryDefaults.h"

namespace {
const char* const kTitle = "Display";
constexpr int kMessageSize = 256;
constexpr int kPasswordSize = 17;
// The administrator password a section starts from is shipped, never written here.
const char* const kPasswordKey = "display_admin_password";

// The values run from 0 to 6, the same range Validate accepts; a new entry needs both places
// changed.
const ValueName kWelcomeDisplays[] = {
    {0, "Default message"},  {1, "Ticker row"},     {2, "Default image"},    {3, "Custom image"},
    {4, "Current Datetime"}, {5, "Cyclic message"}, {6, "Three row message"}};
const ValueName kLanguages[] = {{0, "English"}, {1, "Russian"}};

// Takes the length from the array's type, so the count passed along with a table follows its
// entries.
template <size_t N>
constexpr size_t Count(const ValueName (&)[N]) {
    return N;
}

// Both name tables and both checks look at the low byte only.
int LowByte(unsigned int value) {
    // For example 261 (0x105) gives 5, so the result is within 0..255 and the cast to int cannot
    // overflow.
    return static_cast<int>(value & 0xFFu);
}
}  // namespace

DisplaySettingsModel::DisplaySettingsModel() : DisplaySettingsModel(nullptr) {}

DisplaySettingsModel::DisplaySettingsModel(const DisplayBlock* block) {
    welcomeDisplay = InsertValue("welcomeDisplay", 0u, false);
    displayMessage = InsertValue("displayMessage", "", kMessageSize, false);
    language = InsertValue("language", 1u, false);
    adminPassword = InsertValue("adminPassword", "", kPasswordSize, false);
    changeLineTimeout = InsertValue("changeLineTimeout", 1000u, false);
    changeSymbolTimeout = InsertValue("changeSymbolTimeout", 5u, false);
    // Without a block only the password still needs a value: the other fields keep the starting
    // values given above, and those numbers lie within the ranges in Validate. With a block the
    // stored password is taken as it is, even when empty.
    if (block == nullptr) {
        adminPassword->SetValue(FactoryDefault(kPasswordKey, kPasswordSize).c_str());
        return;
    }
    welcomeDisplay->value = block->welcomeDisplay;
    displayMessage->SetValue(
        BlockText(block->displayMessage, sizeof(block->displayMessage)).c_str());
    language->value = block->language;
    adminPassword->SetValue(BlockText(block->adminPassword, sizeof(block->adminPassword)).c_str());
    changeLineTimeout->value = block->changeLineTimeout;
    changeSymbolTimeout->value = block->changeSymbolTimeout;
}

DisplaySettingsModel::~DisplaySettingsModel() = default;

bool DisplaySettingsModel::CloneTo(DisplayBlock* block, FieldRead& read) const {
    block->changeLineTimeout = changeLineTimeout->value;
    block->changeSymbolTimeout = changeSymbolTimeout->value;
    // The block member may be narrower than the field's unsigned int. A number that does not fit
    // its type is refused with the field's name instead of being wrapped, even if Validate was not
    // run.
    if (!STORE_FIELD_NUMBER(read, block->welcomeDisplay, welcomeDisplay)) {
        return false;
    }
    if (!StoreFieldText(read, displayMessage, block->displayMessage,
                        sizeof block->displayMessage)) {
        return false;
    }
    block->language = language->value;
    // The field's buffer has the block field's size: the password always fits.
    std::memcpy(block->adminPassword, adminPassword->value, std::strlen(adminPassword->value) + 1);
    return true;
}

// The checks stop at the first failure, so the read names the earliest bad field in this order.
// The limits are inclusive: a changeLineTimeout of 1000 passes and 999 is refused.
bool DisplaySettingsModel::Validate(FieldRead& read) const {
    return FieldInRange(read, welcomeDisplay, 0, 6) && FieldInRange(read, language, 0, 1) &&
           FieldInRange(read, changeSymbolTimeout, 1, 100) &&
           FieldInRange(read, changeLineTimeout, 1000, 60000);
}

void DisplaySettingsModel::LogChanges(const DisplaySettingsModel& old) const {
    // The password goes through LogSecretChange, unlike the message below, which goes through
    // LogTextChange.
    LogSecretChange(kTitle, "adminPassword", old.adminPassword->value, adminPassword->value);
    LogNumberChange(kTitle, "changeLineTimeout", static_cast<int>(old.changeLineTimeout->value),
                    static_cast<int>(changeLineTimeout->value));
    LogNumberChange(kTitle, "changeSymbolTimeout", static_cast<int>(old.changeSymbolTimeout->value),
                    static_cast<int>(changeSymbolTimeout->value));
    LogTextChange(kTitle, "displayMessage", old.displayMessage->value, displayMessage->value);
    // The whole stored value is compared; only its low byte has a name.
    if (old.language->value != language->value) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", kTitle, "language",
            NameOfValue(kLanguages, Count(kLanguages), LowByte(old.language->value)),
            NameOfValue(kLanguages, Count(kLanguages), LowByte(language->value)));
    }
    // Only the low bytes are handed over here, so 2 and 258 look the same to this call, whereas
    // the language above is compared whole.
    LogNamedChange(kTitle, "welcomeDisplay", kWelcomeDisplays, Count(kWelcomeDisplays),
                   LowByte(old.welcomeDisplay->value), LowByte(welcomeDisplay->value));
}
