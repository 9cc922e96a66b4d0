/*
 * Keeps the line settings of all apartments in memory and in one named storage record. A load
 * takes the bytes held from an earlier read or write, or reads the file, converts an older layout,
 * rescues what it can from a damaged body and then decodes the part that the window selects. The
 * items vector holds the loaded records in order and keyMap indexes the same objects by key, so
 * changes must keep both in step. Edits touch memory only until Store writes the records in
 * keyMap. The mutex is recursive because locked methods call one another.
 */
#include "storage/CallerAliasSettingsList.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAlias.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/DataMigrations.h"

namespace {

// Upper bound for one item written by ToBinary; Store multiplies it by the record count to size
// its buffer.
constexpr uint32_t kCurrentItemBytes = 35;

// Turns a missing record or key into "", so that indexing and lookup treat null and empty keys
// alike.
const char* KeyOf(const CallerAliasSettings* record) {
    const char* key = record != nullptr ? record->Key() : nullptr;
    return key != nullptr ? key : "";
}

// The storage library reports a damaged record as absent; its file is still there.
bool RecordFileExists(const char* name) {
    struct stat st {};
    return stat(DevicePath(std::string("/storage0/") + name).c_str(), &st) == 0;
}

// Sizes the body from the header in info, which must therefore describe the file as it is now. An
// empty body counts as read without asking the storage library.
bool ReadBody(const FileStorageInfo& info, std::vector<uint8_t>* body) {
    body->assign(info.size, 0);
    return info.size == 0 ||
           ReadFromFileStorage(info.version, kCallerAliasSettingsName, body->data(), info.size,
                               kCallerAliasSettingsKind) != 0;
}

}  // namespace

AliasSettingsUpdateMaskModel::AliasSettingsUpdateMaskModel() {
    // The names are the JSON keys. Each flag starts as false, so a key left out of a request
    // leaves that setting alone in UpdateAll.
    ringTypeEnable = InsertValue("ringTypeEnable", false, true);
    ringVolumeEnable = InsertValue("ringVolumeEnable", false, true);
    analogIdleEnable = InsertValue("analogIdleEnable", false, true);
    analogLiftedEnable = InsertValue("analogLiftedEnable", false, true);
    analogPressButtonEnable = InsertValue("analogPressButtonEnable", false, true);
    digitLiftedEnable = InsertValue("digitLiftedEnable", false, true);
    microphoneSensitivityEnable = InsertValue("microphoneSensitivityEnable", false, true);
    speakerVolumeEnable = InsertValue("speakerVolumeEnable", false, true);
    proxyMicrophoneEnable = InsertValue("proxyMicrophoneEnable", false, true);
}

// Starts with a window over the whole list. The main settings are copied, so a later conversion
// does not depend on the caller's record still existing.
CallersAliasesSettingsList::CallersAliasesSettingsList(const MainSettingsRecord* mainSettings)
    : JsonArray(false),
      window(new PagingModel(0, kLimit)),
      mainSettingsCopy(new MainSettingsRecord),
      stored_(kCallerAliasSettingsName) {
    if (mainSettings != nullptr) {
        memcpy(mainSettingsCopy.get(), mainSettings, sizeof(MainSettingsRecord));
    } else {
        // The copy is never null, so without main settings a conversion fills new fields with
        // zeros and not with the registered defaults.
        memset(static_cast<void*>(mainSettingsCopy.get()), 0, sizeof(MainSettingsRecord));
    }
}

CallersAliasesSettingsList::~CallersAliasesSettingsList() {
    // Also empties items, so no pointer to a deleted record is left for the base class.
    DeleteRecords();
    delete window;
}

void CallersAliasesSettingsList::DeleteRecords() {
    // A file may hold a key twice: only the first is indexed, yet both are the list's.
    std::set<JsonObject*> records(items.begin(), items.end());
    for (auto& entry : keyMap) {
        records.insert(entry.second);
    }
    // The set holds each pointer once, although most records sit in both containers; deleting from
    // each container in turn would free them twice.
    for (JsonObject* record : records) {
        delete record;
    }
    items.clear();
    keyMap.clear();
}

