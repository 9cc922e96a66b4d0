/*
 * Hands a named member of a parsed object to the nested model, which reads its own fields, and
 * lets an absent member pass only when the field is optional.
 */
#include "json/JsonObjectField.h"

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "json/JsonObject.h"

JsonObjectField::JsonObjectField(const char* name, JsonObject* object, bool optional)
    : JsonNestedField(name, object, optional, "[E] JsonObjectField. object cannot be NULL") {}

bool JsonObjectField::FromJson(void* object, FieldRead& read) {
    jsondom::Value* member = jsondom::In(FindMember(object));
    if (member == nullptr) {
        return optional;
    }
    if (!member->IsObject()) {
        return read.Refuse(name, "is not an object");
    }
    // The nested model isn't called, so it keeps its values and its required fields go unchecked.
    if (member->ObjectEmpty()) {
        present = false;
        return true;
    }
    return value != nullptr && value->FromJson(member, read);
}
