/*
 * Holds, cleans, compares and packs one directory record, whose values all live in the JSON fields
 * that the constructor registers. Trim and NormalizeAccessKey bring the texts into a comparable
 * form, IsValid tests the record's own rules, and ToBinary refuses a text that exceeds its bound.
 * Equals and GetHash take the texts exactly as they stand, so two records have to be normalised
 * alike before they are compared.
 */
#include "storage/CallerAlias.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/os/Crc.h"
#include "storage/CallerAliasLayouts.h"

namespace {

const char* Text(const JsonVarCharField* field) {
    return field->value != nullptr ? field->value : "";
}

bool Blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Moves both ends inward past blanks and writes the field back only if something was cut off; a
// text of blanks alone becomes empty.
void TrimField(JsonVarCharField* field) {
    if (field->value == nullptr) {
        return;
    }
    const char* begin = field->value;
    const char* end = begin + strlen(begin);
    while (begin < end && Blank(*begin)) {
        ++begin;
    }
    while (end > begin && Blank(end[-1])) {
        --end;
    }
    if (begin != field->value || *end != '\0') {
        field->SetValue(begin, static_cast<unsigned int>(end - begin));
    }
}

// Zero is kept for the empty text: a CRC that comes out as 0 is returned as 0xFF, so a zero byte
// in the hash means that the text is missing.
uint8_t HashByte(const char* text) {
    size_t length = strlen(text);
    if (length == 0) {
        return 0;
    }
    uint8_t crc = CalcCrc8(0, text, static_cast<uint16_t>(length));
    return crc != 0 ? crc : 0xFF;
}

}  // namespace

CallerAlias::CallerAlias() {
    fields = RegisterCallerAliasFields(this, true);
}

CallerAlias::CallerAlias(const char* k, const char* v, unsigned char ct, const char* uc,
                         const char* akc, unsigned char os, uint32_t dtuc)
    : CallerAlias() {
    fields.k->SetValue(k != nullptr ? k : "", k != nullptr ? strlen(k) : 0);
    fields.v->SetValue(v != nullptr ? v : "", v != nullptr ? strlen(v) : 0);
    fields.ct->value = ct;
    fields.uc->SetValue(uc != nullptr ? uc : "", uc != nullptr ? strlen(uc) : 0);
    fields.akc->SetValue(akc != nullptr ? akc : "", akc != nullptr ? strlen(akc) : 0);
    fields.os->value = os;
    fields.dtuc->value = dtuc;
}

bool CallerAlias::Equals(JsonObject* other) {
    auto* that = dynamic_cast<CallerAlias*>(other);
    if (that == nullptr) {
        return false;
    }
    const char* akc = Text(fields.akc);
    const char* otherAkc = Text(that->fields.akc);
    if (otherAkc[0] != '\0' && strcmp(akc, otherAkc) == 0) {
        return true;
    }
    const char* uc = Text(fields.uc);
    const char* otherUc = Text(that->fields.uc);
    if (otherUc[0] != '\0' && strcmp(uc, otherUc) == 0) {
        return true;
    }
    const char* otherK = Text(that->fields.k);
    if (strcmp(Text(fields.k), otherK) != 0) {
        return false;
    }
    // With the same non-empty key, two records that both have a value conflict even if their cards
    // and codes differ.
    if (Text(fields.v)[0] != '\0' && Text(that->fields.v)[0] != '\0' && otherK[0] != '\0') {
        return true;
    }
    // Equal non-empty cards or codes have already returned above, so this holds only when both
    // records lack a card and a code.
    return strcmp(akc, otherAkc) == 0 && strcmp(uc, otherUc) == 0;
}

int CallerAlias::FromBinary(const void* item) {
    return ReadCallerAliasItem(item, fields);
}

int CallerAlias::ToBinary(uint8_t* buffer) const {
    CallerAliasItem item;
    const JsonVarCharField* texts[kCallerAliasTexts] = {fields.k, fields.v, fields.uc, fields.akc};
    // The order k, v, uc, akc has to match the bounds table. Each length is tested before it is
    // narrowed to one byte, and the item only points at the texts, so the fields must not change
    // before the encoding below.
    for (int i = 0; i < kCallerAliasTexts; ++i) {
        const char* text = Text(texts[i]);
        size_t length = strlen(text);
        if (length > kCallerAliasTextBound[i]) {
            return 0;
        }
        item.text[i] = reinterpret_cast<const uint8_t*>(text);
        item.length[i] = static_cast<uint8_t>(length);
    }
    item.ct = fields.ct->value;
    item.os = fields.os->value;
    item.dtuc = fields.dtuc->value;
    return EncodeCallerAliasItem(item, true, buffer);
}

void CallerAlias::Trim() {
    TrimField(fields.k);
    TrimField(fields.v);
    TrimField(fields.uc);
    TrimField(fields.akc);
}

void CallerAlias::NormalizeAccessKey(int n) {
    std::string key;
    for (const char* p = Text(fields.akc); *p != '\0'; ++p) {
        if (!Blank(*p)) {
            key.push_back(static_cast<char>(toupper(static_cast<unsigned char>(*p))));
        }
    }
    size_t width = n > 0 ? static_cast<size_t>(2 * n) : 0;
    // With n = 7, "ab 12" becomes "AB12" and then gets ten zeros in front to reach 14 characters.
    // An empty key stays empty, so that a record without a card does not gain one, and a longer
    // key is not shortened.
    if (!key.empty() && key.size() < width) {
        key.insert(0, width - key.size(), '0');
    }
    fields.akc->SetValue(key.c_str(), static_cast<unsigned int>(key.size()));
}

bool CallerAlias::HasCutText() const {
    return fields.k->wasCut || fields.v->wasCut || fields.uc->wasCut || fields.akc->wasCut;
}

uint32_t CallerAlias::GetHash() const {
    return static_cast<uint32_t>(HashByte(Text(fields.akc))) |
           static_cast<uint32_t>(HashByte(Text(fields.uc))) << 8 |
           static_cast<uint32_t>(HashByte(Text(fields.k))) << 16 |
           static_cast<uint32_t>(HashByte(Text(fields.v))) << 24;
}

bool CallerAlias::IsValid() const {
    // Cut, a key would stand for another apartment and a value call another number.
    if (HasCutText()) {
        return false;
    }
    const char* k = Text(fields.k);
    // A 16-byte key that ends in a lead byte was cut inside a character.
    if (strlen(k) >= 16 && (static_cast<uint8_t>(k[15]) & 0xC0) == 0xC0) {
        return false;
    }
    size_t uc = strlen(Text(fields.uc));
    if (k[0] == '\0' && uc == 0 && Text(fields.akc)[0] == '\0') {
        return false;
    }
    // A code is either absent or at least four characters long.
    if (uc >= 1 && uc <= 3) {
        return false;
    }
    return fields.dtuc->value <= kCallerAliasLatestExpiry;
}
