#include "json/JsonArrayField.h"

#include "json/JsonArray.h"
#include "json/JsonDom.h"
#include "json/Log.h"

JsonArrayField::JsonArrayField(const char* name, JsonArray* list, bool optional)
    : JsonField(name, optional), value(list) {
    if (list == nullptr) {
        Log("[E] JsonArrayField. array cannot be NULL");
    }
}

int JsonArrayField::GetSize() {
    return value != nullptr ? value->GetSize() : 4;
}

bool JsonArrayField::FromJson(void* object) {
    jsondom::Value* member = jsondom::In(FindMember(object));
    if (member == nullptr) {
        return optional;
    }
    if (!member->IsArray()) {
        return false;
    }
    if (member->Empty()) {
        present = false;
        return true;
    }
    return value != nullptr && value->FromJson(member);
}

void JsonArrayField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    jsondom::Value nested;
    if (value != nullptr) {
        jsondom::OutValue nestedOut{nested, o.allocator};
        value->ToJson(&nestedOut);
    }
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), nested, o.allocator);
}

void JsonArrayField::CloneFrom(JsonField* other) {
    auto* same = dynamic_cast<JsonArrayField*>(other);
    if (same != nullptr && value != nullptr) {
        value->CloneFrom(same->value);
    }
}

bool JsonArrayField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonArrayField*>(other);
    if (same == nullptr || !JsonField::Equals(other)) {
        return false;
    }
    if (value == nullptr || same->value == nullptr) {
        return value == same->value;
    }
    return value->Equals(same->value);
}

void JsonArrayField::SetValue(JsonArray* source) {
    if (value != nullptr) {
        value->CloneFrom(source);
    }
}
