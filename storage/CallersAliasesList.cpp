#include "storage/CallersAliasesList.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/CallerAliasSettingsList.h"
#include "storage/DataMigrations.h"

namespace {

const char* Text(const char* text) {
    return text != nullptr ? text : "";
}

int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

// The storage library reports a damaged record as absent; its file is still there.
bool RecordFileExists(const char* name) {
    struct stat st {};
    return stat(DevicePath(std::string("/storage0/") + name).c_str(), &st) == 0;
}

// Whether the alias would be refused by its own layout on the next store.
bool Storable(const CallerAlias& alias) {
    uint8_t item[kCallerAliasItemBytes];
    return alias.ToBinary(item) > 0;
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

// Whether the dialled number reaches the alias: its key agrees character by character up to the
// number's end, a '.' of the key standing for a '*' of the number. partialHit is set when the
// number ended where the key has a '.' with more after it (dialling on may still reach it).
bool NumberReaches(const CallerAlias& alias, const char* number, bool* partialHit) {
    if (alias.Value()[0] == '\0') {
        return false;
    }
    const char* key = alias.Key();
    size_t i = 0;
    for (;; ++i) {
        char k = key[i];
        char n = number[i];
        if (k != n && !(k == '.' && n == '*')) {
            break;
        }
        if (n == '\0') {
            return true;
        }
    }
    if (key[i] == '.' && number[i] == '\0' && key[i + 1] != '\0') {
        *partialHit = true;
    }
    return false;
}

int FirstOf(const std::vector<int>& records) {
    return records.empty() ? CallerAliasIndex::kNone : records.front();
}

// Character pairs in reverse order, an odd last character kept last: the card read the other way.
std::string PairsReversed(const std::string& card) {
    std::string out;
    size_t pairs = card.size() / 2;
    for (size_t i = pairs; i > 0; --i) {
        out.append(card, (i - 1) * 2, 2);
    }
    if (card.size() % 2 != 0) {
        out.push_back(card.back());
    }
    return out;
}

// The texts of the kept records by which a new record conflicts with one of them (the conflict
// test, CallerAlias::Equals, with the new record as receiver): the same card or code; the same
// key where both have a value; the same key where neither has a card or a code (a valid record
// never lacks all of key, code and card). One look-up answers what comparing the record with
// every kept one answers, so that a batch of 50000 is not quadratic. The index keeps copies of the
// texts, so that the kept records need not stay decoded while it is used.
class ConflictIndex {
public:
    // records: how many will be inserted at most.
    explicit ConflictIndex(size_t records) {
        // At most three texts a record (a key alone only without card and code), so at most 3/4
        // of the slots are ever taken and every probe ends.
        size_t capacity = 16;
        while (capacity < records * 4) {
            capacity *= 2;
        }
        slots_.assign(capacity, Slot{0, kEmpty});
        records_.reserve(records);
    }

    void Insert(const CallerAlias& alias) {
        auto record = static_cast<uint32_t>(records_.size());
        records_.push_back(
            Texts{Text(alias.Key()), Text(alias.UnlockCode()), Text(alias.AccessKey())});
        const Texts& texts = records_.back();
        if (!texts.card.empty()) {
            Add(Card, texts.card, record);
        }
        if (!texts.code.empty()) {
            Add(Code, texts.code, record);
        }
        if (!texts.key.empty() && Text(alias.Value())[0] != '\0') {
            Add(KeyWithValue, texts.key, record);
        }
        if (texts.card.empty() && texts.code.empty()) {
            Add(KeyAlone, texts.key, record);
        }
    }

    bool Conflicts(const CallerAlias& alias) const {
        std::string_view akc = Text(alias.AccessKey());
        std::string_view uc = Text(alias.UnlockCode());
        std::string_view k = Text(alias.Key());
        size_t slot = 0;
        return (!akc.empty() && Find(Card, akc, &slot)) || (!uc.empty() && Find(Code, uc, &slot)) ||
               (Text(alias.Value())[0] != '\0' && Find(KeyWithValue, k, &slot)) ||
               (akc.empty() && uc.empty() && Find(KeyAlone, k, &slot));
    }

private:
    enum Kind : uint32_t { Card, Code, KeyWithValue, KeyAlone };
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;
    struct Slot {
        uint32_t hash;
        uint32_t entry;  // record << 2 | kind
    };
    struct Texts {
        std::string key;
        std::string code;
        std::string card;
    };

    static std::string_view TextOf(const Texts& texts, Kind kind) {
        switch (kind) {
            case Card:
                return texts.card;
            case Code:
                return texts.code;
            default:
                return texts.key;
        }
    }

    // FNV-1a from the kind, finished so that the low bits pick the slot well.
    static uint32_t Hash(Kind kind, std::string_view text) {
        uint32_t h = 2166136261u ^ kind;
        for (char c : text) {
            h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
        }
        h ^= h >> 16;
        h *= 0x85EBCA6Bu;
        h ^= h >> 13;
        return h;
    }

    // Whether the text is indexed under the kind; else slot is where it would go.
    bool Find(Kind kind, std::string_view text, size_t* slot) const {
        uint32_t hash = Hash(kind, text);
        size_t mask = slots_.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.entry == kEmpty) {
                *slot = i;
                return false;
            }
            if (s.hash == hash && (s.entry & 3u) == kind &&
                TextOf(records_[s.entry >> 2], kind) == text) {
                return true;
            }
        }
    }

