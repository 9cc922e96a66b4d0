// One entry of the apartment directory: the key a visitor dials, whom to call and how, the unlock
// code with its expiry, the access key and the outputs to open; stored in layout 0x20241028.
#pragma once

#include <cstdint>

#include "json/JsonObject.h"
#include "storage/CallerAliasModels.h"

// Unlock codes expire at most at 2036-01-01 12:00:00 UTC.
constexpr uint32_t kCallerAliasLatestExpiry = 2082801600;
// Access keys are held with at least 2 * 7 characters.
constexpr int kAccessKeyHalfLength = 7;

class CallerAlias : public JsonObject {
public:
    CallerAlias();
    CallerAlias(const char* k, const char* v, unsigned char ct, const char* uc, const char* akc,
                unsigned char os, uint32_t dtuc);

    // The conflict test: whether this alias may not stand beside `other` (asymmetric).
    bool Equals(JsonObject* other) override;

    // Reads one current-layout item; its size, or 0.
    int FromBinary(const void* item);
    // Writes the current-layout item into buffer (at least 134 bytes); its size, or 0 with
    // nothing written when L would exceed 133.
    int ToBinary(uint8_t* buffer) const;

    void Trim();
    void NormalizeAccessKey(int n = kAccessKeyHalfLength);
    // Preselects conflict candidates: one CRC-8 byte each of akc, uc, k, v (low byte first).
    uint32_t GetHash() const;
    // A text was longer than its field when it came: no stored record can match it.
    bool HasCutText() const;
    bool IsValid() const;

    const char* Key() const { return fields.k->value; }
    const char* Value() const { return fields.v->value; }
    const char* UnlockCode() const { return fields.uc->value; }
    const char* AccessKey() const { return fields.akc->value; }

    CallerAliasFields fields;
};

inline unsigned char OutputsOf(unsigned char os) {
    return os & 0x07;
}
inline unsigned char ExternalOutputsOf(unsigned char os) {
    return os & 0x38;
}
