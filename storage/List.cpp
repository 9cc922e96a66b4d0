#include "storage/List.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "json/JsonElementText.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/DataMigrations.h"
#include "storage/ListMigrationText.h"

namespace {

constexpr int kKind = 0;

// Whatever a list may store, an older layout of it converts whole.
static_assert(static_cast<uint32_t>(List::kMaxText) == kListTextSize, "list text sizes");

bool KnownVersion(const MigrationTable* table, unsigned version) {
    if (version == 0 || table == nullptr || table->entries == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < table->count; ++i) {
        if (table->Fixed()[i].version == version) {
            return true;
        }
    }
    return false;
}

// The storage library reports a damaged record as absent; its file is still there.
bool RecordFileExists(const char* name) {
    struct stat st {};
    return stat(DevicePath(std::string("/storage0/") + name).c_str(), &st) == 0;
}

// Where the sink leaves the converted text, so that the whole of it is stored.
struct ConvertContext {
    List* list;
    std::string text;
};

}  // namespace

List::List(const char* recordName, int recordVersion, const MigrationTable* table, int limit,
           int windowOffset, int windowCount)
    : JsonArray(true),
      version(recordVersion),
      migrations(table),
      window(new PagingModel(windowOffset, windowCount)),
      limit_(limit) {
    snprintf(name, sizeof name, "%s", recordName != nullptr ? recordName : "");
}

List::~List() {
    delete window;
}

bool List::ValidateCount() {
    return static_cast<int>(items.size()) < limit_;
}

bool List::ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) {
    bool kept = true;
    // A window wider than the list may hold takes what it can: the other items of a healthy
    // record are counted, never a reason to refuse the record.
    int count = window->count->value < limit_ ? window->count->value : limit_;
    if (totalCount >= window->offset->value && static_cast<int>(items.size()) < count) {
        // Parsed items are appended as stored: the uniqueness rule is for adds.
        if (item == nullptr || !item->FromJson(element, read) || !JsonArray::Add(item)) {
            delete item;
            kept = false;
        }
    } else {
        if (window->offset->value == 0 && totalCount >= count) {
            if (!unloaded_.empty()) {
                unloaded_ += ',';
            }
            AppendJsonElementText(element, unloaded_);
        }
        delete item;
    }
    if (!kept) {
        return false;
    }
    ++totalCount;
    return true;
}

bool List::Remove(JsonObject* item) {
    auto it = JsonArray::Find(item);
    if (it == items.end()) {
        return false;
    }
    if (*it != item) {
        delete *it;
    }
    items.erase(it);
    --totalCount;
    return true;
}

bool List::Add(JsonObject* item) {
    if (item == nullptr) {
        return false;
    }
    if (!ValidateCount()) {
        Log("[E] List::Add. Limit exceeded");
        return false;
    }
    if (JsonArray::Find(item) != items.end()) {
        char text[128];
        item->ToJsonString(text, sizeof text);
        Log("[E] List::Add. already exists %s", text);
        return false;
    }
    items.push_back(item);
    return true;
}

bool List::Store() {
    return Store(version, name);
}

bool List::Store(int storeVersion, const char* storeName) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    int count = static_cast<int>(items.size());
    Log("[I] List::Store (%d)", count);
    // The body is sized from the items; the limit is that of the record, not of a buffer.
    int length = GetSize();
    size_t whole = static_cast<size_t>(length) + (unloaded_.empty() ? 0 : unloaded_.size() + 1);
    if (whole + 1 > static_cast<size_t>(kMaxText)) {
        Log("[E] List::Store (%d). size is too big", count);
        return false;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    ToJsonString(text.data(), length + 1);
    if (!unloaded_.empty()) {
        // The items the load left out follow the held ones, inside the same array.
        text.resize(static_cast<size_t>(length) - 1);
        if (!items.empty()) {
            text.push_back(',');
        }
        text.insert(text.end(), unloaded_.begin(), unloaded_.end());
        text.push_back(']');
        length = static_cast<int>(text.size());
        text.push_back('\0');
    }
    return StoreText(storeVersion, storeName, text.data(), length, count);
}

bool List::StoreText(int storeVersion, const char* storeName, const char* text, int length,
                     int count) {
    if (StoreToFileStorage(static_cast<uint32_t>(storeVersion), storeName, text,
                           static_cast<uint32_t>(length), kKind) == 0) {
        Log("[E] List::Store (%d). write error", count);
        return false;
    }
    return true;
}

