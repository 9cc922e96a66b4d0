/*
 * Carries one signed 32-bit member between a model and JSON: the base settles a missing or null
 * member, so only a real value reaches the type check here.
 */
#include "json/JsonIntField.h"

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "json/JsonUIntField.h"

JsonIntField::JsonIntField(const char* name, int value, bool optional)
    : JsonField(name, optional), value(value) {}

bool JsonIntField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    if (member == nullptr) {
        return decided;
    }
    // RapidJSON keeps 5.0 as a double, so it is refused like 2147483648; the old value then stays.
    if (!member->IsInt()) {
        return read.Refuse(name, "is not a number from -2147483648 to 2147483647");
    }
    value = member->GetInt();
    return true;
}

void JsonIntField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    // StringRef copies nothing: the document points at the name's own bytes, so the name must
    // outlive it.
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), jsondom::Value(value), o.allocator);
}

void JsonIntField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    w.Int(value);
}

void JsonIntField::CloneFrom(JsonField* other) {
    if (auto* same = dynamic_cast<JsonIntField*>(other)) {
        value = same->value;
    } else if (auto* sibling = dynamic_cast<JsonUIntField*>(other)) {
        // An unsigned value above 2147483647 turns negative: 4294967295 arrives as -1.
        value = static_cast<int>(sibling->value);
    }
}

bool JsonIntField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonIntField*>(other);
    return same != nullptr && JsonField::Equals(other) && value == same->value;
}
