// A versioned JSON list record: a list of item models kept as one JSON text in a named record of
// the storage library, converted through its migration table when stored at another layout, and
// held in memory through a load window over the stored items.
#pragma once

#include <mutex>
#include <string>

#include "common/payloads/PagingModel.h"
#include "json/JsonArray.h"
#include "storage/MigrationTable.h"

class List : public JsonArray {
public:
    // A list of at most limit items, stored as name at version; the window {offset, count}
    // picks the stored items it holds.
    List(const char* name, int version, const MigrationTable* migrations, int limit,
         int windowOffset, int windowCount);
    ~List() override;

    // Replaces the held items by the window of the stored list, converting a record of another
    // known layout first (and storing it at once at the list's layout). A record that cannot be
    // used is kept aside as "<name>.bad" so that the next store does not cost it.
    void Load();
    // Writes the held items at the list's layout and name, or at the given ones, followed by the
    // stored items that a load from the first item left out.
    bool Store();
    bool Store(int version, const char* name);
    // Appends an item that the list does not hold yet while there is room; on failure the item
    // stays the caller's.
    bool Add(JsonObject* item) override;
    // The held item equal to the probe; when the stored list holds more than the window, the
    // window moves over it a page at a time until the item turns up (and stays where it did).
    JsonObject* Find(JsonObject* probe);

    // Removes and deletes the held item equal to the given one (not the given one itself).
    bool Remove(JsonObject* item) override;
    // Applies the load window to each parsed item.
    bool ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) override;
    bool ValidateCount() override;

    int totalCount = 0;
    char name[128];
    int version;
    const MigrationTable* migrations;
    std::recursive_mutex mutex;
    PagingModel* window;  // owned

    static constexpr int kFindPage = 100;
    static constexpr int kMaxText = 1048576;

private:
    // Reads the record as the text of the list's own layout into the list; false with the items
    // parsed so far when it is absent, unreadable, of another layout or does not parse.
    bool ReadCurrent(const char* failInfo, const char* failRead);
    bool StoreText(int storeVersion, const char* storeName, const char* text, int length,
                   int count);
    // Converts the stored text; 1 converted and stored, 0 the conversion failed.
    int Convert(unsigned storedVersion, const char* text);
    static int ParseConvertedText(void* context, const void* record);

    int limit_;
    // The texts of the stored items after the held ones, comma separated, when the load began at
    // the first item: a store writes them back as they were.
    std::string unloaded_;
};
