/*
 * Moves a flat list of integers between parsed JSON, JSON text and another list. Parsed elements
 * pass through ProcessParsedItem to the virtual Add, so a derived list that overrides Add decides
 * what is kept. Outgoing text comes from WriteJson, which both the sizing and the writing call,
 * while ToJson builds a document value instead.
 */
#include "json/IntArray.h"

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "log/Log.h"

void IntArray::Remove(int index) {
    if (index >= 0 && static_cast<size_t>(index) < items.size()) {
        items.erase(items.begin() + index);
    }
}

bool IntArray::FromJson(void* value) {
    jsondom::Value* array = jsondom::In(value);
    if (array == nullptr || !array->IsArray()) {
        Log("[E] IntArray::FromJson. document should be an Array");
        return false;
    }
    items.clear();
    items.reserve(array->Size());
    for (jsondom::Value& element : array->GetArray()) {
        // The old content is already gone here, and a refused element keeps those before it:
        // reading [1, 2, "x"] over [9] leaves 1, 2 and returns false.
        if (!ProcessParsedItem(&element)) {
            return false;
        }
    }
    return true;
}

bool IntArray::FromJsonString(const char* text, int length) {
    jsondom::ParsedDocument parsed;
    FieldRead read;
    if (!jsondom::Parse(parsed, text, length, read)) {
        return false;
    }
    // The integers are copied out, so the document may end with this call.
    return FromJson(&parsed.document);
}

bool IntArray::FromJsonField(void* object, const char* name) {
    return FromJsonMember(jsondom::Member(object, name));
}

bool IntArray::FromJsonMember(void* value) {
    jsondom::Value* member = jsondom::In(value);
    if (member == nullptr) {
        return false;
    }
    if (!member->IsArray()) {
        Log("[E] IntArray::FromJson. document should be an Array");
        return false;
    }
    return FromJson(member);
}

bool IntArray::ProcessParsedItem(void* element) {
    jsondom::Value* value = jsondom::In(element);
    // IsInt refuses 1.0, which parses as a double, and 2147483648, which is beyond a signed 32-bit
    // integer.
    if (value == nullptr || !value->IsInt()) {
        Log("[E] JsonArray::FromJson. is not int item");
        return false;
    }
    return Add(value->GetInt());
}

bool IntArray::ValidateCount() {
    return true;
}

void IntArray::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    o.value.SetArray();
    o.value.Reserve(static_cast<rapidjson::SizeType>(items.size()), o.allocator);
    for (int item : items) {
        o.value.PushBack(item, o.allocator);
    }
}

void IntArray::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.StartArray();
    for (int item : items) {
        w.Int(item);
    }
    w.EndArray();
}

int IntArray::ToJsonString(char* buffer, int size) {
    return jsondom::WriteInto(buffer, size, [this](void* writer) { WriteJson(writer); });
}

int IntArray::GetSize() {
    return jsondom::Measure([this](void* writer) { WriteJson(writer); });
}

void IntArray::CloneFrom(IntArray* other) {
    if (other == nullptr || other == this) {
        return;
    }
    items.clear();
    items.reserve(other->items.size());
    for (int item : other->items) {
        // Going through Add keeps a derived list's limit in force; the first refusal ends the copy
        // with the earlier integers held.
        if (!Add(item)) {
            return;
        }
    }
}

bool IntArray::Equals(IntArray* other) {
    return other != nullptr && other->items == items;
}
