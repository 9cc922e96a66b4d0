/*
 * Passes a named member to the nested list, which checks that it is an array and appends its
 * strings; an absent member is accepted only if optional.
 */
#include "json/JsonStringArrayField.h"

#include "json/JsonStringArray.h"

JsonStringArrayField::JsonStringArrayField(const char* name, JsonStringArray* list, bool optional)
    : JsonNestedField(name, list, optional, "[E] JsonStringArrayField. object cannot be NULL") {}

bool JsonStringArrayField::FromJson(void* object, FieldRead& /*read*/) {
    void* member = FindMember(object);
    if (member == nullptr) {
        return optional;
    }
    // JsonStringArray::FromJsonField on the member already found.
    return value != nullptr && value->FromJson(member);
}
