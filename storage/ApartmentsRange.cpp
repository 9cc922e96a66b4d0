/*
 * Keeps the values of one range in JSON fields, checks and compares them, builds the number to
 * call and converts to and from the stored record. Both constructors register the fields first,
 * and everything else works through them. The binary form is left to the record codec. Reading
 * passes the static Validate along, so a stored range meets the same rules as one added to the
 * list.
 */
#include "storage/ApartmentsRange.h"

#include <cstring>
#include <string>
#include <utility>

#include "common/text/TextScan.h"
#include "log/Log.h"
#include "storage/ApartmentsRangeLayouts.h"

namespace {

// Its length is used twice: as the longest house Validate accepts and as the width a shorter house
// is padded to.
constexpr const char* kHouseTemplate = "XXXX";
constexpr const char* kApartmentTemplate = "YYYY";

// A null value reads as empty text, so callers can index, measure and compare the result without a
// check.
const char* Text(const JsonVarCharField* field) {
    return field->value != nullptr ? field->value : "";
}

void TrimField(JsonVarCharField* field) {
    std::string text = Text(field);
    char* begin = &text[0];
    TrimWhitespace(&begin, begin + text.size());
    // Trimming can only remove characters, so an equal length means nothing changed and the field
    // is left alone.
    if (strlen(begin) != strlen(Text(field))) {
        field->SetValue(begin, static_cast<unsigned int>(strlen(begin)));
    }
}

// Replaces the first `what` of text by `with`, keeping the rest; false when there is none.
bool ReplaceFirst(std::string& text, const char* what, const std::string& with) {
    size_t at = text.find(what);
    if (at == std::string::npos) {
        return false;
    }
    text.replace(at, strlen(what), with);
    return true;
}

}  // namespace

ApartmentsRange::ApartmentsRange() {
    fields = RegisterApartmentsRangeFields(this, true);
}

// Null texts become empty. Nothing is validated here; ApartmentsRangesList::Add does that.
ApartmentsRange::ApartmentsRange(const char* house, const char* adr, uint32_t start, uint32_t end,
                                 const char* call, unsigned char os, unsigned char ct)
    : ApartmentsRange() {
    auto set = [](JsonVarCharField* field, const char* text) {
        field->SetValue(text != nullptr ? text : "",
                        text != nullptr ? static_cast<unsigned int>(strlen(text)) : 0);
    };
    set(fields.house, house);
    set(fields.adr, adr);
    fields.start->value = start;
    fields.end->value = end;
    set(fields.call, call);
    fields.os->value = os;
    fields.ct->value = ct;
}

const char* ApartmentsRange::House() const {
    return Text(fields.house);
}
const char* ApartmentsRange::Adr() const {
    return Text(fields.adr);
}
const char* ApartmentsRange::Call() const {
    return Text(fields.call);
}

bool ApartmentsRange::Validate() const {
    return Validate(fields);
}

// Static and working on bare fields, so that ReadApartmentsRangeRecord can call it through a
// function pointer.
bool ApartmentsRange::Validate(const ApartmentsRangeFields& f) {
    const char* house = Text(f.house);
    if (house[0] == '\0') {
        Log("[E] ApartmentsRange::Validate, 'House' requried");
        return false;
    }
    // The record has room for 8 bytes of house, but the rule here is stricter: "1234" passes and
    // "12345" is refused.
    if (strlen(house) > strlen(kHouseTemplate)) {
        Log("[E] ApartmentsRange::Validate, 'House' length is longer than template '%s'",
            kHouseTemplate);
        return false;
    }
    // Equal ends are valid: 5 to 5 is a range of one apartment.
    if (f.end->value < f.start->value) {
        return false;
    }
    const char* call = Text(f.call);
    if (call[0] == '\0') {
        Log("[E] ApartmentsRange::Validate, 'CallingNumber' requried");
        return false;
    }
    if (strstr(call, kApartmentTemplate) == nullptr) {
        Log("[E] ApartmentsRange::Validate, 'CallingNumber' must contain YYYY");
        return false;
    }
    // Cut, an address would name another place and a calling number call another one.
    const std::pair<const JsonVarCharField*, const char*> texts[] = {{f.adr, "Address"},
                                                                     {f.call, "CallingNumber"}};
    for (const auto& [field, name] : texts) {
        if (field->wasCut) {
            Log("[E] ApartmentsRange::Validate, '%s' is longer than its field", name);
            return false;
        }
    }
    // Fields of layout 1 have no ct; it then counts as 0, which passes.
    unsigned char ct = f.ct != nullptr ? f.ct->value : 0;
    if (ct != 0 && ct != 64 && ct != 100) {
        Log("[E] ApartmentsRange::Validate, 'CallsTypes' error");
        return false;
    }
    return true;
}