bool List::ReadCurrent(const char* failInfo, const char* failRead) {
    FileStorageInfo info{};
    GetFileStorageInfo(name, &info, kKind);
    if (info.present == 0 || info.version != static_cast<uint32_t>(version)) {
        Log("%s", failInfo);
        return false;
    }
    if (info.size == 0) {
        return true;
    }
    std::vector<char> text(static_cast<size_t>(info.size) + 1, '\0');
    if (ReadFromFileStorage(info.version, name, text.data(), info.size, kKind) == 0) {
        Log("%s", failRead);
        return false;
    }
    return FromJsonString(text.data(), -1);
}

int List::ParseConvertedText(void* context, const void* record) {
    auto* convert = static_cast<ConvertContext*>(context);
    if (ListTextFailed(record)) {
        return 0;
    }
    const char* text = static_cast<const char*>(record);
    convert->text.assign(text, strnlen(text, kListTextSize));
    return convert->list->FromJsonString(text, -1) ? 1 : 0;
}

int List::Convert(unsigned storedVersion, const char* text) {
    ConvertContext context{this, {}};
    int result = DataMigrations(storedVersion, static_cast<uint32_t>(version), *migrations, text, 0,
                                &context, ParseConvertedText);
    if (result != kMigrationConverted) {
        return 0;
    }
    Log("[I] List::Load. Migrate from v%08X to v%08X", storedVersion,
        static_cast<unsigned>(version));
    // The whole converted text is stored, not only the window of it the list holds.
    Log("[I] List::Store (%d)", totalCount);
    if (!StoreText(version, name, context.text.data(), static_cast<int>(context.text.size()),
                   totalCount)) {
        // The record keeps its old layout; the converted items stay for the next store.
        return 1;
    }
    DropItems();
    totalCount = 0;
    unloaded_.clear();
    ReadCurrent("[E] List::Load. Re-read info error", "[E] List::Load. Re-read error");
    return 1;
}

void List::Load() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    DropItems();
    totalCount = 0;
    unloaded_.clear();

    FileStorageInfo info{};
    GetFileStorageInfo(name, &info, kKind);
    if (info.present == 0) {
        if (RecordFileExists(name)) {
            Log("[E] List::Load. damaged record '%s'", name);
            KeepRecordAside(name);
        }
        return;
    }
    if (info.size == 0) {
        return;
    }
    if (info.version == static_cast<uint32_t>(version)) {
        if (!ReadCurrent("[E] List::Load. Read info error", "[E] List::Load. Read error")) {
            // Whatever parsed stays; the record itself is kept for a look.
            Log("[E] List::Load. '%s' does not parse", name);
            KeepRecordAside(name);
        }
        return;
    }
    if (!KnownVersion(migrations, info.version)) {
        Log("[E] List::Load. '%s' has unknown layout v%08X", name, info.version);
        KeepRecordAside(name);
        return;
    }
    std::vector<char> text(static_cast<size_t>(info.size) + 1, '\0');
    if (ReadFromFileStorage(info.version, name, text.data(), info.size, kKind) == 0) {
        Log("[E] List::Load. Read error");
        return;
    }
    if (Convert(info.version, text.data()) == 0) {
        // Never read as the list's own layout: the items converted before the failure stay.
        Log("[E] List::Load. Migrate from v%08X to v%08X failed", info.version,
            static_cast<unsigned>(version));
        KeepRecordAside(name);
    }
}

JsonObject* List::Find(JsonObject* probe) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto started = std::chrono::steady_clock::now();
    int pages = 0;
    auto held = JsonArray::Find(probe);
    JsonObject* found = held != items.end() ? *held : nullptr;
    if (found == nullptr && probe != nullptr && totalCount > static_cast<int>(items.size())) {
        int stored = totalCount;
        for (int offset = 0; offset < stored && found == nullptr; offset += kFindPage) {
            window->offset->value = offset;
            window->count->value = kFindPage;
            Load();
            ++pages;
            held = JsonArray::Find(probe);
            found = held != items.end() ? *held : nullptr;
        }
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    Log("[I] List::Find  elapsed=%d mS, iter:%d\r", static_cast<int>(elapsed.count()), pages);
    return found;
}
