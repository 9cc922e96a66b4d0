// Base of every list of JsonObject items: reads itself from a JSON array, writes itself as one,
// copies and compares itself. Each list supplies CreateItem.
#pragma once

#include <vector>

#include "json/JsonObject.h"

class JsonArray {
public:
    // With ownsItems the list deletes the items it still holds when it is destroyed; without, the
    // items (including those a parse or CloneFrom created) are deleted by whoever keeps them.
    explicit JsonArray(bool ownsItems);
    virtual ~JsonArray();

    JsonArray(const JsonArray&) = delete;
    JsonArray& operator=(const JsonArray&) = delete;

    // Appends the item when it is not null and ValidateCount allows; otherwise the item stays the
    // caller's and the result is false.
    virtual bool Add(JsonObject* item);
    // Takes that very item out (not deleted: the caller deletes it); false when it is not held.
    virtual bool Remove(JsonObject* item);
    // Appends the elements of a parsed JSON array to the items already held.
    virtual bool FromJson(void* value, FieldRead& read);
    bool FromJsonString(const char* text, int length, FieldRead& read);
    // The same as a lenient read whose refusal nobody asks for.
    bool FromJson(void* value) {
        FieldRead read;
        return FromJson(value, read);
    }
    bool FromJsonString(const char* text, int length) {
        FieldRead read;
        return FromJsonString(text, length, read);
    }
    // Makes the value under construction an array of the items.
    virtual void ToJson(void* out);
    // The text into buffer[size], cut at size - 1 characters; returns the characters written.
    virtual int ToJsonString(char* buffer, int size);
    // Replaces the items by copies of the other's items.
    virtual void CloneFrom(JsonArray* other);
    virtual bool Equals(JsonArray* other);
    // A new, empty item of the list's item class.
    virtual JsonObject* CreateItem() = 0;
    // Reads the fresh item from the element and appends it; an item not kept is deleted.
    virtual bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read);
    // Whether one more item may be added; the base sets no limit.
    virtual bool ValidateCount();
    // Writes the list straight to a text writer: the text ToJson gives (a list that overrides one
    // overrides both). The text operations write through it.
    virtual void WriteJson(void* writer);

    // The first held item whose Equals accepts the probe (the held item is the receiver), or
    // items.end().
    std::vector<JsonObject*>::iterator Find(JsonObject* probe);
    // Length of the text, terminator not counted.
    int GetSize();

    std::vector<JsonObject*> items;
    bool ownsItems;

protected:
    // Drops every item, deleting them when the list owns them.
    void DropItems();
};