void ApartmentsRange::Trim() {
    TrimField(fields.house);
    TrimField(fields.adr);
    TrimField(fields.call);
}

// Both ends belong to the range.
bool ApartmentsRange::ContainsApartment(uint32_t apartment) const {
    return Start() <= apartment && apartment <= End();
}

bool ApartmentsRange::Equals(JsonObject* other) {
    auto* b = dynamic_cast<ApartmentsRange*>(other);
    if (b == nullptr || strcmp(House(), b->House()) != 0 || strcmp(Adr(), b->Adr()) != 0) {
        return false;
    }
    // A probe without a calling number matches on house and address alone, whatever its apartment
    // numbers; Remove can be given such a probe.
    if (b->Call()[0] == '\0') {
        return true;
    }
    uint32_t aStart = Start(), aEnd = End(), bStart = b->Start(), bEnd = b->End();
    // With 1-10 held, a probe of 1-4 shares an edge, 10-20 touches at 10, and 3-5 lies inside;
    // each counts as the same range.
    bool sameEdge = aStart == bStart || aEnd == bEnd;
    bool touching = bStart == aEnd || bEnd == aStart;
    bool inside = (aStart <= bStart && bEnd <= aEnd) || (bStart <= aStart && aEnd <= bEnd);
    return sameEdge || touching || inside;
}

// House "12" and apartment 7 turn the template "XXXXYYYY" into "00127": the house is padded to
// four characters, the apartment is not padded.
bool ApartmentsRange::BuildResultCallingNumber(uint32_t apartment, char* dst, size_t size) const {
    if (dst == nullptr || size == 0) {
        return false;
    }
    // Worked on a copy and cut to the destination at each step: dst is never written past size.
    const size_t room = size - 1;
    // The template itself is cut first, so a small destination can lose the placeholder: with size
    // 5, "XXXXYYYY" is read as "XXXX" and the call fails with an empty dst.
    std::string text(Call(), strnlen(Call(), room));
    std::string house = House();
    const size_t width = strlen(kHouseTemplate);
    if (house.size() < width) {
        house.insert(0, width - house.size(), '0');
    }
    // The result is ignored because a template without "XXXX" is valid; the number then simply
    // carries no house.
    ReplaceFirst(text, kHouseTemplate, house);
    if (text.size() > room) {
        text.resize(room);
    }
    if (!ReplaceFirst(text, kApartmentTemplate, std::to_string(apartment))) {
        Log("[E] ApartmentsRange::BuildResultCallingNumber, 'CallingNumber' must contain YYYY");
        dst[0] = '\0';
        return false;
    }
    if (text.size() > room) {
        text.resize(room);
    }
    memcpy(dst, text.data(), text.size());
    dst[text.size()] = '\0';
    return true;
}

// The record borrows the fields' texts, which stay in place until the encoder returns. The bounds,
// 128 at most, keep each length within its single byte.
int ApartmentsRange::ToBinary(uint8_t* buffer) const {
    ApartmentsRangeRecord record;
    record.house = reinterpret_cast<const uint8_t*>(House());
    record.houseLength = static_cast<uint8_t>(strnlen(House(), kRangeHouseBound));
    record.adr = reinterpret_cast<const uint8_t*>(Adr());
    record.adrLength = static_cast<uint8_t>(strnlen(Adr(), kRangeAdrBound));
    record.start = Start();
    record.end = End();
    record.call = reinterpret_cast<const uint8_t*>(Call());
    record.callLength = static_cast<uint8_t>(strnlen(Call(), kRangeCallBound));
    record.os = fields.os->value;
    record.ct = fields.ct->value;
    return EncodeApartmentsRangeRecord(record, true, buffer);
}

// The fields are filled before they are validated, so after a 0 the object may hold the refused
// values and should be dropped, as the list does.
int ApartmentsRange::FromBinary(const void* record) {
    return ReadApartmentsRangeRecord(record, fields, &ApartmentsRange::Validate);
}