    void Add(Kind kind, std::string_view text, uint32_t record) {
        size_t slot = 0;
        if (!Find(kind, text, &slot)) {
            slots_[slot] = Slot{Hash(kind, text), record << 2 | kind};
        }
    }

    std::vector<Slot> slots_;
    std::vector<Texts> records_;
};

// Drops what does not fit the directory's limit beside held records, then takes each record that
// is valid, storable and conflicts with no kept one: kept in order into kept, the others deleted,
// each with its journal line (the first kJournalLimit of them; the lines of kept records only
// when journalAdded, else once they are stored).
// heldConflicts (when given) answers for held records that are not in conflicts.
void TakeNewRecords(std::vector<JsonObject*>& incoming, size_t held, ConflictIndex& conflicts,
                    const std::function<bool(CallerAlias*)>& heldConflicts,
                    std::vector<JsonObject*>* kept, int interface, const char* user,
                    bool journalAdded) {
    constexpr auto kLimit = static_cast<size_t>(CallersAliasesList::kLimit);
    constexpr int kJournalLimit = CallersAliasesList::kJournalLimit;
    if (held + incoming.size() > kLimit) {
        size_t room = kLimit - std::min(held, kLimit);
        int removed = 0;
        while (incoming.size() > room) {
            auto* alias = static_cast<CallerAlias*>(incoming.back());
            incoming.pop_back();
            if (removed < kJournalLimit) {
                CallersAliasesList::LogAliasNotAdded(alias, interface, user, "limit exceeded");
            }
            delete alias;
            ++removed;
        }
        Log("[W] CallersAliasesList::AddRange. Limit exceeded: %d", removed);
    }
    int nonUnique = 0;
    size_t firstNew = kept->size();
    for (JsonObject* item : incoming) {
        auto* alias = static_cast<CallerAlias*>(item);
        int i = static_cast<int>(kept->size() - firstNew);
        bool journal = i < kJournalLimit;
        alias->Trim();
        alias->NormalizeAccessKey();
        if (!alias->IsValid() || !Storable(*alias)) {
            if (journal) {
                CallersAliasesList::LogAliasNotAdded(alias, interface, user, "invalid data");
            }
            delete alias;
            continue;
        }
        if (conflicts.Conflicts(*alias) || (heldConflicts && heldConflicts(alias))) {
            if (journal) {
                CallersAliasesList::LogAliasNotAdded(alias, interface, user, "dublicate found");
            }
            delete alias;
            ++nonUnique;
            continue;
        }
        conflicts.Insert(*alias);
        kept->push_back(alias);
        if (journal && journalAdded) {
            CallersAliasesList::LogAliasAdded(alias, interface, user);
        }
    }
    incoming.clear();
    if (nonUnique > 0) {
        Log("[W] CallersAliasesList::AddRange. Remove non-unique recs: %d", nonUnique);
    }
}

}  // namespace

CallersAliasesList::CallersAliasesList(bool ownsItems)
    : JsonArray(ownsItems), window(new PagingModel(0, kLimit)), stored_(kCallerAliasesName) {}

CallersAliasesList::~CallersAliasesList() {
    closing_ = true;
    cancel_ = true;
    {
        std::unique_lock<std::mutex> guard(findersMutex_);
        findersDone_.wait(guard, [this] { return finders_ == 0; });
    }
    delete window;
}

void CallersAliasesList::FinderStarted() {
    std::lock_guard<std::mutex> guard(findersMutex_);
    ++finders_;
}

void CallersAliasesList::FinderEnded() {
    std::lock_guard<std::mutex> guard(findersMutex_);
    --finders_;
    findersDone_.notify_all();
}

bool CallersAliasesList::ValidateCount() {
    return static_cast<int>(items.size()) < kLimit;
}

bool CallersAliasesList::ProcessParsedItem(void* element, JsonObject* item) {
    if (cancel_) {
        delete item;
        return false;
    }
    bool inWindow =
        total >= window->offset->value && static_cast<int>(items.size()) < window->count->value;
    ++total;
    if (!inWindow) {
        delete item;
        return true;
    }
    return JsonArray::ProcessParsedItem(element, item);
}

