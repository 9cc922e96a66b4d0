/*
 * Holds apartment ranges in memory, loads a window of them from one storage file and writes them
 * back. Load reads the file, has Convert rewrite an older layout, and lets Walk decode the records
 * in the window; those after it can be kept as raw bytes in unloaded_, which Store appends. Add,
 * Remove and Update change memory alone, so Store must follow them. SetWindow, Find and
 * HasSingleHouse reload from storage and drop changes not yet stored. Where both locks are needed,
 * searchLock is taken before loadLock.
 */
#include "storage/ApartmentsRangesList.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>

#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/ApartmentsRangeLayouts.h"
#include "storage/DataMigrations.h"

namespace {

// Log lines carry at most this many characters of a range's JSON text.
constexpr int kRangeTextSize = 128 + 1;

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

// The storage library reports a damaged record as absent; its file is still there.
bool RecordFileExists() {
    struct stat st {};
    return stat(DevicePath(std::string("/storage0/") + kApartmentsRangesName).c_str(), &st) == 0;
}

// The format needs exactly one %s; a null range prints as empty text.
void LogRange(const char* format, ApartmentsRange* range) {
    char text[kRangeTextSize] = {};
    if (range != nullptr) {
        range->ToJsonString(text, sizeof text);
    }
    Log(format, text);
}

}  // namespace

ApartmentsRangesList::ApartmentsRangesList(bool ownsItems)
    : JsonArray(ownsItems), window(0, kLimit) {}

ApartmentsRangesList::~ApartmentsRangesList() {
    std::unique_lock<std::mutex> guard(findersMutex_);
    // Finder threads are detached and use this list, so its members must outlive them. The wait
    // holds findersMutex_ alone, leaving searchLock free for a finder that still has to search.
    findersDone_.wait(guard, [this] { return finders_ == 0; });
}

void ApartmentsRangesList::FinderStarted() {
    std::lock_guard<std::mutex> guard(findersMutex_);
    ++finders_;
}

void ApartmentsRangesList::FinderEnded() {
    std::lock_guard<std::mutex> guard(findersMutex_);
    --finders_;
    // Notified with the mutex held: the destructor cannot leave its wait, and destroy the
    // condition variable, before this call is done with it.
    findersDone_.notify_all();
}

bool ApartmentsRangesList::ValidateCount() {
    return static_cast<int>(items.size()) < kLimit;
}

bool ApartmentsRangesList::ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) {
    if (item == nullptr) {
        return false;
    }
    // Until it is incremented, total is the index of this item. With offset 2 and count 3, items 0
    // and 1 are skipped, 2 to 4 are held, and later ones are counted and deleted.
    bool inWindow =
        total >= window.offset->value && static_cast<int>(items.size()) < window.count->value;
    ++total;
    if (!inWindow) {
        delete item;
        // Being outside the window is no error, so parsing is not failed for it.
        return true;
    }
    if (!item->FromJson(element, read)) {
        delete item;
        return false;
    }
    items.push_back(item);
    return true;
}

void ApartmentsRangesList::SetWindow(const PagingModel& paging) {
    SetWindow(paging.offset->value, paging.count->value);
}

// Changing the window always reloads, so held changes that were not stored are gone afterwards.
void ApartmentsRangesList::SetWindow(int offset, int count) {
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    window.offset->value = offset;
    window.count->value = count;
    Load();
}

// Receives the records of a conversion in the current layout, with the list as context. Returns
// the bytes used, or the failure of FromBinary, which also refuses a range that breaks the
// validation rules.
int ApartmentsRangesList::Migrate(void* context, const void* record) {
    auto* list = static_cast<ApartmentsRangesList*>(context);
    if (!list->ValidateCount()) {
        // A converted file keeps its ranges beyond the limit, as a load keeps those it leaves out:
        // they follow the held ones on the next store.
        const auto* bytes = static_cast<const uint8_t*>(record);
        list->unloaded_.insert(list->unloaded_.end(), bytes, bytes + bytes[0] + 1);
        return bytes[0] + 1;
    }
    auto* range = new ApartmentsRange();
    int size = range->FromBinary(record);
    if (size < 1) {
        delete range;
        return size;
    }
    list->items.push_back(range);
    return size;
}