JsonObject* CallersAliasesSettingsList::CreateItem() {
    return new CallerAliasSettings();
}

// Asks whether one more record fits: true at kLimit - 1, false at kLimit. Both containers are
// checked because keyMap lags behind items until RebuildMap runs.
bool CallersAliasesSettingsList::ValidateCount() {
    return static_cast<int>(items.size()) < kLimit && static_cast<int>(keyMap.size()) < kLimit;
}

// Takes over the item: it is either passed on to JsonArray or deleted here, also on cancel.
bool CallersAliasesSettingsList::ProcessParsedItem(void* element, JsonObject* item,
                                                   FieldRead& read) {
    if (cancel) {
        delete item;
        return false;
    }
    bool result = true;
    // With offset 10 and count 5, elements 0 to 9 are dropped, 10 to 14 are kept and later ones
    // are dropped again.
    if (total >= window->offset->value && static_cast<int>(items.size()) < window->count->value) {
        result = JsonArray::ProcessParsedItem(element, item, read);
    } else {
        delete item;
    }
    // Counts the elements outside the window as well, so total is the length of the whole list and
    // not of the loaded part.
    ++total;
    return result;
}

// On true the list owns the record; on false it stays with the caller, who has to delete it. A key
// already present is refused, never overwritten.
bool CallersAliasesSettingsList::Add(JsonObject* item) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto* record = dynamic_cast<CallerAliasSettings*>(item);
    if (record == nullptr || !ValidateCount() || keyMap.count(KeyOf(record)) != 0) {
        return false;
    }
    items.push_back(record);
    keyMap.emplace(KeyOf(record), record);
    return true;
}

// Takes the record out of both containers without deleting it, so the caller owns it afterwards.
bool CallersAliasesSettingsList::Remove(JsonObject* item) {
    auto it = std::find(items.begin(), items.end(), item);
    if (it == items.end()) {
        return false;
    }
    items.erase(it);
    // Searched by pointer and not by key: when a key occurs twice, its entry may belong to the
    // other record, which must stay indexed.
    for (auto entry = keyMap.begin(); entry != keyMap.end(); ++entry) {
        if (entry->second == item) {
            keyMap.erase(entry);
            break;
        }
    }
    return true;
}

// Has to run after Migrate or LoadFromBinary, which append to items alone. For a repeated key
// emplace keeps the first record; the later one stays in items without an entry.
void CallersAliasesSettingsList::RebuildMap() {
    keyMap.clear();
    for (JsonObject* item : items) {
        auto* record = static_cast<CallerAliasSettings*>(item);
        keyMap.emplace(KeyOf(record), record);
    }
}

// Sees only the records now loaded. The pointer still belongs to the list and dies with the next
// load, or when that record is erased or updated.
CallerAliasSettings* CallersAliasesSettingsList::FindByKey(const char* key) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = keyMap.find(key != nullptr ? key : "");
    return it != keyMap.end() ? it->second : nullptr;
}

void CallersAliasesSettingsList::Clear() {
    DeleteRecords();
    total = 0;
}

// Plain function for the conversion engine to call with each converted record; context is the list
// that Load passed in.
int CallersAliasesSettingsList::MigrateSink(void* context, const void* record) {
    return static_cast<CallersAliasesSettingsList*>(context)->Migrate(record);
}

// Expects a record already in the current layout and returns its size, or less than 1 to report
// failure. The window is ignored on purpose: the whole file is about to be rewritten, and a
// skipped record would be lost.
int CallersAliasesSettingsList::Migrate(const void* record) {
    if (!ValidateCount()) {
        Log("[E] CallersAliasesSettingsList::Migrate. Limit exceeded");
        return 0;
    }
    auto* item = new CallerAliasSettings();
    int result = item->FromBinary(record);
    if (result < 1) {
        delete item;
        return result;
    }
    items.push_back(item);
    return result;
}

