// Reading the directory's file into the load window (converting an older layout first), writing
// it, and the checked body kept for it.
#include "storage/CallersAliasesList.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/DataMigrations.h"

namespace {

// The storage library reports a damaged record as absent; its file is still there.
bool RecordFileExists(const char* name) {
    struct stat st {};
    return stat(DevicePath(std::string("/storage0/") + name).c_str(), &st) == 0;
}

// An alias of the stored file that does not convert: named by its key (the first string of every
// layout), so that it can be found in the file kept aside.
bool AliasNotConverted(void*, const uint8_t* item, uint32_t size) {
    uint32_t keyLength = size > 1 ? item[1] : 0;
    if (keyLength > kCallerAliasTextBound[0] || 2 + keyLength > size) {
        keyLength = 0;
    }
    Log("[E] CallersAliasesList. alias '%.*s' not converted", static_cast<int>(keyLength),
        reinterpret_cast<const char*>(item + 2));
    return true;
}

}  // namespace

int CallersAliasesList::Migrate(void* context, const void* record) {
    auto* list = static_cast<CallersAliasesList*>(context);
    if (!list->ValidateCount()) {
        Log("[E] CallersAliasesList::Migrate. Limit exceeded");
        return 0;
    }
    auto* alias = new CallerAlias();
    int size = alias->FromBinary(record);
    if (size < 1) {
        delete alias;
        return size;
    }
    list->items.push_back(alias);
    return size;
}

void CallersAliasesList::LoadFromBinary(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) {
        Log("[E] CallersAliasesList::LoadFromBinary. read error");
        return;
    }
    int offset = window->offset->value;
    int count = window->count->value;
    int index = total;
    for (uint32_t pos = 0; pos < size; ++index) {
        uint32_t itemSize = static_cast<uint32_t>(data[pos]) + 1;
        if (itemSize > size - pos) {
            break;
        }
        if (index >= offset && static_cast<int>(items.size()) < count) {
            if (!ValidateCount()) {
                Log("[E] CallersAliasesList::Migrate. Limit exceeded");
                break;
            }
            auto* alias = new CallerAlias();
            if (alias->FromBinary(data + pos) < 1) {
                delete alias;
                break;
            }
            items.push_back(alias);
        }
        pos += itemSize;
        total = index + 1;
    }
}

void CallersAliasesList::Load() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    cancel_ = false;
    EndEdit();
    DropItems();
    total = 0;

    // The size from the header alone; the read below checks the body.
    FileStorageInfo info{};
    if (stored_.Current(&info, nullptr) != nullptr && index_.Built()) {
        LoadIndexedWindow();
        return;
    }
    ForgetBody();
    std::vector<uint8_t> data;
    if (!ReadFile(&info, &data) || !KeepIntactRecords(&info, &data)) {
        return;
    }
    ConvertFile(info, &data);
}

bool CallersAliasesList::ReadFile(FileStorageInfo* info, std::vector<uint8_t>* data) {
    if (info->present != 0 && info->size > 0) {
        data->resize(info->size);
        if (ReadFromFileStorage(info->version, kCallerAliasesName, data->data(), info->size,
                                kCallerAliasesKind) == 0) {
            FileStorageInfo checked{};
            GetFileStorageInfo(kCallerAliasesName, &checked, kCallerAliasesKind);
            if (checked.present != 0) {
                Log("[E] CallersAliasesList::Load. Read error");
                return false;
            }
            info->present = 0;  // the body does not match its header's checksum
        }
    }
    if (info->present == 0) {
        if (RecordFileExists(kCallerAliasesName)) {
            Log("[E] CallersAliasesList::Load. damaged record '%s'", kCallerAliasesName);
            KeepRecordAside(kCallerAliasesName);
        }
        return false;
    }
    if (info->size == 0) {
        RememberBody(info->version, nullptr, 0);
        return false;
    }
    return true;
}

