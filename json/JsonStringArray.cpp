/*
 * Keeps a bounded list of heap-allocated C strings and moves it to and from JSON. Parsing goes
 * from FromJsonString through FromJson to ProcessParsedItem for each element, and Add makes the
 * copy and enforces both limits. Output goes through WriteJson, which serves the text and the
 * length alike, or through ToJson, which builds a DOM value.
 */
#include "json/JsonStringArray.h"

#include <cstring>

#include "json/FieldRead.h"
#include "json/JsonDom.h"
#include "log/Log.h"

JsonStringArray::JsonStringArray(unsigned int maxSize, bool ownsTexts)
    : maxSize(maxSize), ownsTexts(ownsTexts) {}

JsonStringArray::~JsonStringArray() {
    if (ownsTexts) {
        DeleteTexts();
    }
}

void JsonStringArray::DeleteTexts() {
    for (char* text : items) {
        delete[] text;
    }
    items.clear();
}

bool JsonStringArray::Add(const char* text) {
    if (text == nullptr) {
        return false;
    }
    if (!ValidateCount()) {
        Log("[E] JsonStringArray::Add. Limit exceeded");
        return false;
    }
    // With maxSize 8, "temperature" is stored as "tempera": 7 bytes plus the NUL. The test for
    // zero keeps the unsigned subtraction from wrapping, so a maxSize of 0 stores empty texts.
    size_t length = strnlen(text, maxSize > 0 ? maxSize - 1 : 0);
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = '\0';
    items.push_back(copy);
    return true;
}

void JsonStringArray::Remove(int index) {
    if (index < 0 || static_cast<size_t>(index) >= items.size()) {
        Log("[E] JsonArray::Remove. index error");
        return;
    }
    // ownsTexts is consulted only by the destructor; removal frees the text either way, as
    // CloneFrom does with the old ones.
    delete[] items[index];
    items.erase(items.begin() + index);
}

bool JsonStringArray::FromJson(void* value) {
    jsondom::Value* array = jsondom::In(value);
    if (array == nullptr || !array->IsArray()) {
        Log("[E] JsonStringArray::FromJson. document should be an Array");
        return false;
    }
    // A refused element ends the read, but the texts appended before it stay in the list.
    for (jsondom::Value& element : array->GetArray()) {
        if (!ProcessParsedItem(&element)) {
            return false;
        }
    }
    return true;
}

bool JsonStringArray::FromJsonString(const char* text, int length) {
    jsondom::ParsedDocument parsed;
    FieldRead read;
    if (!jsondom::Parse(parsed, text, length, read)) {
        return false;
    }
    return FromJson(&parsed.document);
}

bool JsonStringArray::FromJsonField(void* object, const char* name) {
    jsondom::Value* member = jsondom::Member(object, name);
    return member != nullptr && FromJson(member);
}

bool JsonStringArray::ProcessParsedItem(void* element) {
    jsondom::Value* value = jsondom::In(element);
    return value != nullptr && value->IsString() && Add(value->GetString());
}

bool JsonStringArray::ValidateCount() {
    return items.size() < static_cast<size_t>(kMaxCount);
}

void JsonStringArray::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    o.value.SetArray();
    o.value.Reserve(static_cast<rapidjson::SizeType>(items.size()), o.allocator);
    for (char* text : items) {
        // StringRef stores the pointer without copying, so the list must stay unchanged until the
        // built value has been written out.
        o.value.PushBack(rapidjson::StringRef(text), o.allocator);
    }
}

void JsonStringArray::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.StartArray();
    for (const char* text : items) {
        w.String(text, static_cast<rapidjson::SizeType>(strlen(text)));
    }
    w.EndArray();
}

int JsonStringArray::ToJsonString(char* buffer, int size) {
    return jsondom::WriteInto(buffer, size, [this](void* writer) { WriteJson(writer); });
}

int JsonStringArray::GetSize() {
    return jsondom::Measure([this](void* writer) { WriteJson(writer); });
}

void JsonStringArray::CloneFrom(JsonStringArray* other) {
    // Cloning from itself must stop here, because the next step deletes the very texts that would
    // be copied.
    if (other == nullptr || other == this) {
        return;
    }
    DeleteTexts();
    items.reserve(other->items.size());
    for (char* text : other->items) {
        // Add cuts each text to this list's maxSize, so a clone from a list with longer texts may
        // not be equal to it.
        if (!Add(text)) {
            return;
        }
    }
}

bool JsonStringArray::Equals(JsonStringArray* other) {
    if (other == nullptr || other->items.size() != items.size()) {
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (strcmp(items[i], other->items[i]) != 0) {
            return false;
        }
    }
    return true;
}
