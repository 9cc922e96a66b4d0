/*
 * Looks up the member and leaves the reading of its elements to the nested list, so what the list
 * does on a bad element applies here.
 */
#include "json/JsonArrayField.h"

#include "json/FieldRead.h"

#include "json/JsonArray.h"
#include "json/JsonDom.h"

JsonArrayField::JsonArrayField(const char* name, JsonArray* list, bool optional)
    : JsonNestedField(name, list, optional, "[E] JsonArrayField. array cannot be NULL") {}

bool JsonArrayField::FromJson(void* object, FieldRead& read) {
    jsondom::Value* member = jsondom::In(FindMember(object));
    if (member == nullptr) {
        return optional;
    }
    if (!member->IsArray()) {
        return false;
    }
    // Returns before the list is asked, so items it already holds stay.
    if (member->Empty()) {
        present = false;
        return true;
    }
    return value != nullptr && value->FromJson(member, read);
}

void JsonArrayField::SetValue(JsonArray* source) {
    if (value != nullptr) {
        value->CloneFrom(source);
    }
}