bool CallersAliasesList::Add(JsonObject* item) {
    if (item == nullptr) {
        return false;
    }
    if (!ValidateCount()) {
        Log("[E] CallersAliasesList::Add. Limit exceeded");
        return false;
    }
    items.push_back(item);
    return true;
}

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
    if (info.present != 0 && info.size > 0) {
        data.resize(info.size);
        if (ReadFromFileStorage(info.version, kCallerAliasesName, data.data(), info.size,
                                kCallerAliasesKind) == 0) {
            FileStorageInfo checked{};
            GetFileStorageInfo(kCallerAliasesName, &checked, kCallerAliasesKind);
            if (checked.present != 0) {
                Log("[E] CallersAliasesList::Load. Read error");
                return;
            }
            info.present = 0;  // the body does not match its header's checksum
        }
    }
    if (info.present == 0) {
        if (RecordFileExists(kCallerAliasesName)) {
            Log("[E] CallersAliasesList::Load. damaged record '%s'", kCallerAliasesName);
            KeepRecordAside(kCallerAliasesName);
        }
        return;
    }
    if (info.size == 0) {
        RememberBody(info.version, nullptr, 0);
        return;
    }
    // The engine measures an item before it knows the item lies within the body.
    if (!CallerAliasItemsIntact(info.version, data.data(), info.size)) {
        Log("[E] CallersAliasesList::Load. '%s' v%08X is damaged", kCallerAliasesName,
            info.version);
        KeepRecordAside(kCallerAliasesName);
        // The whole records before the damage are still good: they go back on file at once, so
        // that the next load (every operation loads) does not find an empty directory.
        info.size = CallerAliasIntactBytes(info.version, data.data(), info.size);
        if (info.size == 0) {
            return;
        }
        if (info.version == kCallerAliasVersion) {
            if (StoreToFileStorage(kCallerAliasVersion, kCallerAliasesName, data.data(), info.size,
                                   kCallerAliasesKind) == 0) {
                Log("[E] CallersAliasesList::Store. write error");
            }
            LoadFromBinary(data.data(), info.size);
            return;
        }
    }
    int result =
        RunUpgrade::VarDataMigrations(info.version, kCallerAliasVersion, CallerAliasMigrations,
                                      data.data(), info.size, this, Migrate);
    if (result == kMigrationSameVersion) {
        if (RememberBody(info.version, data.data(), info.size)) {
            LoadIndexedWindow();
        } else {
            LoadFromBinary(data.data(), info.size);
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
                                          data.data(), info.size, this, Migrate, AliasNotConverted);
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
    FileStorageInfo again{};
    GetFileStorageInfo(kCallerAliasesName, &again, kCallerAliasesKind);
    if (again.present == 0 || again.version != kCallerAliasVersion) {
        Log("[E] CallersAliasesList::Load. Re-read info error");
        return;
    }
    if (again.size == 0) {
        return;
    }
    data.assign(again.size, 0);
    if (ReadFromFileStorage(again.version, kCallerAliasesName, data.data(), again.size,
                            kCallerAliasesKind) == 0) {
        Log("[E] CallersAliasesList::Load. Re-read error");
        return;
    }
    LoadFromBinary(data.data(), again.size);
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

int CallersAliasesList::ScanIterations(int record) const {
    if (record >= 0) {
        return record / kSearchWindow + 1;
    }
    int records = index_.Count();
    return records > 0 ? (records + kSearchWindow - 1) / kSearchWindow : 1;
}

bool CallersAliasesList::BeginEdit() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    EndEdit();
    if (!Indexed()) {
        return false;
    }
    cancel_ = false;
    DropItems();
    editing_ = true;
    dropped_.assign(static_cast<size_t>(index_.Count()), false);
    total = index_.Count();
    return true;
}

void CallersAliasesList::EndEdit() {
    editing_ = false;
    std::vector<bool>().swap(dropped_);
    rewritten_ = CallerAliasIndex::kNone;
    std::vector<uint8_t>().swap(rewrite_);
}

std::vector<uint8_t> CallersAliasesList::EditedBody() const {
    const std::vector<uint8_t>& body = stored_.Body();
    std::vector<uint8_t> edited;
    edited.reserve(body.size() + rewrite_.size());
    for (int i = 0; i < index_.Count(); ++i) {
        if (dropped_[static_cast<size_t>(i)]) {
            continue;
        }
        if (i == rewritten_) {
            edited.insert(edited.end(), rewrite_.begin(), rewrite_.end());
            continue;
        }
        const uint32_t start = index_.Start(i);
        edited.insert(edited.end(), body.begin() + start, body.begin() + start + body[start] + 1);
    }
    return edited;
}

