/*
 * Moves the incoming call settings, a flag and an own number, between their block and JSON fields,
 * with a check on the number's characters and a log of changes.
 */
#include "shared/settings/IncomingSettings.h"

#include "common/text/TextFormat.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Incoming";
constexpr int kNumberSize = sizeof(IncomingCallBlock::ownNumber);

// Spelled-out ranges keep the test independent of the locale, so bytes from 0x80 up, such as those
// of UTF-8 letters, do not pass.
bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

IncomingSettings::IncomingSettings() {
    proxyToUkd = InsertValue("proxyToUkd", false, false);
    ownNumber = InsertValue("ownNumber", "", kNumberSize, false);
}

IncomingSettings::IncomingSettings(const IncomingCallBlock* block) : IncomingSettings() {
    if (block == nullptr) {
        return;
    }
    proxyToUkd->value = block->proxyToUkd != 0;
    ownNumber->SetValue(BlockText(block->ownNumber, sizeof(block->ownNumber)).c_str());
}

IncomingSettings::~IncomingSettings() = default;

bool IncomingSettings::CloneTo(IncomingCallBlock* block, FieldRead& read) const {
    // The text is stored first because it is the step that can fail; on false the block's
    // proxyToUkd is still unchanged.
    if (!StoreFieldText(read, ownNumber, block->ownNumber, sizeof(block->ownNumber))) {
        return false;
    }
    block->proxyToUkd = proxyToUkd->value ? 1 : 0;
    return true;
}

bool IncomingSettings::Validate(FieldRead& read) const {
    // An empty number passes, as the loop never runs. \"12A\" passes too, while \"12-3\" is
    // refused at its third character.
    for (const char* p = ownNumber->value; *p != '\0'; ++p) {
        if (!IsAsciiAlnum(static_cast<unsigned char>(*p))) {
            Log("[E] IncomingSettings. Own number is invalid !");
            return FieldRule(read, false, ownNumber,
                             "has a character other than a letter or a digit");
        }
    }
    return true;
}

void IncomingSettings::LogChanges(const IncomingSettings& old) const {
    LogFlagChange(kTitle, "proxyToUkd", old.proxyToUkd->value, proxyToUkd->value);
    LogTextChange(kTitle, "ownNumber", old.ownNumber->value, ownNumber->value);
}
