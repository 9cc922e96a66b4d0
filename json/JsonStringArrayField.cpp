#include "json/JsonStringArrayField.h"

#include "json/JsonDom.h"
#include "json/JsonStringArray.h"
#include "json/Log.h"

JsonStringArrayField::JsonStringArrayField(const char* name, JsonStringArray* list, bool optional)
    : JsonField(name, optional), value(list) {
    if (list == nullptr) {
        Log("[E] JsonStringArrayField. object cannot be NULL");
    }
}

int JsonStringArrayField::GetSize() {
    return value != nullptr ? value->GetSize() : 4;
}

bool JsonStringArrayField::FromJson(void* object) {
    void* member = FindMember(object);
    if (member == nullptr) {
        return optional;
    }
    // JsonStringArray::FromJsonField on the member already found.
    return value != nullptr && value->FromJson(member);
}

void JsonStringArrayField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    jsondom::Value nested;
    if (value != nullptr) {
        jsondom::OutValue nestedOut{nested, o.allocator};
        value->ToJson(&nestedOut);
    }
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), nested, o.allocator);
}

void JsonStringArrayField::CloneFrom(JsonField* other) {
    auto* same = dynamic_cast<JsonStringArrayField*>(other);
    if (same != nullptr && value != nullptr) {
        value->CloneFrom(same->value);
    }
}

bool JsonStringArrayField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonStringArrayField*>(other);
    if (same == nullptr || !JsonField::Equals(other)) {
        return false;
    }
    if (value == nullptr || same->value == nullptr) {
        return value == same->value;
    }
    return value->Equals(same->value);
}