int CallersAliasesList::FirstConflicting(CallerAlias* probe, int except) {
    // The conflict test holds only where the record has the probe's card, its code or its key:
    // the records of those few look-ups are tested, not every record.
    const std::vector<uint8_t>& body = stored_.Body();
    const std::string akc = Text(probe->AccessKey());
    const std::string uc = Text(probe->UnlockCode());
    const std::string k = Text(probe->Key());
    std::vector<int> candidates;
    auto take = [&candidates](const std::vector<int>& records) {
        candidates.insert(candidates.end(), records.begin(), records.end());
    };
    if (!akc.empty()) {
        // A record's card the same as the probe's is the same once both are normalised.
        CallerAlias card("", "", 0, "", akc.c_str(), 0, 0);
        card.NormalizeAccessKey();
        take(index_.ByCard(body, card.AccessKey()));
    }
    if (!uc.empty()) {
        take(index_.ByCode(body, uc));
    }
    if (!k.empty() || (akc.empty() && uc.empty())) {
        take(index_.ByKey(body, k));
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    CallerAlias record;
    for (int candidate : candidates) {
        if (candidate == except ||
            (!dropped_.empty() && dropped_[static_cast<size_t>(candidate)])) {
            continue;
        }
        if (index_.Read(body, candidate, &record) && record.Equals(probe)) {
            return candidate;
        }
    }
    return CallerAliasIndex::kNone;
}

bool CallersAliasesList::ConflictsWithBody(CallerAlias* alias) {
    // The new record as receiver of the conflict test: a record of the file meets it only by its
    // card, its code or its key (a record without all three is never valid).
    const std::vector<uint8_t>& body = stored_.Body();
    const std::string akc = Text(alias->AccessKey());
    const std::string uc = Text(alias->UnlockCode());
    const std::string k = Text(alias->Key());
    CallerAlias record;
    auto meets = [&](const std::vector<int>& records) {
        for (int candidate : records) {
            if (!dropped_.empty() && dropped_[static_cast<size_t>(candidate)]) {
                continue;
            }
            if (index_.Read(body, candidate, &record) && alias->Equals(&record)) {
                return true;
            }
        }
        return false;
    };
    if (!akc.empty()) {
        CallerAlias card("", "", 0, "", akc.c_str(), 0, 0);
        card.NormalizeAccessKey();
        if (meets(index_.ByCard(body, card.AccessKey()))) {
            return true;
        }
    }
    return (!uc.empty() && meets(index_.ByCode(body, uc))) ||
           (!k.empty() && meets(index_.ByKey(body, k)));
}

bool CallersAliasesList::FileExists() {
    FileStorageInfo info{};
    GetFileStorageInfo(kCallerAliasesName, &info, kCallerAliasesKind);
    return info.present != 0;
}

CallerAlias* CallersAliasesList::Find(CallerAlias* probe) {
    auto it = JsonArray::Find(probe);
    return it != items.end() ? static_cast<CallerAlias*>(*it) : nullptr;
}

bool CallersAliasesList::Holds(CallerAlias* probe) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (probe == nullptr) {
        return false;
    }
    if (editing_ || !Indexed()) {
        LoadWindow(0, kLimit);
        return Find(probe) != nullptr;
    }
    return FirstConflicting(probe, CallerAliasIndex::kNone) != CallerAliasIndex::kNone;
}

bool CallersAliasesList::Remove(JsonObject* probe) {
    auto* alias = dynamic_cast<CallerAlias*>(probe);
    if (alias == nullptr) {
        return false;
    }
    alias->NormalizeAccessKey();
    if (editing_) {
        const int record = FirstConflicting(alias, CallerAliasIndex::kNone);
        if (record == CallerAliasIndex::kNone) {
            return false;
        }
        dropped_[static_cast<size_t>(record)] = true;
        --total;
        return true;
    }
    auto it = JsonArray::Find(alias);
    if (it == items.end()) {
        return false;
    }
    if (*it != probe && ownsItems) {
        delete *it;
    }
    items.erase(it);
    return true;
}

void CallersAliasesList::RemoveByKey(const char* key, int* count) {
    const char* wanted = Text(key);
    if (editing_) {
        for (int record : index_.ByKey(stored_.Body(), wanted)) {
            if (dropped_[static_cast<size_t>(record)]) {
                continue;
            }
            dropped_[static_cast<size_t>(record)] = true;
            --total;
            if (count != nullptr) {
                ++*count;
            }
        }
        return;
    }
    auto kept = items.begin();
    for (JsonObject* item : items) {
        if (strcmp(static_cast<CallerAlias*>(item)->Key(), wanted) == 0) {
            if (ownsItems) {
                delete item;
            }
            --total;
            if (count != nullptr) {
                ++*count;
            }
        } else {
            *kept++ = item;
        }
    }
    items.erase(kept, items.end());
}

void CallersAliasesList::Clear() {
    EndEdit();
    DropItems();
    total = 0;
}

int CallersAliasesList::GetDataSize() {
    int size = 0;
    for (JsonObject* item : items) {
        size += item->GetSize();
    }
    return size;
}

bool CallersAliasesList::AddRange(JsonArray* added, CallersAliasesSettingsList* settings,
                                  const MainSettingsRecord* mainSettings, int interface,
                                  const char* user, bool journalAdded) {
    if (added == nullptr) {
        return false;
    }
    std::vector<JsonObject*> incoming;
    incoming.swap(added->items);
    ConflictIndex conflicts(items.size() + incoming.size());
    for (JsonObject* item : items) {
        conflicts.Insert(*static_cast<CallerAlias*>(item));
    }
    size_t firstNew = items.size();
    TakeNewRecords(incoming, items.size(), conflicts, nullptr, &items, interface, user,
                   journalAdded);
    total += static_cast<int>(items.size() - firstNew);
    if (settings != nullptr) {
        for (size_t i = firstNew; i < items.size(); ++i) {
            settings->EnsureSettings(static_cast<CallerAlias*>(items[i]), mainSettings);
        }
    }
    return true;
}

void CallersAliasesList::LogAddedRecords(size_t first, int interface, const char* user) {
    for (size_t i = first; i < items.size() && i - first < static_cast<size_t>(kJournalLimit);
         ++i) {
        LogAliasAdded(static_cast<CallerAlias*>(items[i]), interface, user);
    }
}