bool CallersAliasesList::KeepIntactRecords(FileStorageInfo* info, std::vector<uint8_t>* data) {
    // The engine measures an item before it knows the item lies within the body.
    if (CallerAliasItemsIntact(info->version, data->data(), info->size)) {
        return true;
    }
    Log("[E] CallersAliasesList::Load. '%s' v%08X is damaged", kCallerAliasesName, info->version);
    KeepRecordAside(kCallerAliasesName);
    // The whole records before the damage are still good: they go back on file at once, so
    // that the next load (every operation loads) does not find an empty directory.
    info->size = CallerAliasIntactBytes(info->version, data->data(), info->size);
    if (info->size == 0) {
        return false;
    }
    if (info->version != kCallerAliasVersion) {
        return true;
    }
    if (StoreToFileStorage(kCallerAliasVersion, kCallerAliasesName, data->data(), info->size,
                           kCallerAliasesKind) == 0) {
        Log("[E] CallersAliasesList::Store. write error");
    }
    LoadFromBinary(data->data(), info->size);
    return false;
}

void CallersAliasesList::ConvertFile(const FileStorageInfo& info, std::vector<uint8_t>* data) {
    int result =
        RunUpgrade::VarDataMigrations(info.version, kCallerAliasVersion, CallerAliasMigrations,
                                      data->data(), info.size, this, Migrate);
    if (result == kMigrationSameVersion) {
        if (RememberBody(info.version, data->data(), info.size)) {
            LoadIndexedWindow();
        } else {
            LoadFromBinary(data->data(), info.size);
        }
        return;
    }
    if (result != kMigrationConverted) {
        // Never read as the current layout: the file goes aside whole, and every alias that
        // converts on its own goes back on file at once, so that one alias that does not convert
        // costs only itself.
        Log("[E] CallersAliasesList. Migrate from v%08X to v%08X failed", info.version,
            kCallerAliasVersion);
        KeepRecordAside(kCallerAliasesName);
        DropItems();
        RunUpgrade::VarDataMigrationsEach(info.version, kCallerAliasVersion, CallerAliasMigrations,
                                          data->data(), info.size, this, Migrate,
                                          AliasNotConverted);
        if (items.empty()) {
            return;
        }
    } else {
        Log("[I] CallersAliasesList. Migrate from v%08X to v%08X", info.version,
            kCallerAliasVersion);
    }
    if (!Store()) {
        // The file keeps its old layout; the converted records stay held.
        total = static_cast<int>(items.size());
        return;
    }
    DropItems();
    total = 0;
    LoadConverted(data);
}

void CallersAliasesList::LoadConverted(std::vector<uint8_t>* data) {
    FileStorageInfo again{};
    GetFileStorageInfo(kCallerAliasesName, &again, kCallerAliasesKind);
    if (again.present == 0 || again.version != kCallerAliasVersion) {
        Log("[E] CallersAliasesList::Load. Re-read info error");
        return;
    }
    if (again.size == 0) {
        return;
    }
    data->assign(again.size, 0);
    if (ReadFromFileStorage(again.version, kCallerAliasesName, data->data(), again.size,
                            kCallerAliasesKind) == 0) {
        Log("[E] CallersAliasesList::Load. Re-read error");
        return;
    }
    LoadFromBinary(data->data(), again.size);
}

void CallersAliasesList::LoadWindow(int offset, int count) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    window->offset->value = offset;
    window->count->value = count;
    Load();
}

void CallersAliasesList::ReleaseHeld() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    EndEdit();
    DropItems();
    window->offset->value = 0;
    window->count->value = 0;
}