// Walks the items by their length bytes and decodes only those in the window. On false, the
// records read before the bad one stay in items, and the caller still has to rebuild the map.
bool CallersAliasesSettingsList::LoadFromBinary(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) {
        Log("[E] CallersAliasesSettingsList::LoadFromBinary. read error");
        return false;
    }
    int index = total;
    uint32_t pos = 0;
    while (pos < size) {
        // Widened before the addition, so a length byte of 255 gives 256 and does not wrap to 0.
        uint32_t length = uint32_t{data[pos]} + 1;
        // Since pos < size here, the subtraction cannot wrap. In a body of 60 bytes, a second
        // 35-byte item at 35 has only 25 bytes left and is refused.
        if (length > size - pos) {
            return false;
        }
        bool inWindow =
            index >= window->offset->value && static_cast<int>(items.size()) < window->count->value;
        if (inWindow) {
            if (!ValidateCount()) {
                Log("[E] CallersAliasesSettingsList::Migrate. Limit exceeded");
                return false;
            }
            auto* item = new CallerAliasSettings();
            if (item->FromBinary(data + pos) < 1) {
                delete item;
                return false;
            }
            items.push_back(item);
        }
        pos += length;
        // Advances for skipped items too, so total ends as the number of records in the file.
        total = ++index;
    }
    return true;
}

// Replaces whatever is in memory, including edits not yet stored. Each early return leaves a
// usable list: empty, or with the records that could be converted.
void CallersAliasesSettingsList::Load() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    cancel = false;
    Clear();

    // The size from the header alone; the read below checks the body.
    FileStorageInfo info{};
    // Bytes are kept only for an empty record or for one in the current layout, so what is held
    // can be decoded without conversion.
    if (const std::vector<uint8_t>* held = stored_.Current(&info, nullptr)) {
        if (!held->empty()) {
            LoadFromBinary(held->data(), static_cast<uint32_t>(held->size()));
            RebuildMap();
        }
        return;
    }
    // Done before anything can fail, so that no early return below leaves old bytes for the next
    // load to trust.
    stored_.Forget();
    std::vector<uint8_t> body;
    if (info.present != 0 && !ReadBody(info, &body)) {
        // Tells a failed read from a damaged body. If the library still reports the record as
        // present, the file is left as it is and the list stays empty for this load.
        FileStorageInfo checked{};
        GetFileStorageInfo(kCallerAliasSettingsName, &checked, kCallerAliasSettingsKind);
        if (checked.present != 0) {
            return;
        }
        info.present = 0;  // the body does not match its header's checksum
    }
    if (info.present == 0) {
        // With no file at all this is simply an empty list; only a file that exists but is
        // reported absent gets put aside.
        if (RecordFileExists(kCallerAliasSettingsName)) {
            Log("[E] CallersAliasesSettingsList::Load. damaged record '%s'",
                kCallerAliasSettingsName);
            KeepRecordAside(kCallerAliasSettingsName);
        }
        return;
    }
    // An empty record needs no conversion whatever its version, so it is kept as it is and not
    // rewritten.
    if (info.size == 0) {
        stored_.Keep(info.version, nullptr, 0);
        return;
    }

    if (info.version != kCallerAliasSettingsVersion) {
        // The engine measures an item before it knows the item lies within the body.
        if (CallerAliasSettingsLayoutIndex(info.version) < 0 ||
            !CallerAliasSettingsItemsIntact(info.version, body.data(), info.size)) {
            Log("[E] RunUpgrade::CallersAliasesSettingsList. v%08X record cannot be converted",
                info.version);
            KeepRecordAside(kCallerAliasSettingsName);
            return;
        }
        int result = RunUpgrade::VarDataMigrations(info.version, kCallerAliasSettingsVersion,
                                                   CallerAliasSettingsMigrations, body.data(),
                                                   info.size, this, MigrateSink);
        // Migrate does not count, so total is set here. The map is needed next, because both
        // filling the new fields and Store go through keyMap.
        total = static_cast<int>(items.size());
        RebuildMap();
        if (result != kMigrationConverted) {
            // What converted stays; the old bytes are never read as the current layout.
            Log("[E] RunUpgrade::CallersAliasesSettingsList. Migrate from v%08X to v%08X failed",
                info.version, kCallerAliasSettingsVersion);
            KeepRecordAside(kCallerAliasSettingsName);
            // The original has been put aside by now, so Store may write the converted part under
            // the same name. With nothing converted, no empty record is written.
            if (!items.empty()) {
                FillNewFieldsFromSettings(info.version, mainSettingsCopy.get());
                Store();
            }
            return;
        }
        Log("[I] RunUpgrade::CallersAliasesSettingsList. Migrate from v%08X to v%08X", info.version,
            kCallerAliasSettingsVersion);
        // Must come before Store: once the file carries the current version, nothing shows any
        // more which fields the old layout lacked.
        FillNewFieldsFromSettings(info.version, mainSettingsCopy.get());
        if (!Store()) {
            // The record keeps its old layout; the converted records stay for the next store.
            return;
        }
        // The conversion loaded every record regardless of the window. Dropping them and reading
        // the new file lets the window apply, and total starts again from 0.
        Clear();
        // The storage library finds a record by its name whatever the kind.
        GetFileStorageInfo(kCallerAliasSettingsName, &info, 0);
        if (info.present == 0) {
            Log("[E] RunUpgrade::CallersAliasesSettingsList::Load. Re-read info error");
            return;
        }
        // info now describes the rewritten file, and ReadBody resizes body to match; the old body
        // must not reach the decoding below.
        if (info.version != kCallerAliasSettingsVersion || !ReadBody(info, &body)) {
            Log("[E] RunUpgrade::CallersAliasesSettingsList::Load. Re-read error");
            return;
        }
        if (info.size == 0) {
            return;
        }
    }

    // Number of bytes taken by the whole records before any damage: if only the first 35-byte item
    // of a 70-byte body is sound, this is 35.
    uint32_t intact = CallerAliasSettingsIntactBytes(info.version, body.data(), info.size);
    if (intact != info.size) {
        // The whole records before the damage go back on file at once, so that the next load
        // (every operation loads) still finds them; the damaged file is kept beside.
        Log("[E] CallersAliasesSettingsList::Load. damaged record '%s'", kCallerAliasSettingsName);
        KeepRecordAside(kCallerAliasSettingsName);
        if (intact > 0 && StoreToFileStorage(kCallerAliasSettingsVersion, kCallerAliasSettingsName,
                                             body.data(), intact, kCallerAliasSettingsKind) == 0) {
            Log("[E] CallersAliasesSettingsList::Store. write error");
        }
    }
    // Bytes of a damaged body are not held, so the next load goes back to the file.
    if (intact == info.size && info.version == kCallerAliasSettingsVersion) {
        stored_.Keep(info.version, body.data(), info.size);
    }
    // Passing intact and not info.size keeps the decoder away from the damaged tail.
    LoadFromBinary(body.data(), intact);
    RebuildMap();
}

