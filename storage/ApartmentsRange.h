// One apartment range: a house and a span of apartment numbers with the calling-number template
// they are called at, the outputs an unlock opens and the call type; stored in layout 0xA0221028.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/JsonObject.h"
#include "storage/ApartmentsRangeModels.h"

class ApartmentsRange : public JsonObject {
public:
    ApartmentsRange();
    ApartmentsRange(const char* house, const char* adr, uint32_t start, uint32_t end,
                    const char* call, unsigned char os, unsigned char ct);

    // The rules in order; false at the first failure, with its line.
    bool Validate() const;
    static bool Validate(const ApartmentsRangeFields& fields);
    // Drops spaces, tabs, CR and LF at both ends of house, adr and call.
    void Trim();
    bool ContainsApartment(uint32_t apartment) const;
    // The duplicate test of the list (this is the held range, other the probe; asymmetric).
    bool Equals(JsonObject* other) override;
    // The number to call for the apartment, NUL-terminated within dst[size]; false when there is
    // no room or the template has no "YYYY".
    bool BuildResultCallingNumber(uint32_t apartment, char* dst, size_t size) const;

    // Writes the stored record into buffer (kApartmentsRangeRecordBytes); its length, or 0 with
    // nothing written when L would exceed 212.
    int ToBinary(uint8_t* buffer) const;
    // Reads and validates a current-layout record; the bytes used, or 0.
    int FromBinary(const void* record);

    const char* House() const;
    const char* Adr() const;
    const char* Call() const;
    uint32_t Start() const { return fields.start->value; }
    uint32_t End() const { return fields.end->value; }

    ApartmentsRangeFields fields;
};