bool CallersAliasesList::Store() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    cancel_ = false;
    if (editing_) {
        index_.DropLookups();
        std::vector<uint8_t> edited = EditedBody();
        EndEdit();
        // The old body and its look-ups go before the new one is kept, so that a change costs
        // little more memory than the directory itself.
        ForgetBody();
        Log("[I] CallersAliasesList::Store (%d)", total);
        if (StoreToFileStorage(kCallerAliasVersion, kCallerAliasesName, edited.data(),
                               static_cast<uint32_t>(edited.size()), kCallerAliasesKind) == 0) {
            Log("[E] CallersAliasesList::Store. write error");
            return false;
        }
        RememberBody(kCallerAliasVersion, edited.data(), static_cast<uint32_t>(edited.size()));
        return true;
    }
    Log("[I] CallersAliasesList::Store (%d)", static_cast<int>(items.size()));
    // Sized from the records, so that every record that fits its layout is written.
    std::vector<uint8_t> body(items.size() * kCallerAliasItemBytes);
    size_t used = 0;
    for (JsonObject* item : items) {
        int written = static_cast<CallerAlias*>(item)->ToBinary(body.data() + used);
        if (written < 1) {
            Log("[E] Couldn't store all records: need too much space");
            continue;
        }
        used += static_cast<size_t>(written);
    }
    if (StoreToFileStorage(kCallerAliasVersion, kCallerAliasesName, body.data(),
                           static_cast<uint32_t>(used), kCallerAliasesKind) == 0) {
        Log("[E] CallersAliasesList::Store. write error");
        ForgetBody();
        return false;
    }
    // What was just written is what the next load would read back.
    RememberBody(kCallerAliasVersion, body.data(), static_cast<uint32_t>(used));
    return true;
}

bool CallersAliasesList::RememberBody(uint32_t version, const uint8_t* data, uint32_t size) {
    if (version != kCallerAliasVersion || !stored_.Keep(version, data, size) ||
        !index_.Build(stored_.Body(), kLimit)) {
        ForgetBody();
        return false;
    }
    return true;
}

void CallersAliasesList::ForgetBody() {
    stored_.Forget();
    index_.Clear();
}

void CallersAliasesList::LoadIndexedWindow() {
    // As LoadFromBinary over the same body: the records of the window, total the file's count.
    const std::vector<uint8_t>& body = stored_.Body();
    int records = index_.Count();
    int count = window->count->value;
    for (int i = std::max(window->offset->value, 0);
         i < records && static_cast<int>(items.size()) < count; ++i) {
        auto* alias = new CallerAlias();
        if (!index_.Read(body, i, alias)) {
            delete alias;
            break;
        }
        items.push_back(alias);
    }
    total = records;
}

bool CallersAliasesList::Indexed() {
    if (!BodyCurrent()) {
        return false;
    }
    if (index_.LookupsBuilt() || index_.BuildLookups(stored_.Body())) {
        return true;
    }
    ForgetBody();
    return false;
}

bool CallersAliasesList::BodyCurrent() {
    FileStorageInfo info{};
    if (stored_.Current(&info, nullptr) == nullptr || !index_.Built()) {
        ForgetBody();
        if (info.present == 0 || info.version != kCallerAliasVersion) {
            return false;
        }
        std::vector<uint8_t> data(info.size);
        if (info.size > 0 && (ReadFromFileStorage(info.version, kCallerAliasesName, data.data(),
                                                  info.size, kCallerAliasesKind) == 0 ||
                              !CallerAliasItemsIntact(info.version, data.data(), info.size))) {
            return false;
        }
        if (!RememberBody(info.version, data.data(), info.size)) {
            return false;
        }
    }
    return true;
}

bool CallersAliasesList::FileExists() {
    FileStorageInfo info{};
    GetFileStorageInfo(kCallerAliasesName, &info, kCallerAliasesKind);
    return info.present != 0;
}

void CallersAliasesList::Downgrade(uint32_t version) {
    Load();
    if (total < 1) {
        return;
    }
    uint32_t target = CallerAliasDowngradeTarget(version);
    int result = kMigrationFailed;
    std::vector<uint8_t> buffer(static_cast<size_t>(total) * kCallerAliasItemBytes);
    uint32_t size = 0;
    if (target != 0) {
        result = LoadAndMigrateVarData(kCallerAliasesName, target, CallerAliasMigrations,
                                       buffer.data(), static_cast<uint32_t>(total), &size);
    }
    if (result == kMigrationConverted) {
        std::lock_guard<std::recursive_mutex> guard(lock);
        if (StoreToFileStorage(target, kCallerAliasesName, buffer.data(), size,
                               kCallerAliasesKind) != 0) {
            Log("[I] CallersAliasesList:: Downgrade success");
            return;
        }
        result = kMigrationFailed;
    }
    if (result == kMigrationSameVersion) {
        Log("[I] CallersAliasesList:: Downgrade skipped");
    } else {
        Log("[I] CallersAliasesList:: Downgrade fail");
    }
}
