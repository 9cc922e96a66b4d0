#include "json/JsonObjectField.h"

#include "json/JsonDom.h"
#include "json/JsonObject.h"
#include "json/Log.h"

JsonObjectField::JsonObjectField(const char* name, JsonObject* object, bool optional)
    : JsonField(name, optional), value(object) {
    if (object == nullptr) {
        Log("[E] JsonObjectField. object cannot be NULL");
    }
}

int JsonObjectField::GetSize() {
    return value != nullptr ? value->GetSize() : 4;
}

bool JsonObjectField::FromJson(void* object) {
    jsondom::Value* member = jsondom::In(FindMember(object));
    if (member == nullptr) {
        return optional;
    }
    if (!member->IsObject()) {
        return false;
    }
    if (member->ObjectEmpty()) {
        present = false;
        return true;
    }
    return value != nullptr && value->FromJson(member);
}

void JsonObjectField::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    jsondom::Value nested;
    if (value != nullptr) {
        jsondom::OutValue nestedOut{nested, o.allocator};
        value->ToJson(&nestedOut);
    }
    o.value.AddMember(rapidjson::StringRef(name, NameLength()), nested, o.allocator);
}

void JsonObjectField::CloneFrom(JsonField* other) {
    auto* same = dynamic_cast<JsonObjectField*>(other);
    if (same != nullptr && value != nullptr) {
        value->CloneFrom(same->value);
    }
}

bool JsonObjectField::Equals(JsonField* other) {
    auto* same = dynamic_cast<JsonObjectField*>(other);
    if (same == nullptr || !JsonField::Equals(other)) {
        return false;
    }
    if (value == nullptr || same->value == nullptr) {
        return value == same->value;
    }
    return value->Equals(same->value);
}
