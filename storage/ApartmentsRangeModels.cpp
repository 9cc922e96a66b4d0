/*
 * Registers the members of a range as JSON fields and fills them from stored records. Whether the
 * ct field exists tells the reader which layout to decode, so one function serves both.
 * ApartmentsRange hands it a validator, while the versioned models read without one.
 */
#include "storage/ApartmentsRangeModels.h"

#include "log/Log.h"
#include "storage/ApartmentsRangeLayouts.h"

namespace {

// Texts in a record carry a length and no NUL, so the length must be passed along.
void SetText(JsonVarCharField* field, const uint8_t* text, uint8_t length) {
    field->SetValue(text != nullptr ? reinterpret_cast<const char*>(text) : "", length);
}

}  // namespace

ApartmentsRangeFields RegisterApartmentsRangeFields(JsonObject* model, bool withCt) {
    ApartmentsRangeFields f;
    // The field sizes include the terminating NUL: a bound of 8 gives a size of 9.
    f.house = model->InsertVarCharField("house", "", kRangeHouseBound + 1, false);
    f.adr = model->InsertVarCharField("adr", "", kRangeAdrBound + 1, false);
    f.start = model->InsertValue("start", 0u, false);
    f.end = model->InsertValue("end", 0u, false);
    f.call = model->InsertVarCharField("call", "", kRangeCallBound + 1, false);
    f.os = model->InsertValue("os", static_cast<unsigned char>(0), false);
    if (withCt) {
        f.ct = model->InsertValue("ct", static_cast<unsigned char>(0), false);
    }
    return f;
}

int ReadApartmentsRangeRecord(const void* record, const ApartmentsRangeFields& fields,
                              bool (*valid)(const ApartmentsRangeFields&)) {
    ApartmentsRangeRecord decoded;
    ItemCheck check = DecodeApartmentsRangeRecord(static_cast<const uint8_t*>(record),
                                                  fields.ct != nullptr, &decoded);
    if (check == ItemCheck::TooBig) {
        Log("[E] ApartmentsRange::FromBinary, size is too big");
        return 0;
    }
    // Up to here no field has been touched, so these two failures leave the model as it was.
    if (check == ItemCheck::TextTooLong) {
        return 0;
    }
    // Also entered when bytes are left over: the fields are set and validated first, and the wrong
    // size is reported afterwards. A 0 can therefore leave changed fields behind.
    if (decoded.complete) {
        SetText(fields.house, decoded.house, decoded.houseLength);
        SetText(fields.adr, decoded.adr, decoded.adrLength);
        fields.start->value = decoded.start;
        fields.end->value = decoded.end;
        SetText(fields.call, decoded.call, decoded.callLength);
        fields.os->value = decoded.os;
        if (fields.ct != nullptr) {
            fields.ct->value = decoded.ct;
        }
        if (valid != nullptr && !valid(fields)) {
            return 0;
        }
    }
    if (check == ItemCheck::SizeWrong) {
        Log("[E] ApartmentsRange::FromBinary, size wrong");
        return 0;
    }
    // The full record length, which lets a caller step to the next record.
    return static_cast<const uint8_t*>(record)[0] + 1;
}

VersionedApartmentsRange::VersionedApartmentsRange(bool withCt) {
    fields = RegisterApartmentsRangeFields(this, withCt);
}

int VersionedApartmentsRange::FromBinary(const void* record) {
    return ReadApartmentsRangeRecord(record, fields);
}
