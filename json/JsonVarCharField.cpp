/*
 * Keeps one bounded text in a heap buffer it owns and moves it to and from JSON. Text arriving by
 * the constructor, SetValue, FromJson or CloneFrom ends up in Assign, which cuts, copies and
 * records the cut; a null source given to SetValue frees the buffer instead. Both writers turn a
 * null value into JSON null, which keeps "no text" apart from an empty text.
 */
#include "json/JsonVarCharField.h"

#include <cstring>

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "json/JsonStringField.h"
#include "json/Utf8Cut.h"

JsonVarCharField::JsonVarCharField(const char* name, const char* initial, unsigned int maxSize,
                                   bool optional)
    : JsonField(name, optional), value(nullptr), maxSize(maxSize) {
    ownsMemory_ = true;
    // value is already null here, so the delete[] in Assign has nothing to free on this first
    // call.
    if (initial != nullptr) {
        SetValue(initial, static_cast<unsigned int>(strlen(initial)));
    }
}

JsonVarCharField::~JsonVarCharField() {
    delete[] value;
}

void JsonVarCharField::Assign(const char* source, size_t length) {
    // One byte of maxSize is for the terminator; the test for zero keeps the unsigned subtraction
    // from wrapping.
    size_t room = maxSize > 0 ? maxSize - 1 : 0;
    const size_t given = strnlen(source, length);
    wasCut = wasCut || given > room;
    // With maxSize 5, room is 4: "abc" and a two-byte character make 5 bytes, a cut at 4 would
    // split the character, so length becomes 3.
    length = Utf8CutLength(source, given, room);
    // The old buffer is freed only after the copy, so source may point into the current value.
    char* text = new char[length + 1];
    memcpy(text, source, length);
    text[length] = '\0';
    delete[] value;
    value = text;
}

void JsonVarCharField::SetValue(const char* source, unsigned int length) {
    if (source == nullptr) {
        delete[] value;
        value = nullptr;
        wasCut = false;
        return;
    }
    Assign(source, length);
}

bool JsonVarCharField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    // With no member to read, the result is whatever ScalarMember left in decided.
    if (member == nullptr) {
        return decided;
    }
    if (!member->IsString()) {
        return read.Refuse(name, "is not a text");
    }
    // Stored as a C text it would end at the NUL: the rest of what was sent would be lost.
    if (read.Strict() && memchr(member->GetString(), '\0', member->GetStringLength()) != nullptr) {
        return read.Refuse(name, "text holds a NUL");
    }
    // The same limit as in Assign, so a strict read refuses what a lenient one would cut.
    const size_t room = maxSize > 0 ? maxSize - 1 : 0;
    if (read.Strict() && member->GetStringLength() > room) {
        return read.Refuse(name, "text of %u bytes is longer than its %zu",
                           member->GetStringLength(), room);
    }
    Assign(member->GetString(), member->GetStringLength());
    return true;
}

void JsonVarCharField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    if (value == nullptr) {
        o.value.AddMember(rapidjson::StringRef(name, NameLength()), jsondom::Value(), o.allocator);
    } else {
        // StringRef only points at the characters: name and value must stay unchanged for as long
        // as the built JSON is used.
        o.value.AddMember(rapidjson::StringRef(name, NameLength()), rapidjson::StringRef(value),
                          o.allocator);
    }
}

void JsonVarCharField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    if (value == nullptr) {
        w.Null();
    } else {
        w.String(value, static_cast<rapidjson::SizeType>(strlen(value)));
    }
}

// The copy is cut to this field's own maxSize, and the source's wasCut is not taken over. A field
// of another type changes nothing.
void JsonVarCharField::CloneFrom(JsonField* other) {
    const char* text;
    if (auto* same = dynamic_cast<JsonVarCharField*>(other)) {
        if (same == this) {
            return;
        }
        text = same->value;
    } else if (auto* sibling = dynamic_cast<JsonStringField*>(other)) {
        text = sibling->value;
    } else {
        return;
    }
    if (text == nullptr) {
        SetValue(nullptr, 0);
    } else {
        Assign(text, strlen(text));
    }
}

bool JsonVarCharField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonVarCharField*>(other);
    return same != nullptr && JsonField::Equals(other) && value != nullptr &&
           same->value != nullptr && strcmp(value, same->value) == 0;
}
