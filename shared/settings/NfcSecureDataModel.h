// Sector, block and key of protected NFC cards, handed to the peripheral board and never stored
// in the settings record.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"

class NfcSecureDataModel : public JsonObject {
public:
    NfcSecureDataModel();
    NfcSecureDataModel(unsigned int aesSectorValue, unsigned int aesBlockValue,
                       const char* keyHexValue);
    ~NfcSecureDataModel() override;

    // Checks the values in the form the board gets them: one sector byte, a 16-bit block number
    // and 16 key bytes.
    bool Validate(FieldRead& read) const;

    JsonUIntField* aesSector;
    JsonUIntField* aesBlock;
    JsonStringField* keyHex;
};