CallersAliasesList::AppendResult CallersAliasesList::AppendRange(
    JsonArray* added, CallersAliasesSettingsList* settings, const MainSettingsRecord* mainSettings,
    int interface, const char* user, bool* grew, const std::function<bool()>& beforeWrite) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (added == nullptr || (!editing_ && !Indexed())) {
        return AppendResult::kNotIndexed;
    }
    // The file's records (but those an open change drops) are met through the look-ups of its
    // checked body, never decoded all at once; the conflict index holds the batch's records alone.
    size_t held = static_cast<size_t>(index_.Count());
    for (bool dropped : dropped_) {
        held -= dropped ? 1 : 0;
    }
    ConflictIndex conflicts(added->items.size());
    auto heldConflicts = [this](CallerAlias* alias) { return ConflictsWithBody(alias); };
    cancel_ = false;
    DropItems();
    std::vector<JsonObject*> incoming;
    incoming.swap(added->items);
    std::vector<JsonObject*> kept;
    TakeNewRecords(incoming, held, conflicts, heldConflicts, &kept, interface, user, false);
    // The body is replaced below; its look-ups are made again on the next look-up.
    index_.DropLookups();
    total = static_cast<int>(held + kept.size());
    *grew = !kept.empty();
    if (settings != nullptr) {
        for (JsonObject* item : kept) {
            settings->EnsureSettings(static_cast<CallerAlias*>(item), mainSettings);
        }
    }
    Log("[I] CallersAliasesList::Store (%d)", total);
    // The file's bytes as they are (as an open change leaves them), the new records after them.
    std::vector<uint8_t> stored;
    if (editing_) {
        stored = EditedBody();
        EndEdit();
    } else {
        stored = stored_.Body();
    }
    stored.reserve(stored.size() + kept.size() * kCallerAliasItemBytes);
    uint8_t item[kCallerAliasItemBytes];
    for (JsonObject* alias : kept) {
        int written = static_cast<CallerAlias*>(alias)->ToBinary(item);
        if (written > 0) {
            stored.insert(stored.end(), item, item + written);
        }
    }
    std::unique_ptr<CallersAliasesList> journal(new CallersAliasesList(true));
    journal->items.swap(kept);
    bool written = !beforeWrite || beforeWrite();
    if (written &&
        StoreToFileStorage(kCallerAliasVersion, kCallerAliasesName, stored.data(),
                           static_cast<uint32_t>(stored.size()), kCallerAliasesKind) == 0) {
        Log("[E] CallersAliasesList::Store. write error");
        written = false;
    }
    if (!written) {
        // Nothing was added: the file and the body kept for it stay as they were.
        total = static_cast<int>(held);
        *grew = false;
        return AppendResult::kNotStored;
    }
    journal->LogAddedRecords(0, interface, user);
    RememberBody(kCallerAliasVersion, stored.data(), static_cast<uint32_t>(stored.size()));
    return AppendResult::kStored;
}

bool CallersAliasesList::Update(CallerAlias* oldAlias, CallerAlias* newAlias) {
    if (oldAlias == nullptr || newAlias == nullptr) {
        return false;
    }
    // The old item is matched as a delete matches it: its key in the stored letter case.
    oldAlias->NormalizeAccessKey();
    int record = CallerAliasIndex::kNone;
    CallerAlias* found = nullptr;
    if (editing_) {
        record = FirstConflicting(oldAlias, CallerAliasIndex::kNone);
    } else {
        found = Find(oldAlias);
    }
    if (found == nullptr && record == CallerAliasIndex::kNone) {
        Log("[I] UpdateAlias. alias not found '%s'", oldAlias->Key());
        return false;
    }
    newAlias->NormalizeAccessKey();
    char text[128];
    if (!newAlias->IsValid() || !Storable(*newAlias)) {
        newAlias->ToJsonString(text, sizeof text);
        Log("[E] CallersAliasesList::Update. not valid %s", text);
        return false;
    }
    bool exists = editing_ && FirstConflicting(newAlias, record) != CallerAliasIndex::kNone;
    for (JsonObject* item : items) {
        exists = exists || (item != found && item->Equals(newAlias));
    }
    if (exists) {
        newAlias->ToJsonString(text, sizeof text);
        Log("[E] CallersAliasesList::Update. already exists %s", text);
        return false;
    }
    if (editing_) {
        // One record of an open change is rewritten: the look-ups know it by its old texts.
        rewrite_.resize(kCallerAliasItemBytes);
        rewrite_.resize(static_cast<size_t>(newAlias->ToBinary(rewrite_.data())));
        rewritten_ = record;
        return true;
    }
    found->CloneFrom(newAlias);
    return true;
}

CallerAlias* CallersAliasesList::ScanHeld(const std::function<bool(CallerAlias*)>& matches) {
    for (JsonObject* item : items) {
        if (IsCancelled()) {
            return nullptr;
        }
        auto* alias = static_cast<CallerAlias*>(item);
        if (matches(alias)) {
            return alias;
        }
    }
    return nullptr;
}