// The window stays set, so every later Load uses it until another call changes it.
void CallersAliasesSettingsList::LoadWindow(int offset, int count) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    window->offset->value = offset;
    window->count->value = count;
    Load();
    RebuildMap();
}

// Writes the records in keyMap and nothing else. Anything outside the loaded window would vanish
// from the file, so the whole list must be loaded first. The second record of a repeated key is
// dropped here.
bool CallersAliasesSettingsList::Store() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    cancel = false;
    Log("[I] CallersAliasesSettingsList::Store (%d)", static_cast<int>(keyMap.size()));
    // Sized from the records: every one fits.
    std::vector<uint8_t> buffer(keyMap.size() * kCurrentItemBytes + 1);
    uint32_t written = 0;
    for (auto& entry : keyMap) {
        int size = entry.second->ToBinary(buffer.data() + written);
        if (size < 1) {
            Log("[E] Couldn't store all records: need too much space");
            break;
        }
        written += static_cast<uint32_t>(size);
    }
    if (StoreToFileStorage(kCallerAliasSettingsVersion, kCallerAliasSettingsName, buffer.data(),
                           written, kCallerAliasSettingsKind) == 0) {
        Log("[E] CallersAliasesSettingsList::Store. write error");
        // After a failed write the held bytes may no longer match the file, so the next load has
        // to read it.
        stored_.Forget();
        return false;
    }
    // What was just written is what the next load would read back.
    stored_.Keep(kCallerAliasSettingsVersion, buffer.data(), written);
    return true;
}

