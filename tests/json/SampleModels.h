// Small models shared by the JSON framework tests: a keyed list item, its list, and a model with a
// member of every common kind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/IntArray.h"
#include "json/JsonArray.h"
#include "json/JsonObject.h"

class Entry : public JsonObject {
public:
    // The defaults let CreateItem() below write a plain "new Entry". The returned field pointers
    // are kept for direct access and are not deleted here.
    explicit Entry(unsigned int id = 0, const char* label = "") {
        idField = InsertValue("id", id, false);
        labelField = InsertValue("label", label, 16, true);
    }
    JsonUIntField* idField;
    JsonStringField* labelField;
};

// Entries compare by key only, as the system's item lists do.
class KeyedEntry : public Entry {
public:
    using Entry::Entry;
    bool Equals(JsonObject* other) override {
        // A null or a model of another type gives a null cast and so compares unequal. Id 1
        // labelled "a" equals id 1 labelled "b".
        auto* entry = dynamic_cast<Entry*>(other);
        return entry != nullptr && entry->idField->value == idField->value;
    }
};

class EntryList : public JsonArray {
public:
    explicit EntryList(size_t limit = SIZE_MAX) : JsonArray(true), limit(limit) {}
    // Items are plain Entry objects, so they do not get KeyedEntry's comparison by key.
    JsonObject* CreateItem() override { return new Entry; }
    // Asks whether one more item fits: with limit 2 it is true for 0 or 1 items and false at 2.
    bool ValidateCount() override { return items.size() < limit; }
    size_t limit;
};

class Sample : public JsonObject {
public:
    // The insertion order is the member order of kSampleText, so change both together. The
    // argument types pick the field types: 7u gives an unsigned field, -3 a signed one.
    Sample() : nested(new Entry(1, "n")), list(new EntryList), ints(new IntArray) {
        text = InsertValue("text", "abc", 8, false);
        count = InsertValue("count", 7u, false);
        offset = InsertValue("offset", -3, false);
        level = InsertValue("level", static_cast<unsigned char>(2), false);
        enabled = InsertValue("enabled", true, false);
        note = InsertVarCharField("note", "hi", 8, true);
        entry = InsertValue("entry", nested, true);
        entries = InsertValue("entries", list, true);
        codes = InsertValue("codes", ints);
    }
    // The base destructor runs after this one, so it must not use these three objects.
    ~Sample() override {
        delete nested;
        delete list;
        delete ints;
    }

    Entry* nested;
    EntryList* list;
    IntArray* ints;
    JsonStringField* text;
    JsonUIntField* count;
    JsonIntField* offset;
    JsonUCharField* level;
    JsonBoolField* enabled;
    JsonVarCharField* note;
    JsonObjectField* entry;
    JsonArrayField* entries;
    JsonIntArrayField* codes;
};

// The default text of a fresh Sample.
constexpr const char kSampleText[] =
    R"({"text":"abc","count":7,"offset":-3,"level":2,"enabled":true,"note":"hi",)"
    R"("entry":{"id":1,"label":"n"},"entries":[],"codes":[]})";