CallerAlias* CallersAliasesList::SearchFile(const std::function<bool(CallerAlias*)>& matches,
                                            int* iterations) {
    CallerAlias* found = ScanHeld(matches);
    int offset = 0;
    bool endReached = false;
    while (found == nullptr && !IsCancelled() && !endReached) {
        window->offset->value = offset;
        window->count->value = kSearchWindow;
        Load();
        endReached = total > 0 && offset + kSearchWindow >= total;
        bool began = offset < total;
        offset += kSearchWindow;
        ++*iterations;
        if (IsCancelled() || !began) {
            break;
        }
        found = ScanHeld(matches);
    }
    return found;
}

bool CallersAliasesList::FindAlias(CallerAlias* out, const char* number, bool* partial) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (number == nullptr || number[0] == '\0') {
        return false;
    }
    BeginSearch();
    auto started = std::chrono::steady_clock::now();
    int iterations = 0;
    bool partialSet = false;
    auto matches = [&](CallerAlias* alias) {
        bool partialHit = false;
        bool reached = NumberReaches(*alias, number, &partialHit);
        if (partialHit && partial != nullptr && !partialSet) {
            *partial = true;
            partialSet = true;
        }
        return reached;
    };
    CallerAlias record;
    CallerAlias* found = nullptr;
    if (Indexed()) {
        // A key without a '.' is reached only by the very same number; the keys with one are few.
        const std::vector<uint8_t>& body = stored_.Body();
        int match = index_.FirstValuedKey(body, number);
        for (int dotted : index_.DottedValued()) {
            if (match != CallerAliasIndex::kNone && dotted >= match) {
                break;
            }
            if (index_.Read(body, dotted, &record) && matches(&record)) {
                match = dotted;
                break;
            }
        }
        if (match != CallerAliasIndex::kNone && index_.Read(body, match, &record)) {
            found = &record;
        }
        iterations = ScanIterations(found != nullptr ? match : CallerAliasIndex::kNone);
        total = index_.Count();
    } else {
        found = SearchFile(matches, &iterations);
    }
    if (found != nullptr && out != nullptr) {
        out->CloneFrom(found);
    }
    Log("[I] FindAlias ('%s')->%p, cancel:%d, elps=%d mS, iter:%d", number,
        static_cast<void*>(found), IsCancelled() ? 1 : 0, ElapsedMs(started), iterations);
    return found != nullptr;
}

bool CallersAliasesList::FindUnlockCode(CallerAlias* out, const char* code, bool quiet) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (code == nullptr || code[0] == '\0') {
        return false;
    }
    BeginSearch();
    auto started = std::chrono::steady_clock::now();
    int iterations = 0;
    CallerAlias record;
    CallerAlias* found = nullptr;
    if (Indexed()) {
        int match = FirstOf(index_.ByCode(stored_.Body(), code));
        if (match != CallerAliasIndex::kNone && index_.Read(stored_.Body(), match, &record)) {
            found = &record;
        }
        iterations = ScanIterations(found != nullptr ? match : CallerAliasIndex::kNone);
        total = index_.Count();
    } else {
        found =
            SearchFile([&](CallerAlias* alias) { return strcmp(alias->UnlockCode(), code) == 0; },
                       &iterations);
    }
    if (found != nullptr && out != nullptr) {
        out->CloneFrom(found);
    }
    if (!quiet) {
        Log("[I] FindUnlockCode ('%s')->%p, cancel:%d, elps=%d mS, iter:%d", code,
            static_cast<void*>(found), IsCancelled() ? 1 : 0, ElapsedMs(started), iterations);
    }
    return found != nullptr;
}

bool CallersAliasesList::FindAccessKey(CallerAlias* out, const char* card, bool quiet,
                                       bool inverse) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (card == nullptr || card[0] == '\0') {
        return false;
    }
    BeginSearch();
    auto started = std::chrono::steady_clock::now();
    int iterations = 0;
    std::string text(card, strnlen(card, 32));
    CallerAlias probe("", "", 0, "", text.c_str(), 0, 0);
    CallerAlias reversed("", "", 0, "", PairsReversed(text).c_str(), 0, 0);
    probe.NormalizeAccessKey();
    reversed.NormalizeAccessKey();
    CallerAlias record;
    CallerAlias* found = nullptr;
    if (Indexed()) {
        const std::vector<uint8_t>& body = stored_.Body();
        int match = FirstOf(index_.ByCard(body, probe.AccessKey()));
        int inverseMatch =
            inverse ? FirstOf(index_.ByCard(body, reversed.AccessKey())) : CallerAliasIndex::kNone;
        // The first record in file order wins; one holding the card as read is not an inverse.
        if (inverseMatch != CallerAliasIndex::kNone &&
            (match == CallerAliasIndex::kNone || inverseMatch < match)) {
            match = inverseMatch;
            Log("[I] Found inverse card code");
        }
        if (match != CallerAliasIndex::kNone && index_.Read(body, match, &record)) {
            // Compared, and handed on, in its normalised form.
            record.NormalizeAccessKey();
            found = &record;
        }
        iterations = ScanIterations(found != nullptr ? match : CallerAliasIndex::kNone);
        total = index_.Count();
    } else {
        found = SearchFile(
            [&](CallerAlias* alias) {
                alias->NormalizeAccessKey();
                if (strcmp(alias->AccessKey(), probe.AccessKey()) == 0) {
                    return true;
                }
                if (inverse && strcmp(alias->AccessKey(), reversed.AccessKey()) == 0) {
                    Log("[I] Found inverse card code");
                    return true;
                }
                return false;
            },
            &iterations);
    }
    if (found != nullptr && out != nullptr) {
        out->CloneFrom(found);
    }
    if (!quiet) {
        Log("[I] FindAccessKey ('%s'->'%s'), cancel:%d, elps=%d mS, iter:%d", text.c_str(),
            found != nullptr ? found->AccessKey() : "", IsCancelled() ? 1 : 0, ElapsedMs(started),
            iterations);
    }
    return found != nullptr;
}

