// The members of an apartment range as JSON fields, their reading from a stored record, and the
// JSON models of the two stored layouts that the migration table's model factories make.
#pragma once

#include "json/JsonObject.h"

// The range members of a model, in JSON order; ct is null in layout 1.
struct ApartmentsRangeFields {
    JsonVarCharField* house = nullptr;
    JsonVarCharField* adr = nullptr;
    JsonUIntField* start = nullptr;
    JsonUIntField* end = nullptr;
    JsonVarCharField* call = nullptr;
    JsonUCharField* os = nullptr;
    JsonUCharField* ct = nullptr;
};

// Registers house, adr, start, end, call, os (and ct), all required, empty and zero.
ApartmentsRangeFields RegisterApartmentsRangeFields(JsonObject* model, bool withCt);

// Reads one stored record of the fields' layout into them (with ct when the fields have it):
// "[E] ApartmentsRange::FromBinary, size is too big" / "..., size wrong" on those failures, 0
// without a line for a text over its bound. valid, when given, runs once every field is read;
// false from it gives 0. Returns L + 1 or 0.
int ReadApartmentsRangeRecord(const void* record, const ApartmentsRangeFields& fields,
                              bool (*valid)(const ApartmentsRangeFields&) = nullptr);

class VersionedApartmentsRange : public JsonObject {
public:
    explicit VersionedApartmentsRange(bool withCt);
    // Reads one stored record of the model's layout, without validating it; L + 1, or 0.
    int FromBinary(const void* record);

    ApartmentsRangeFields fields;
};

class ApartmentsRangeV1 : public VersionedApartmentsRange {
public:
    ApartmentsRangeV1() : VersionedApartmentsRange(false) {}
    static JsonObject* Create() { return new ApartmentsRangeV1(); }
};

class ApartmentsRangeVA0221028 : public VersionedApartmentsRange {
public:
    ApartmentsRangeVA0221028() : VersionedApartmentsRange(true) {}
    static JsonObject* Create() { return new ApartmentsRangeVA0221028(); }
};
