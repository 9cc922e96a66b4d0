/*
 * Holds an unsigned 32-bit number that is filled from parsed JSON, from a signed 64-bit value or
 * from another field. The first two refuse what does not fit and leave the old value in place,
 * whereas cloning from a signed field converts without a check.
 */
#include "json/JsonUIntField.h"

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "json/JsonIntField.h"

JsonUIntField::JsonUIntField(const char* name, unsigned int value, bool optional)
    : JsonField(name, optional), value(value) {}

namespace {
const char kNotUnsigned[] = "is not a number from 0 to 4294967295";
}  // namespace

bool JsonUIntField::SetWhole(long long given, FieldRead& read) {
    // The comparison is made in 64 bits, before narrowing: 4294967296 is refused here, while the
    // cast alone would turn it into 0.
    if (given < 0 || given > 4294967295LL) {
        return read.Refuse(name, kNotUnsigned);
    }
    value = static_cast<unsigned int>(given);
    return true;
}

bool JsonUIntField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    if (member == nullptr) {
        return decided;
    }
    // A number written with a fraction, such as 1.0, is parsed as a double and refused too.
    if (!member->IsUint()) {
        return read.Refuse(name, kNotUnsigned);
    }
    value = member->GetUint();
    return true;
}

void JsonUIntField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), jsondom::Value(value), o.allocator);
}

void JsonUIntField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    w.Uint(value);
}

void JsonUIntField::CloneFrom(JsonField* other) {
    if (auto* same = dynamic_cast<JsonUIntField*>(other)) {
        value = same->value;
    } else if (auto* sibling = dynamic_cast<JsonIntField*>(other)) {
        // The conversion is modulo 2^32, so -1 becomes 4294967295.
        value = static_cast<unsigned int>(sibling->value);
    }
}

bool JsonUIntField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonUIntField*>(other);
    return same != nullptr && JsonField::Equals(other) && value == same->value;
}
