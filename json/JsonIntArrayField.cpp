#include "json/JsonIntArrayField.h"

#include "json/IntArray.h"

JsonIntArrayField::JsonIntArrayField(const char* name, IntArray* array)
    : JsonNestedField(name, array, false, "[E] JsonIntArrayField. object cannot be NULL") {}

bool JsonIntArrayField::FromJson(void* object, FieldRead& /*read*/) {
    // IntArray::FromJsonField, with the member this object's walk already found (taken even
    // without an array, so that no hint is left behind).
    void* member = LookupMember(object);
    return value != nullptr && value->FromJsonMember(member);
}

void JsonIntArrayField::SetValue(IntArray* source) {
    if (value != nullptr && source != nullptr) {
        value->CloneFrom(source);
    }
}