// Takes the raw bytes with their version, so PutBack can restore a record in any layout. An absent
// file counts as read, with present false; read is false only when the body could not be fetched.
CallersAliasesSettingsList::FileCopy CallersAliasesSettingsList::CopyFile() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    FileCopy copy;
    FileStorageInfo info{};
    GetFileStorageInfo(kCallerAliasSettingsName, &info, kCallerAliasSettingsKind);
    copy.present = info.present != 0;
    copy.version = info.version;
    copy.read = !copy.present || ReadBody(info, &copy.body);
    return copy;
}

// Undoes a change on file by rewriting the copied bytes, or by clearing the record if there was
// none. The records in memory stay as they are until the next Load.
bool CallersAliasesSettingsList::PutBack(const FileCopy& copy) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The held bytes may be those of the change being undone.
    stored_.Forget();
    // A file that could not be read is better left as the change wrote it than emptied.
    if (!copy.read) {
        Log("[E] CallersAliasesSettingsList::Store. '%s' not put back", kCallerAliasSettingsName);
        return false;
    }
    const bool done =
        copy.present ? StoreToFileStorage(copy.version, kCallerAliasSettingsName, copy.body.data(),
                                          static_cast<uint32_t>(copy.body.size()),
                                          kCallerAliasSettingsKind) != 0
                     : ClearFileStorage(kCallerAliasSettingsName, kCallerAliasSettingsKind) != 0;
    if (!done) {
        Log("[E] CallersAliasesSettingsList::Store. '%s' not put back", kCallerAliasSettingsName);
    }
    return done;
}

bool CallersAliasesSettingsList::GetSettings(CallerAliasSettings* probe) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    if (probe == nullptr) {
        return false;
    }
    // Widens the window to the whole list, since the key might lie outside the one set before.
    // This discards edits that were not stored.
    LoadWindow(0, kLimit);
    CallerAliasSettings* found = FindByKey(probe->Key());
    if (found == nullptr) {
        return false;
    }
    // The lock is still held here, so another thread's load cannot delete found while it is being
    // copied.
    probe->CloneFrom(found);
    return true;
}

// Does nothing for an unknown key. The file still has the record until Store runs.
void CallersAliasesSettingsList::Erase(const char* key) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto it = keyMap.find(key != nullptr ? key : "");
    if (it == keyMap.end()) {
        return;
    }
    // Taken out first because erasing the entry invalidates the iterator; the record is deleted
    // only after both containers have let go of it.
    CallerAliasSettings* record = it->second;
    keyMap.erase(it);
    items.erase(std::remove(items.begin(), items.end(), record), items.end());
    delete record;
}

// Decides which aliases have line settings: ct from 1 to 12 and a value that is not empty. A ct of
// 0 or 13 does not qualify, nor does a null alias.
bool CallersAliasesSettingsList::IsHandsetLineAlias(const CallerAlias* alias) const {
    if (alias == nullptr) {
        return false;
    }
    unsigned ct = alias->fields.ct->value;
    const char* v = alias->Value();
    return ct >= 1 && ct <= 12 && v != nullptr && v[0] != '\0';
}

void CallersAliasesSettingsList::EraseForAlias(const CallerAlias* alias) {
    if (IsHandsetLineAlias(alias)) {
        Erase(alias->Key());
    }
}

// Add refuses a full list or a known key, and the new record is then still owned here and has to
// be deleted.
bool CallersAliasesSettingsList::AddFromMainSettings(const char* key,
                                                     const MainSettingsRecord* mainSettings) {
    auto* record = new CallerAliasSettings(key != nullptr ? key : "", mainSettings);
    if (!Add(record)) {
        delete record;
        return false;
    }
    return true;
}