void ApartmentsRangesList::LoadFromBinary(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) {
        Log("[E] ApartmentsRangesList::LoadFromBinary. read error");
        return;
    }
    Walk(data, length);
}

// Steps through the records by their length byte and decodes those in the window. Returns length
// when the data is intact, otherwise the position of the first bad record: with 60 bytes and
// records of 24, the third at 48 has 12 bytes left, so 48 is returned and total is 2.
uint32_t ApartmentsRangesList::Walk(const uint8_t* data, uint32_t length) {
    const int offset = window.offset->value;
    const int count = window.count->value;
    int index = 0;
    uint32_t pos = 0;
    // Where the records the window leaves out begin, in a load from the first record.
    uint32_t unloaded = length;
    // A tail is kept for a load from offset 0, where the held ranges followed by the tail make up
    // the file in its order. An unloaded equal to length means that nothing was left out.
    auto keepUnloaded = [&](uint32_t end) {
        unloaded_.clear();
        if (offset == 0 && unloaded < end) {
            unloaded_.assign(data + unloaded, data + end);
        }
    };
    for (; pos < length; ++index) {
        uint32_t size = static_cast<uint32_t>(data[pos]) + 1;
        // Compared with what remains, which cannot underflow because pos is below length.
        if (size > length - pos) {
            total = index;
            keepUnloaded(pos);
            return pos;
        }
        // The window is full, so the raw tail starts at this record; the last condition keeps
        // later records from moving it.
        if (index >= offset && static_cast<int>(items.size()) >= count && unloaded == length) {
            unloaded = pos;
        }
        if (index >= offset && static_cast<int>(items.size()) < count) {
            // Reached when the window asks for more than kLimit. The data is not damaged, so the
            // rest is kept raw and the full length returned.
            if (!ValidateCount()) {
                Log("[E] ApartmentsRangesList::Migrate. Limit exceeded");
                total = index;
                unloaded = pos;
                keepUnloaded(length);
                return length;
            }
            auto* range = new ApartmentsRange();
            // A record that decodes but fails validation ends the walk just like a damaged one.
            if (range->FromBinary(data + pos) < 1) {
                delete range;
                total = index;
                unloaded_.clear();
                return pos;
            }
            items.push_back(range);
        }
        // Records outside the window are passed over by size without being decoded.
        pos += size;
    }
    total = index;
    keepUnloaded(length);
    return length;
}

// infoError also selects the mode. Null is the first read, where an absent record is normal and
// another version is accepted; a text is the read after a conversion, which insists on the current
// version.
bool ApartmentsRangesList::ReadStored(std::vector<uint8_t>* data, uint32_t* version,
                                      const char* infoError, const char* readError) {
    FileStorageInfo info{};
    GetFileStorageInfo(kApartmentsRangesName, &info, kApartmentsRangesKind);
    if (info.present == 0 || (infoError != nullptr && info.version != kApartmentsRangeVersion)) {
        if (infoError != nullptr) {
            Log("%s", infoError);
        } else if (RecordFileExists()) {
            Log("[E] ApartmentsRangesList::Load. damaged record '%s'", kApartmentsRangesName);
            KeepRecordAside(kApartmentsRangesName);
        }
        return false;
    }
    data->assign(info.size, 0);
    *version = info.version;
    // An empty record is not read and still succeeds, with data empty; Load tests for that.
    if (info.size > 0 && ReadFromFileStorage(info.version, kApartmentsRangesName, data->data(),
                                             info.size, kApartmentsRangesKind) == 0) {
        Log("%s", readError);
        return false;
    }
    return true;
}