CallersAliasesList* CallersAliasesList::CreateFilteredList(FilterBy by, const char* text) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    auto* result = new CallersAliasesList(true);
    BeginSearch();
    auto started = std::chrono::steady_clock::now();
    int iterations = 0;
    std::string wanted = Text(text);
    if (by == FilterBy::AccessKey) {
        CallerAlias probe("", "", 0, "", wanted.c_str(), 0, 0);
        probe.NormalizeAccessKey();
        wanted = probe.AccessKey();
    }
    bool indexed = Indexed();
    if (indexed) {
        const std::vector<uint8_t>& body = stored_.Body();
        std::vector<int> records = by == FilterBy::Alias        ? index_.ByKey(body, wanted)
                                   : by == FilterBy::UnlockCode ? index_.ByCode(body, wanted)
                                                                : index_.ByCard(body, wanted);
        for (int record : records) {
            auto* copy = new CallerAlias();
            if (!index_.Read(body, record, copy)) {
                delete copy;
                continue;
            }
            if (by == FilterBy::AccessKey) {
                copy->NormalizeAccessKey();
            }
            result->items.push_back(copy);
        }
        iterations = ScanIterations(CallerAliasIndex::kNone);
        total = index_.Count();
    }
    for (int offset = 0; !indexed; offset += kSearchWindow) {
        window->offset->value = offset;
        window->count->value = kSearchWindow;
        Load();
        ++iterations;
        if (IsCancelled()) {
            break;
        }
        for (JsonObject* item : items) {
            if (IsCancelled()) {
                break;
            }
            auto* alias = static_cast<CallerAlias*>(item);
            const char* field = alias->Key();
            if (by == FilterBy::UnlockCode) {
                field = alias->UnlockCode();
            } else if (by == FilterBy::AccessKey) {
                alias->NormalizeAccessKey();
                field = alias->AccessKey();
            }
            if (wanted == field) {
                auto* copy = new CallerAlias();
                copy->CloneFrom(alias);
                result->items.push_back(copy);
            }
        }
        if (IsCancelled() || offset + kSearchWindow >= total) {
            break;
        }
    }
    result->total = total;
    static const char* const kNames[] = {"Alias", "UnlockCode", "AccessKey"};
    Log("[I] CreateFilteredListBy%s ('%s')->%p, cancel:%d, elps=%d mS, iter:%d",
        kNames[static_cast<int>(by)], Text(text), static_cast<void*>(result), IsCancelled() ? 1 : 0,
        ElapsedMs(started), iterations);
    return result;
}

CallersAliasesList* CallersAliasesList::CreateFilteredListByAlias(const char* text) {
    return CreateFilteredList(FilterBy::Alias, text);
}

CallersAliasesList* CallersAliasesList::CreateFilteredListByUnlockCode(const char* text) {
    return CreateFilteredList(FilterBy::UnlockCode, text);
}

CallersAliasesList* CallersAliasesList::CreateFilteredListByAccessKey(const char* text) {
    return CreateFilteredList(FilterBy::AccessKey, text);
}

void CallersAliasesList::ClearForReplace(const std::function<bool(CallerAlias*)>& drop) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (editing_) {
        // Each record read on its own, into the one record.
        CallerAlias record;
        for (int i = 0; i < index_.Count(); ++i) {
            auto at = static_cast<size_t>(i);
            if (!dropped_[at] && index_.Read(stored_.Body(), i, &record) && drop(&record)) {
                dropped_[at] = true;
                --total;
            }
        }
        return;
    }
    LoadWindow(0, kLimit);
    auto kept = items.begin();
    for (JsonObject* item : items) {
        if (drop(static_cast<CallerAlias*>(item))) {
            if (ownsItems) {
                delete item;
            }
            --total;
        } else {
            *kept++ = item;
        }
    }
    items.erase(kept, items.end());
}

void CallersAliasesList::ClearForAliasesReplace() {
    ClearForReplace([](CallerAlias* a) { return a->Key()[0] != '\0'; });
}

void CallersAliasesList::ClearForKeysReplace() {
    ClearForReplace(
        [](CallerAlias* a) { return a->Key()[0] == '\0' && a->UnlockCode()[0] == '\0'; });
}

