#include "json/JsonIntArrayField.h"

#include "json/IntArray.h"

JsonIntArrayField::JsonIntArrayField(const char* name, IntArray* array)
    : JsonNestedField(name, array, false, "[E] JsonIntArrayField. object cannot be NULL") {}

bool JsonIntArrayField::FromJson(void* object) {
    // IntArray::FromJsonField, with the member this object's walk already found.
    return value != nullptr && value->FromJsonMember(LookupMember(object));
}

void JsonIntArrayField::SetValue(IntArray* source) {
    if (value != nullptr && source != nullptr) {
        value->CloneFrom(source);
    }
}
