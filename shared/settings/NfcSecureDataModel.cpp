/*
 * Holds a sector, a block number and a key as text, and decides whether they form a usable set.
 * Validate parses the key first, then tests the two numbers at full width, and last tests them
 * again in their narrowed form. The parsed bytes live just for the duration of that check; the
 * model itself keeps the hexadecimal text.
 */
#include "shared/settings/NfcSecureDataModel.h"

#include <cstdint>
#include <cstring>

#include "common/text/TextParse.h"
#include "log/Log.h"
#include "shared/settings/FieldRules.h"

namespace {
// Size of the text field, not of a key: Validate insists on exactly 32 digits.
constexpr int kKeyHexSize = 256;
constexpr size_t kKeySize = 16;
constexpr uint8_t kMaxSector = 39;
}  // namespace

NfcSecureDataModel::NfcSecureDataModel() {
    aesSector = InsertValue("aesSector", 0u, false);
    // Block 0 is outside the accepted 1 to 255, so a model must be given a block before it can
    // validate.
    aesBlock = InsertValue("aesBlock", 0u, false);
    keyHex = InsertValue("keyHex", "", kKeyHexSize, false);
}

NfcSecureDataModel::NfcSecureDataModel(unsigned int aesSectorValue, unsigned int aesBlockValue,
                                       const char* keyHexValue)
    : NfcSecureDataModel() {
    aesSector->value = aesSectorValue;
    aesBlock->value = aesBlockValue;
    keyHex->SetValue(keyHexValue);
}

NfcSecureDataModel::~NfcSecureDataModel() = default;

bool NfcSecureDataModel::Validate(FieldRead& read) const {
    uint8_t key[kKeySize] = {};
    if (std::strlen(keyHex->value) != 2 * kKeySize ||
        !ParseHexChecked(keyHex->value, key, sizeof(key))) {
        Log("[E] NfcSecureDataModel. Wrong key hex data");
        return FieldRule(read, false, keyHex, "is not a key of 32 hexadecimal digits");
    }
    // Checked before narrowing: sector 256 must not reach the board as sector 0.
    if (aesSector->value > UINT8_MAX || aesBlock->value > UINT16_MAX) {
        Log("[E] NfcSecureDataModel. data is invalid");
        // This always yields false, since a value too wide for its type also exceeds 39 or 255.
        // The range checks are repeated to record in read which field failed.
        return FieldInRange(read, aesSector, 0, kMaxSector) && FieldInRange(read, aesBlock, 1, 255);
    }
    const uint8_t sector = static_cast<uint8_t>(aesSector->value);
    const uint16_t block = static_cast<uint16_t>(aesBlock->value);
    bool keySet = false;
    for (uint8_t byte : key) {
        keySet = keySet || byte != 0;
    }
    if (sector > kMaxSector || block < 1 || block > 255 || !keySet) {
        Log("[E] NfcSecureDataModel. data is invalid");
        return FieldInRange(read, aesSector, 0, kMaxSector) &&
               FieldInRange(read, aesBlock, 1, 255) &&
               FieldRule(read, keySet, keyHex, "is all zeros");
    }
    return true;
}