// Returns true once the converted ranges are stored and dropped from memory, which tells Load to
// read the file again; false tells it to stop.
bool ApartmentsRangesList::Convert(uint32_t version, const uint8_t* data, uint32_t size) {
    int result = RunUpgrade::VarDataMigrations(
        version, kApartmentsRangeVersion, ApartmentsRangeMigrations, data, size, this, Migrate);
    if (result == kMigrationConverted) {
        Log("[I] ApartmentsRangesList. Migrate from v%08X to v%08X", version,
            kApartmentsRangeVersion);
    } else {
        // Never read as the current layout: the file goes aside, the ranges converted before the
        // failure are written in its place.
        Log("[E] ApartmentsRangesList. Migrate from v%08X to v%08X failed", version,
            kApartmentsRangeVersion);
        KeepRecordAside(kApartmentsRangesName);
        // Nothing was converted before the failure, so there is nothing to write in place of the
        // old file.
        if (items.empty()) {
            return false;
        }
    }
    if (!Store()) {
        // The converted ranges stay held for this operation.
        total = static_cast<int>(items.size());
        return false;
    }
    // The re-read decodes the file from its start under the current window; ranges still held here
    // would appear twice or fill the window.
    DropItems();
    total = 0;
    return true;
}

void ApartmentsRangesList::Load() {
    std::lock_guard<std::recursive_mutex> search(searchLock);
    std::lock_guard<std::recursive_mutex> guard(loadLock);
    // Emptied before anything can fail, so a missing or unreadable file leaves an empty list with
    // total 0.
    DropItems();
    total = 0;
    unloaded_.clear();

    std::vector<uint8_t> data;
    uint32_t version = 0;
    if (!ReadStored(&data, &version, nullptr, "[E] ApartmentsRangesList::Load. Read error") ||
        data.empty()) {
        return;
    }
    if (version != kApartmentsRangeVersion) {
        // The order matters: the converted file must be written before it can be read back, and an
        // empty result ends the load.
        if (!Convert(version, data.data(), static_cast<uint32_t>(data.size())) ||
            !ReadStored(&data, &version, "[E] ApartmentsRangesList::Load. Re-read info error",
                        "[E] ApartmentsRangesList::Load. Re-read error") ||
            data.empty()) {
            return;
        }
    }
    uint32_t size = static_cast<uint32_t>(data.size());
    uint32_t intact = Walk(data.data(), size);
    if (intact < size) {
        // The ranges after a damaged record would be lost by the next store: the file goes aside
        // and the records before the damage are written back as they were.
        Log("[E] ApartmentsRangesList::Load. '%s' v%08X is damaged", kApartmentsRangesName,
            version);
        KeepRecordAside(kApartmentsRangesName);
        // With intact at 0 the first record is already bad and nothing is written back. Otherwise
        // the raw bytes are stored, so good records outside the window survive too.
        if (intact > 0 && StoreToFileStorage(version, kApartmentsRangesName, data.data(), intact,
                                             kApartmentsRangesKind) == 0) {
            Log("[E] ApartmentsRangesList::Store. write error");
        }
    }
}

bool ApartmentsRangesList::Store() {
    std::lock_guard<std::recursive_mutex> search(searchLock);
    std::lock_guard<std::recursive_mutex> guard(loadLock);
    Log("[I] ApartmentsRangesList::Store (%d)", static_cast<int>(items.size()));
    // Sized for the largest record, 213 bytes per range, because ToBinary does not know the room
    // left: two ranges get 427 bytes.
    std::vector<uint8_t> body(items.size() * kApartmentsRangeRecordBytes + 1);
    size_t used = 0;
    for (JsonObject* item : items) {
        int written = static_cast<ApartmentsRange*>(item)->ToBinary(body.data() + used);
        if (written < 1) {
            // Only that range is left out: the ranges after it are still written.
            Log("[E] Couldn't store all records: need too much space");
            continue;
        }
        used += static_cast<size_t>(written);
    }
    // The stored ranges the window did not load are written back as they were read.
    body.resize(used);
    body.insert(body.end(), unloaded_.begin(), unloaded_.end());
    used = body.size();
    if (StoreToFileStorage(kApartmentsRangeVersion, kApartmentsRangesName, body.data(),
                           static_cast<uint32_t>(used), kApartmentsRangesKind) == 0) {
        Log("[E] ApartmentsRangesList::Store. write error");
        return false;
    }
    return true;
}