// True only when a record was added. An apartment that already has settings keeps them and gets
// false, as does an alias whose value is ";".
bool CallersAliasesSettingsList::EnsureSettings(const CallerAlias* alias,
                                                const MainSettingsRecord* mainSettings) {
    if (!IsHandsetLineAlias(alias) || strcmp(alias->Value(), ";") == 0) {
        return false;
    }
    return AddFromMainSettings(alias->Key(), mainSettings);
}

// Moves the settings along with an alias change; a null newAlias means that the alias is gone.
// False means nothing was touched. True means that an erase or an add was tried, even if the key
// was missing or the list was full.
bool CallersAliasesSettingsList::SyncOnAliasUpdate(const CallerAlias* oldAlias,
                                                   const CallerAlias* newAlias,
                                                   const MainSettingsRecord* mainSettings) {
    bool oldTakesPart = IsHandsetLineAlias(oldAlias);
    bool newTakesPart = IsHandsetLineAlias(newAlias);
    if (!oldTakesPart) {
        if (!newTakesPart) {
            return false;
        }
        AddFromMainSettings(newAlias->Key(), mainSettings);
        return true;
    }
    const char* oldKey = oldAlias->Key() != nullptr ? oldAlias->Key() : "";
    const char* newKey = newAlias != nullptr && newAlias->Key() != nullptr ? newAlias->Key() : "";
    // With the key unchanged, settings are kept as long as the alias still qualifies, so values
    // set for that apartment survive an edit of the alias.
    if (strcmp(oldKey, newKey) == 0) {
        if (newTakesPart) {
            return false;
        }
        Erase(oldKey);
        return true;
    }
    // A new key does not inherit the old values: going from "12" to "15" erases the settings of
    // "12" and gives "15" fresh ones from the main settings.
    Erase(oldKey);
    if (newTakesPart) {
        AddFromMainSettings(newKey, mainSettings);
    }
    return true;
}

// Swaps in a copy of the given record, which stays the caller's. An unknown key or an invalid
// record returns false and leaves the old one in place.
bool CallersAliasesSettingsList::UpdateItem(const CallerAliasSettings* record) {
    if (record == nullptr) {
        return false;
    }
    const char* key = KeyOf(record);
    CallerAliasSettings* old = FindByKey(key);
    if (old == nullptr) {
        Log("[I] UpdateAliasSettings. alias not found '%s'", key);
        return false;
    }
    if (!CallerAliasSettings::Validate(record)) {
        char text[128];
        const_cast<CallerAliasSettings*>(record)->ToJsonString(text, sizeof text);
        Log("[I] UpdateAliasSettings. not valid %s", text);
        return false;
    }
    auto* copy = new CallerAliasSettings();
    copy->CloneFrom(const_cast<CallerAliasSettings*>(record));
    // Replaced in position, so the order of the list stays the same. Both containers point to the
    // copy before the old record is deleted.
    std::replace(items.begin(), items.end(), static_cast<JsonObject*>(old),
                 static_cast<JsonObject*>(copy));
    keyMap[key] = copy;
    delete old;
    return true;
}

// Copies the masked values from the main settings into every loaded record. With only
// ringVolumeEnable set, rv changes everywhere and all else stays. True means that some flag was
// set, even if there were no records; the caller still has to store.
bool CallersAliasesSettingsList::UpdateAll(const AliasSettingsUpdateMaskModel& mask,
                                           const MainSettingsRecord* mainSettings) {
    const bool rt = mask.ringTypeEnable->value;
    const bool rv = mask.ringVolumeEnable->value;
    const bool ai = mask.analogIdleEnable->value;
    const bool al = mask.analogLiftedEnable->value;
    const bool ab = mask.analogPressButtonEnable->value;
    const bool dl = mask.digitLiftedEnable->value;
    const bool um = mask.microphoneSensitivityEnable->value;
    const bool uv = mask.speakerVolumeEnable->value;
    const bool pv = mask.proxyMicrophoneEnable->value;
    if (!(rt || rv || ai || al || ab || dl || um || uv || pv)) {
        return false;
    }
    // A temporary record does the mapping from the main settings, so it is written in one place
    // only. Null main settings give the registered defaults.
    const CallerAliasSettings source("", mainSettings);
    const CallerAliasSettingsFields& from = source.fields;
    for (auto& entry : keyMap) {
        CallerAliasSettingsFields& to = entry.second->fields;
        if (rt)
            to.rt->value = from.rt->value;
        if (rv)
            to.rv->value = from.rv->value;
        if (ai)
            to.ai->value = from.ai->value;
        if (al)
            to.al->value = from.al->value;
        if (ab)
            to.ab->value = from.ab->value;
        if (dl)
            to.dl->value = from.dl->value;
        if (um)
            to.um->value = from.um->value;
        if (uv)
            to.uv->value = from.uv->value;
        if (pv)
            to.pv->value = from.pv->value;
    }
    return true;
}

