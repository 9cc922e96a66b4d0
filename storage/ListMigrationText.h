// The steps of the JSON list records (routes, VLANs): each converts the NUL-terminated JSON text
// of one layout into a text buffer of the next, item by item through the layouts' own models.
#pragma once

#include "log/Log.h"

#include <cstdint>

#include "json/JsonArray.h"

// Bytes of the text buffer every step writes into; texts carry at most one less. As large as the
// largest text a list stores, so that any stored list converts whole.
constexpr uint32_t kListTextSize = 1048576;

uint32_t ListTextSize();

// A step whose text does not fit leaves this mark (an empty text with a tag behind its NUL)
// instead of a cut or empty list; the later steps pass it on and the list's sink refuses it, so
// a conversion that cannot carry every item fails as a whole.
void MarkListTextFailed(void* dst);
bool ListTextFailed(const void* text);

// A list model of one stored layout: items of that layout with their defaults.
template <class Item>
class LayoutList : public JsonArray {
public:
    using ItemType = Item;
    LayoutList() : JsonArray(true) {}
    JsonObject* CreateItem() override { return new Item(); }
};

// Parses the source text into SourceList, copies every item's common fields into a new target
// item, lets setExtra give the target layout's extra member its value and writes the target
// text. False (and the failure mark in dst) when the source carried the mark or does not parse,
// or the target text does not fit; overflow tells the last apart.
template <class SourceList, class TargetList, class SetExtra>
bool ConvertListText(const void* source, void* dst, SetExtra setExtra, bool* overflow) {
    *overflow = false;
    if (ListTextFailed(source)) {
        MarkListTextFailed(dst);
        return false;
    }
    SourceList from;
    // A source that does not parse whole would lose the items after the bad one: the conversion
    // fails instead. The empty text of the first layout is an empty list.
    const char* text = static_cast<const char*>(source);
    if (text != nullptr && text[0] != '\0' && !from.FromJsonString(text, -1)) {
        MarkListTextFailed(dst);
        return false;
    }
    TargetList to;
    to.items.reserve(from.items.size());
    for (JsonObject* item : from.items) {
        auto* copy = new typename TargetList::ItemType();
        copy->CloneFrom(item);
        setExtra(copy);
        if (!to.JsonArray::Add(copy)) {
            delete copy;
        }
    }
    if (static_cast<uint32_t>(to.GetSize()) >= kListTextSize) {
        *overflow = true;
        MarkListTextFailed(dst);
        return false;
    }
    to.ToJsonString(static_cast<char*>(dst), static_cast<int>(kListTextSize));
    return true;
}

// An item that takes no extra values on its way to the next layout.
inline void NoExtraValues(JsonObject*) {}

// One step of a list's layout chain, with its line: "<title>. MigrateUp to v%08X" (or
// "MigrateDown from"), and the "size is too big" line when the converted text does not fit.
template <class Source, class Target, class SetExtra>
int ConvertListStep(const char* title, const void* source, void* dst, bool up, unsigned layout,
                    SetExtra setExtra) {
    bool overflow = false;
    if (!ConvertListText<Source, Target>(source, dst, setExtra, &overflow)) {
        if (overflow) {
            Log(up ? "[E] %s. MigrateUp to v%08X. size is too big"
                   : "[E] %s. MigrateDown from v%08X. size is too big",
                title, layout);
        }
        return 0;
    }
    Log(up ? "[I] %s. MigrateUp to v%08X" : "[I] %s. MigrateDown from v%08X", title, layout);
    return 1;
}
