#include "json/JsonIntArrayField.h"

#include "json/IntArray.h"
#include "json/JsonDom.h"
#include "json/Log.h"

JsonIntArrayField::JsonIntArrayField(const char* name, IntArray* array)
    : JsonField(name, false), value(array) {
    if (array == nullptr) {
        Log("[E] JsonIntArrayField. object cannot be NULL");
    }
}

int JsonIntArrayField::GetSize() {
    return value != nullptr ? value->GetSize() : 4;
}

bool JsonIntArrayField::FromJson(void* object) {
    // IntArray::FromJsonField, with the member this object's walk already found.
    return value != nullptr && value->FromJsonMember(LookupMember(object));
}

void JsonIntArrayField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    jsondom::Value nested;
    if (value != nullptr) {
        jsondom::OutValue nestedOut{nested, o.allocator};
        value->ToJson(&nestedOut);
    }
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), nested, o.allocator);
}

void JsonIntArrayField::CloneFrom(JsonField* other) {
    auto* same = dynamic_cast<JsonIntArrayField*>(other);
    if (same != nullptr && value != nullptr) {
        value->CloneFrom(same->value);
    }
}

bool JsonIntArrayField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonIntArrayField*>(other);
    if (same == nullptr || !JsonField::Equals(other)) {
        return false;
    }
    if (value == nullptr || same->value == nullptr) {
        return value == same->value;
    }
    return value->Equals(same->value);
}

void JsonIntArrayField::SetValue(IntArray* source) {
    if (value != nullptr && source != nullptr) {
        value->CloneFrom(source);
    }
}
