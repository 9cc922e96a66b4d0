/*
 * Holds one byte that travels as a JSON number. Reading checks first the kind of number and then
 * its range, and assigns only after both, so a refused read leaves the old value. Cloning also
 * takes a bool field, while equality needs the same field type.
 */
#include "json/JsonUCharField.h"

#include "json/FieldRead.h"
#include "json/JsonBoolField.h"
#include "json/JsonDom.h"

JsonUCharField::JsonUCharField(const char* name, unsigned char value, bool optional)
    : JsonField(name, optional), value(value) {}

bool JsonUCharField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    if (member == nullptr) {
        return decided;
    }
    // IsUint is false for negatives, fractions and numbers above 4294967295, so -1 stops here
    // while 300 goes on to the range check.
    if (!member->IsUint()) {
        return read.Refuse(name, "is not a number from 0 to 255");
    }
    // A number past the byte is refused, never wrapped into it.
    if (member->GetUint() > 0xFFu) {
        return read.Refuse(name, "%u is outside 0..255", member->GetUint());
    }
    value = static_cast<unsigned char>(member->GetUint());
    return true;
}

void JsonUCharField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    o.value.AddMember(rapidjson::StringRef(name, NameLength()),
                      jsondom::Value(static_cast<unsigned>(value)), o.allocator);
}

void JsonUCharField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    w.Uint(value);
}

void JsonUCharField::CloneFrom(JsonField* other) {
    if (auto* same = dynamic_cast<JsonUCharField*>(other)) {
        value = same->value;
    } else if (auto* sibling = dynamic_cast<JsonBoolField*>(other)) {
        // A bool field arrives as 1 or 0.
        value = sibling->value ? 1 : 0;
    }
}

bool JsonUCharField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonUCharField*>(other);
    return same != nullptr && JsonField::Equals(other) && value == same->value;
}