void CallersAliasesSettingsList::FillNewFieldsFromSettings(uint32_t storedVersion,
                                                           const MainSettingsRecord* mainSettings) {
    // Each flag includes the one before it, as older layouts lack more: V8 needs rv, voltages and
    // volumes, V20240314 voltages and volumes, V20240327 the volumes alone. Any other version
    // leaves the records as they are.
    const bool fillRv = storedVersion == kCallerAliasSettingsV8;
    const bool fillVoltages = fillRv || storedVersion == kCallerAliasSettingsV20240314;
    const bool fillVolumes = fillVoltages || storedVersion == kCallerAliasSettingsV20240327;
    if (!fillVolumes) {
        return;
    }
    const CallerAliasSettings source("", mainSettings);
    const CallerAliasSettingsFields& from = source.fields;
    for (auto& entry : keyMap) {
        CallerAliasSettingsFields& to = entry.second->fields;
        if (fillRv) {
            to.rv->value = from.rv->value;
        }
        if (fillVoltages) {
            to.ai->value = from.ai->value;
            to.al->value = from.al->value;
            to.ab->value = from.ab->value;
            to.dl->value = from.dl->value;
        }
        to.um->value = from.um->value;
        to.uv->value = from.uv->value;
        to.pv->value = from.pv->value;
    }
}

// Rewrites the stored record in the layout chosen for the given version. Load runs first because
// it brings an older file up to the current layout and counts the records.
void CallersAliasesSettingsList::Downgrade(uint32_t version) {
    Load();
    if (total < 1) {
        return;
    }
    uint32_t target = CallerAliasSettingsDowngradeTarget(version);
    int layout = CallerAliasSettingsLayoutIndex(target);
    if (target == 0 || layout < 0) {
        Log("[I] CallersAliasesSettingsList:: Downgrade fail");
        return;
    }
    // The largest L of the target layout plus its length byte. Multiplied by total, which also
    // counts records outside the window, this gives room for the whole file.
    uint32_t itemBytes = static_cast<uint32_t>(CallerAliasSettingsMaxL(layout)) + 1;
    std::vector<uint8_t> buffer(static_cast<size_t>(total) * itemBytes);
    uint32_t size = 0;
    int result =
        LoadAndMigrateVarData(kCallerAliasSettingsName, target, CallerAliasSettingsMigrations,
                              buffer.data(), static_cast<uint32_t>(total), &size);
    if (result == kMigrationConverted) {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (StoreToFileStorage(target, kCallerAliasSettingsName, buffer.data(), size,
                               kCallerAliasSettingsKind) != 0) {
            Log("[I] CallersAliasesSettingsList:: Downgrade success");
            return;
        }
        // The file keeps its layout: a downgrade not written is no success.
        Log("[E] CallersAliasesSettingsList::Store. write error");
        // Turns the failed write into a failed downgrade, so that the log lines below report it as
        // such.
        result = kMigrationFailed;
    }
    if (result == kMigrationSameVersion) {
        Log("[I] CallersAliasesSettingsList:: Downgrade skipped");
    } else {
        Log("[I] CallersAliasesSettingsList:: Downgrade fail");
    }
}

bool CallersAliasesSettingsList::SettingsFileExists() {
    FileStorageInfo info{};
    // Kind 0 finds the record by its name alone. A damaged one is reported as absent, so the
    // result can be false while a file is there.
    GetFileStorageInfo(kCallerAliasSettingsName, &info, 0);
    return info.present != 0;
}
