/*
 * Holds item pointers and leaves the content of each element to the item's own FromJson, ToJson,
 * WriteJson, CloneFrom and Equals. Reading and cloning both get fresh items from CreateItem, fill
 * them and pass them to the virtual Add, where ValidateCount can refuse one. A refused item has no
 * holder, so the code that filled it deletes it, whatever ownsItems says.
 */
#include "json/JsonArray.h"

#include <algorithm>

#include "json/JsonDom.h"
#include "json/JsonElementText.h"

JsonArray::JsonArray(bool ownsItems) : ownsItems(ownsItems) {}

JsonArray::~JsonArray() {
    if (ownsItems) {
        for (JsonObject* item : items) {
            delete item;
        }
    }
}

// Without ownership the pointers are only forgotten, so the items must be reachable elsewhere to
// be deleted.
void JsonArray::DropItems() {
    if (ownsItems) {
        for (JsonObject* item : items) {
            delete item;
        }
    }
    items.clear();
}

bool JsonArray::Add(JsonObject* item) {
    if (item == nullptr || !ValidateCount()) {
        return false;
    }
    items.push_back(item);
    return true;
}

bool JsonArray::Remove(JsonObject* item) {
    // Compares addresses, not content; an equal but different item is not found.
    auto it = std::find(items.begin(), items.end(), item);
    if (it == items.end()) {
        return false;
    }
    items.erase(it);
    return true;
}

bool JsonArray::FromJson(void* value, FieldRead& read) {
    jsondom::Value* array = jsondom::In(value);
    if (array == nullptr || !array->IsArray()) {
        return false;
    }
    items.reserve(items.size() + array->Size());
    for (jsondom::Value& element : array->GetArray()) {
        JsonObject* item = CreateItem();
        // The read stops at the first failure and earlier elements stay appended: with 2 items
        // held and the third of 4 elements refused, the list ends with 4.
        if (item == nullptr || !ProcessParsedItem(&element, item, read)) {
            return false;
        }
    }
    return true;
}

bool JsonArray::FromJsonString(const char* text, int length, FieldRead& read) {
    jsondom::ParsedDocument parsed;
    if (!jsondom::Parse(parsed, text, length, read)) {
        return false;
    }
    return FromJson(&parsed.document, read);
}

void JsonArray::ToJson(void* out) {
    jsondom::OutValue& o = jsondom::Out(out);
    o.value.SetArray();
    o.value.Reserve(static_cast<rapidjson::SizeType>(items.size()), o.allocator);
    for (JsonObject* item : items) {
        if (item == nullptr) {
            continue;
        }
        jsondom::Value element;
        // The nested value uses the same allocator because PushBack moves it into the array
        // without copying, leaving element null.
        jsondom::OutValue elementOut{element, o.allocator};
        item->ToJson(&elementOut);
        o.value.PushBack(element, o.allocator);
    }
}

void JsonArray::WriteJson(void* writer) {
    jsondom::TextWriter& w = jsondom::Writer(writer);
    w.StartArray();
    for (JsonObject* item : items) {
        if (item != nullptr) {
            item->WriteJson(writer);
        }
    }
    w.EndArray();
}

int JsonArray::ToJsonString(char* buffer, int size) {
    return jsondom::WriteInto(buffer, size, [this](void* writer) { WriteJson(writer); });
}

int JsonArray::GetSize() {
    return jsondom::Measure([this](void* writer) { WriteJson(writer); });
}

void JsonArray::CloneFrom(JsonArray* other) {
    // Cloning a list onto itself would drop the source items before they are copied.
    if (other == nullptr || other == this) {
        return;
    }
    DropItems();
    items.reserve(other->items.size());
    for (JsonObject* source : other->items) {
        JsonObject* copy = CreateItem();
        if (copy == nullptr) {
            return;
        }
        copy->CloneFrom(source);
        if (!Add(copy)) {
            delete copy;
            return;
        }
    }
}

bool JsonArray::Equals(JsonArray* other) {
    if (other == nullptr || other->items.size() != items.size()) {
        return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        // Order counts, and a null item on this side makes the lists unequal.
        if (items[i] == nullptr || !items[i]->Equals(other->items[i])) {
            return false;
        }
    }
    return true;
}

void AppendJsonElementText(void* element, std::string& text) {
    jsondom::Value* value = jsondom::In(element);
    if (value == nullptr) {
        return;
    }
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The text goes through a buffer so that a failed write adds nothing to the caller's string.
    if (value->Accept(writer)) {
        text.append(buffer.GetString(), buffer.GetSize());
    }
}

bool JsonArray::ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) {
    if (item == nullptr) {
        return false;
    }
    // The order matters: Add runs only on an item whose read succeeded, so a half-filled one does
    // not enter the list.
    if (!item->FromJson(element, read) || !Add(item)) {
        delete item;
        return false;
    }
    return true;
}

bool JsonArray::ValidateCount() {
    return true;
}

std::vector<JsonObject*>::iterator JsonArray::Find(JsonObject* probe) {
    if (probe == nullptr) {
        return items.end();
    }
    return std::find_if(items.begin(), items.end(), [probe](JsonObject* item) {
        return item != nullptr && item->Equals(probe);
    });
}