bool ApartmentsRangesList::Add(JsonObject* item) {
    auto* range = dynamic_cast<ApartmentsRange*>(item);
    // Store, Find and HasSingleHouse cast the items without a check, so another type must not get
    // in. After any refusal the item still belongs to the caller.
    if (range == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    if (!ValidateCount()) {
        Log("[E] ApartmentsRangesList::Add. Limit exceeded");
        return false;
    }
    // Validation comes before the duplicate search: it demands a calling number, so the match on
    // house and address alone in Equals cannot apply here.
    if (!range->Validate()) {
        LogRange("[E] ApartmentsRangesList::Add. not valid %s", range);
        return false;
    }
    if (JsonArray::Find(range) != items.end()) {
        LogRange("[E] ApartmentsRangesList::Add. already exists %s", range);
        return false;
    }
    items.push_back(range);
    return true;
}

bool ApartmentsRangesList::Remove(JsonObject* probe) {
    if (dynamic_cast<ApartmentsRange*>(probe) == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    // The probe need not be a full range: without a calling number it matches by house and
    // address.
    auto it = JsonArray::Find(probe);
    if (it == items.end()) {
        return false;
    }
    // When the probe is the held object itself it is not deleted, as the caller still has the
    // pointer.
    if (*it != probe && ownsItems) {
        delete *it;
    }
    items.erase(it);
    return true;
}

bool ApartmentsRangesList::Update(ApartmentsRange* oldRange, ApartmentsRange* newRange) {
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    auto it = JsonArray::Find(oldRange);
    if (it == items.end()) {
        Log("[I] UpdateAlias. alias not found '%s'", oldRange != nullptr ? oldRange->House() : "");
        return false;
    }
    if (newRange == nullptr || !newRange->Validate()) {
        LogRange("[E] ApartmentsRangesList::Update. not valid %s", newRange);
        return false;
    }
    for (JsonObject* item : items) {
        // The range being changed is left out, since the new values may well overlap its own old
        // ones.
        if (item != *it && item->Equals(newRange)) {
            LogRange("[E] ApartmentsRangesList::Update. already exists %s", newRange);
            return false;
        }
    }
    (*it)->CloneFrom(newRange);
    // The held object was overwritten in place, so newRange remains the caller's.
    return true;
}

void ApartmentsRangesList::Clear() {
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    DropItems();
    // Without this, the next Store would write the left-out ranges back into the cleared file.
    unloaded_.clear();
    total = 0;
}

// A negative apartment matches on the house alone. The 64-bit type has room for that as well as
// for the full unsigned range; 4294967296 is refused because the cast below would turn it into 0.
bool ApartmentsRangesList::Find(const char* house, int64_t apartment, ApartmentsRange* out) {
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    if (house == nullptr || house[0] == '\0' || apartment > UINT32_MAX) {
        return false;
    }
    auto started = std::chrono::steady_clock::now();
    // Searches what is stored, not what was held before, and leaves the window set to the whole
    // list.
    SetWindow(0, kLimit);
    ApartmentsRange* found = nullptr;
    for (JsonObject* item : items) {
        auto* range = static_cast<ApartmentsRange*>(item);
        // The house must match exactly as stored: "12" does not find "0012".
        if (strcmp(range->House(), house) == 0 &&
            (apartment < 0 || range->ContainsApartment(static_cast<uint32_t>(apartment)))) {
            found = range;
            break;
        }
    }
    Log("[I] Find ('%s')->%p, elps=%d mS", house, static_cast<void*>(found), ElapsedMs(started));
    if (found != nullptr && out != nullptr) {
        // Copied while the lock is held, because the next load drops the item.
        out->CloneFrom(found);
    }
    return found != nullptr;
}

// Also reloads the whole list first. Houses "12" and "12" give true, "12" and "13" false, and an
// empty list false.
bool ApartmentsRangesList::HasSingleHouse() {
    std::lock_guard<std::recursive_mutex> guard(searchLock);
    SetWindow(0, kLimit);
    if (items.empty()) {
        return false;
    }
    // Points into the first item, which the held lock keeps from being dropped during the loop.
    const char* first = static_cast<ApartmentsRange*>(items[0])->House();
    for (JsonObject* item : items) {
        if (strncmp(static_cast<ApartmentsRange*>(item)->House(), first, kRangeHouseBound) != 0) {
            return false;
        }
    }
    return true;
}
