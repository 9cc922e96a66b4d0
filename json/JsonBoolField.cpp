/*
 * Converts one bool between its JSON member and the model, taking the member through ScalarMember
 * and refusing numbers and strings such as 1 or "true".
 */
#include "json/JsonBoolField.h"

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "json/JsonUCharField.h"

JsonBoolField::JsonBoolField(const char* name, bool value, bool optional)
    : JsonField(name, optional), value(value) {}

bool JsonBoolField::FromJson(void* object, FieldRead& read) {
    bool decided = false;
    jsondom::Value* member = jsondom::In(ScalarMember(object, &decided, read));
    if (member == nullptr) {
        // With no member to read, decided carries the result ScalarMember left there, and value
        // stays as it was.
        return decided;
    }
    if (!member->IsBool()) {
        return read.Refuse(name, "is not true or false");
    }
    value = member->GetBool();
    return true;
}

void JsonBoolField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    // StringRef stores the pointer only, so name must outlive the document.
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), jsondom::Value(value), o.allocator);
}

void JsonBoolField::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.Key(name, NameLength());
    w.Bool(value);
}

void JsonBoolField::CloneFrom(JsonField* other) {
    // A field of any other class leaves value unchanged.
    if (auto* same = dynamic_cast<JsonBoolField*>(other)) {
        value = same->value;
    } else if (auto* sibling = dynamic_cast<JsonUCharField*>(other)) {
        value = sibling->value != 0;
    }
}

bool JsonBoolField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonBoolField*>(other);
    return same != nullptr && JsonField::Equals(other) && value == same->value;
}