void CallersAliasesList::ClearForCodesReplace() {
    ClearForReplace(
        [](CallerAlias* a) { return a->Key()[0] == '\0' && a->AccessKey()[0] == '\0'; });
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

const char* CallersAliasesList::OriginName(int interface) {
    switch (interface) {
        case 1:
            return "Web";
        case 2:
            return "Api";
        case 5:
            return "Peripheral board";
        case 6:
            return "Iot";
        case 7:
            return "Onvif";
        case 9:
            return "Api backup";
        case 10:
            return "Web backup";
        case 13:
            return "Admin menu board";
        case 14:
            return "Auto key collection";
        default:
            return "??";
    }
}

void CallersAliasesList::LogAliasAdded(CallerAlias* alias, int interface, const char* user) {
    const char* from = OriginName(interface);
    const char* k = alias->Key();
    user = Text(user);
    if (alias->AccessKey()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] RFID added, value: %s alias: %s. Username:%s, From:%s", alias->AccessKey(), k,
                user, from);
        } else {
            Log("[N] RFID added, value: %s. Username:%s, From:%s", alias->AccessKey(), user, from);
        }
    }
    if (alias->UnlockCode()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] Code added, value: %s, alias: %s. Username:%s, From:%s", alias->UnlockCode(),
                k, user, from);
        } else {
            Log("[N] Code added, value: %s. Username:%s, From:%s", alias->UnlockCode(), user, from);
        }
    }
}

void CallersAliasesList::LogAliasNotAdded(CallerAlias* alias, int interface, const char* user,
                                          const char* reason) {
    const char* from = OriginName(interface);
    const char* k = alias->Key();
    user = Text(user);
    if (alias->AccessKey()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] RFID not added (%s), value: %s, alias: %s. Username:%s, From:%s", reason,
                alias->AccessKey(), k, user, from);
        } else {
            Log("[N] RFID not added (%s), value: %s. Username:%s, From:%s", reason,
                alias->AccessKey(), user, from);
        }
    }
    if (alias->UnlockCode()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] Code not added (%s), value: %s, alias: %s. Username:%s, From:%s", reason,
                alias->UnlockCode(), k, user, from);
        } else {
            Log("[N] Code not added (%s), value: %s. Username:%s, From:%s", reason,
                alias->UnlockCode(), user, from);
        }
    }
}

void CallersAliasesList::LogAliasDeleted(CallerAlias* alias, int interface, const char* user,
                                         bool all) {
    const char* from = OriginName(interface);
    user = Text(user);
    if (alias == nullptr) {
        if (all) {
            Log("[N] RFIDs deleted all. Username:%s, From:%s", user, from);
            Log("[N] Codes deleted all. Username:%s, From:%s", user, from);
        }
        return;
    }
    const char* k = alias->Key();
    if (alias->AccessKey()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] RFID deleted, value: %s alias: %s. Username:%s, From:%s", alias->AccessKey(),
                k, user, from);
        } else {
            Log("[N] RFID deleted, value: %s. Username:%s, From:%s", alias->AccessKey(), user,
                from);
        }
    }
    if (alias->UnlockCode()[0] != '\0') {
        if (k[0] != '\0') {
            Log("[N] Code deleted, value: %s, alias: %s. Username:%s, From:%s", alias->UnlockCode(),
                k, user, from);
        } else {
            Log("[N] Code deleted, value: %s. Username:%s, From:%s", alias->UnlockCode(), user,
                from);
        }
    }
}

void CallersAliasesList::LogAliasUpdated(CallerAlias* newAlias, CallerAlias* oldAlias,
                                         int interface, const char* user) {
    const char* from = OriginName(interface);
    user = Text(user);
    const char* newK = newAlias->Key();
    const char* oldK = oldAlias->Key()[0] != '\0' ? oldAlias->Key() : "null";
    bool keysDiffer = strcmp(newAlias->Key(), oldAlias->Key()) != 0;
    const char* newAkc = newAlias->AccessKey();
    if (newAkc[0] != '\0' && (keysDiffer || strcmp(newAkc, oldAlias->AccessKey()) != 0)) {
        if (newK[0] != '\0') {
            Log("[N] RFID updated, old value: %s, new value: %s, old alias: %s new alias: %s. "
                "Username:%s, From:%s",
                oldAlias->AccessKey(), newAkc, oldK, newK, user, from);
        } else {
            Log("[N] RFID updated, old value: %s, new value: %s. Username:%s, From:%s",
                oldAlias->AccessKey(), newAkc, user, from);
        }
    }
    const char* newUc = newAlias->UnlockCode();
    if (newUc[0] != '\0' && (keysDiffer || strcmp(newUc, oldAlias->UnlockCode()) != 0)) {
        if (newK[0] != '\0') {
            Log("[N] Code updated, old value: %s, new value: %s, old alias: %s new alias: %s. "
                "Username:%s, From:%s",
                oldAlias->UnlockCode(), newUc, oldK, newK, user, from);
        } else {
            Log("[N] Code updated, old value: %s, new value: %s. Username:%s, From:%s",
                oldAlias->UnlockCode(), newUc, user, from);
        }
    }
}
