// The "Nfc reader" settings section: the built-in reader's polling period, secure-sector use,
// code length and the order and form of the codes it passes on.
#pragma once

#include "json/FieldRead.h"
#include "json/JsonObject.h"
#include "storage/MainSettingsRecord.h"

class NfcReaderSettingsModel : public JsonObject {
public:
    NfcReaderSettingsModel();
    // Reads the block; null gives the defaults.
    explicit NfcReaderSettingsModel(const NfcReaderBlock* block);
    // A reader profile given as plain values.
    NfcReaderSettingsModel(unsigned int periodReadingMsValue, bool disablesl3Value,
                           unsigned int codeLengthValue, bool reverseDataOrderValue,
                           bool findReverseCodeValue, bool useUidLengthValue);
    ~NfcReaderSettingsModel() override;

    bool CloneTo(NfcReaderBlock* block, FieldRead& read) const;

    bool CloneTo(NfcReaderBlock* block) const {
        FieldRead read;

        return CloneTo(block, read);
    }
    bool Validate(FieldRead& read) const;
    void LogChanges(const NfcReaderSettingsModel& old) const;

    JsonUIntField* periodReadingMs;
    JsonBoolField* disablesl3;
    JsonUIntField* codeLength;
    JsonBoolField* reverseDataOrder;
    JsonBoolField* findReverseCode;
    JsonBoolField* useUidLength;
};
