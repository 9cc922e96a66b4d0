/*
 * Moves the reader settings between a stored block and JSON fields. The other constructors first
 * delegate to the default one, which creates the fields and sets their defaults, and then
 * overwrite the values. CloneTo goes the opposite way and does not check ranges, so Validate has
 * to be called separately. LogChanges runs on the new model and takes the previous one as its
 * argument.
 */
#include "shared/settings/NfcReaderSettingsModel.h"

#include "shared/settings/FieldRules.h"
#include "shared/settings/SectionChanges.h"

namespace {
const char* const kTitle = "Nfc reader";
}  // namespace

NfcReaderSettingsModel::NfcReaderSettingsModel() {
    // These defaults pass Validate: 5000 lies within 500 to 65000, and 3 is the shortest code
    // length accepted.
    periodReadingMs = InsertValue("periodReadingMs", 5000u, false);
    disablesl3 = InsertValue("disablesl3", false, false);
    codeLength = InsertValue("codeLength", 3u, false);
    reverseDataOrder = InsertValue("reverseDataOrder", false, false);
    findReverseCode = InsertValue("findReverseCode", false, false);
    useUidLength = InsertValue("useUidLength", false, false);
}

NfcReaderSettingsModel::NfcReaderSettingsModel(const NfcReaderBlock* block)
    : NfcReaderSettingsModel() {
    if (block == nullptr) {
        return;
    }
    periodReadingMs->value = block->periodReadingMs;
    // Any non-zero byte counts as true, so a stored 2 is read as true and goes back as 1 through
    // CloneTo.
    disablesl3->value = block->disablesl3 != 0;
    codeLength->value = block->codeLength;
    reverseDataOrder->value = block->reverseDataOrder != 0;
    findReverseCode->value = block->findReverseCode != 0;
    useUidLength->value = block->useUidLength != 0;
}

NfcReaderSettingsModel::NfcReaderSettingsModel(unsigned int periodReadingMsValue,
                                               bool disablesl3Value, unsigned int codeLengthValue,
                                               bool reverseDataOrderValue,
                                               bool findReverseCodeValue, bool useUidLengthValue)
    : NfcReaderSettingsModel() {
    periodReadingMs->value = periodReadingMsValue;
    disablesl3->value = disablesl3Value;
    codeLength->value = codeLengthValue;
    reverseDataOrder->value = reverseDataOrderValue;
    findReverseCode->value = findReverseCodeValue;
    useUidLength->value = useUidLengthValue;
}

NfcReaderSettingsModel::~NfcReaderSettingsModel() = default;

bool NfcReaderSettingsModel::CloneTo(NfcReaderBlock* block, FieldRead& read) const {
    block->periodReadingMs = periodReadingMs->value;
    block->disablesl3 = disablesl3->value ? 1 : 0;
    // The one store here that can fail. When it does, the period and disablesl3 are already in the
    // block while the fields below keep their old content, so a false result means a half-updated
    // block.
    if (!STORE_FIELD_NUMBER(read, block->codeLength, codeLength)) {
        return false;
    }
    block->reverseDataOrder = reverseDataOrder->value ? 1 : 0;
    block->findReverseCode = findReverseCode->value ? 1 : 0;
    block->useUidLength = useUidLength->value ? 1 : 0;
    return true;
}

bool NfcReaderSettingsModel::Validate(FieldRead& read) const {
    // The chain stops at the first failing rule, so a bad code length hides a bad period until it
    // is corrected.
    return FieldInRange(read, codeLength, 3, 16) && FieldInRange(read, periodReadingMs, 500, 65000);
}

void NfcReaderSettingsModel::LogChanges(const NfcReaderSettingsModel& old) const {
    LogNumberChange(kTitle, "codeLength", static_cast<int>(old.codeLength->value),
                    static_cast<int>(codeLength->value));
    LogNumberChange(kTitle, "periodReadingMs", static_cast<int>(old.periodReadingMs->value),
                    static_cast<int>(periodReadingMs->value));
    LogFlagChange(kTitle, "disablesl3", old.disablesl3->value, disablesl3->value);
    LogFlagChange(kTitle, "findReverseCode", old.findReverseCode->value, findReverseCode->value);
    LogFlagChange(kTitle, "reverseDataOrder", old.reverseDataOrder->value, reverseDataOrder->value);
    LogFlagChange(kTitle, "useUidLength", old.useUidLength->value, useUidLength->value);
}
