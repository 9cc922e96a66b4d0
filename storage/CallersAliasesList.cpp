// The directory's held records: adding, finding, removing and updating them, and the clears a
// replace makes.
#include "storage/CallersAliasesList.h"

#include <cstring>
#include <mutex>

#include "log/Log.h"
#include "storage/CallerAliasChecks.h"
#include "storage/CallerAliasLayouts.h"

// The initial window starts at record 0 and spans kLimit, so a parse keeps whatever the directory
// may hold until the window is changed. The list owns the window and deletes it in the destructor.
CallersAliasesList::CallersAliasesList(bool ownsItems)
    : JsonArray(ownsItems), window(new PagingModel(0, kLimit)), stored_(kCallerAliasesName) {}

CallersAliasesList::~CallersAliasesList() {
    // Both flags go up before the wait, so a parse still running sees cancel_ at its next item and
    // stops. The window is deleted after finders_ has reached 0, because ProcessParsedItem reads
    // it.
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
    // Notifying while findersMutex_ is held keeps the destructor from leaving its wait, and
    // destroying the condition variable, before this call is done with it.
    findersDone_.notify_all();
}

// Asks whether one more record fits: true at kLimit - 1 held records, false at kLimit.
bool CallersAliasesList::ValidateCount() {
    return static_cast<int>(items.size()) < kLimit;
}

bool CallersAliasesList::ProcessParsedItem(void* element, JsonObject* item, FieldRead& read) {
    if (cancel_) {
        delete item;
        return false;
    }
    // total is the position of this item in the sequence. With offset 20 and count 10, the items
    // at 0 to 19 are passed over, 20 to 29 are kept, and from 30 on the held count stops the rest.
    bool inWindow =
        total >= window->offset->value && static_cast<int>(items.size()) < window->count->value;
    ++total;
    if (!inWindow) {
        // Returning true keeps the parse going past the window, so total ends as the count of
        // parsed records, not of held ones.
        delete item;
        return true;
    }
    return JsonArray::ProcessParsedItem(element, item, read);
}

// A refused record stays the caller's. Conflicts are not tested here and total is left alone;
// AddRange does both.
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
        // The record is merely marked: its bytes stay in the checked body, so the look-ups remain
        // usable, and EditedBody leaves it out. FirstConflicting skips marked records, so a second
        // removal finds the next match or none.
        dropped_[static_cast<size_t>(record)] = true;
        --total;
        return true;
    }
    auto it = JsonArray::Find(alias);
    if (it == items.end()) {
        return false;
    }
    // When the probe is the held record itself, it leaves the list undeleted and the caller still
    // has it.
    if (*it != probe && ownsItems) {
        delete *it;
    }
    items.erase(it);
    return true;
}

void CallersAliasesList::RemoveByKey(const char* key, int* count) {
    const char* wanted = TextOrEmpty(key);
    if (editing_) {
        for (int record : index_.ByKey(stored_.Body(), wanted)) {
            // Records already marked are passed over so that total and count change once for each
            // record.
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
    // Compacts in place and keeps the order: removing key A from A, B, A, C moves B and C to the
    // first two slots, then the stale tail is cut off.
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

bool CallersAliasesList::Update(CallerAlias* oldAlias, CallerAlias* newAlias) {
    if (oldAlias == nullptr || newAlias == nullptr) {
        return false;
    }
    // The old item is matched as a delete matches it: its key in the stored letter case.
    oldAlias->NormalizeAccessKey();
    // An open change identifies the old record by its number in the body, otherwise by its held
    // object; the other variable stays empty.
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
    if (!newAlias->IsValid() || !AliasStorable(*newAlias)) {
        newAlias->ToJsonString(text, sizeof text);
        Log("[E] CallersAliasesList::Update. not valid %s", text);
        return false;
    }
    // The old record is left out of the test, since a change that keeps its card or code would
    // otherwise conflict with itself.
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
        // ToBinary needs room for the largest record; the buffer is then cut to the length
        // written, as EditedBody copies it whole.
        rewrite_.resize(static_cast<size_t>(newAlias->ToBinary(rewrite_.data())));
        rewritten_ = record;
        return true;
    }
    found->CloneFrom(newAlias);
    return true;
}

// The drop test must not keep the pointer it is given: an open change reuses one record for every
// read, and otherwise a dropped record may be deleted at once. A record that cannot be read is not
// dropped.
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

// Drops records having neither key nor code. One with a card and a code but no key survives this
// clear and the other two.
void CallersAliasesList::ClearForKeysReplace() {
    ClearForReplace(
        [](CallerAlias* a) { return a->Key()[0] == '\0' && a->UnlockCode()[0] == '\0'; });
}

void CallersAliasesList::ClearForCodesReplace() {
    ClearForReplace(
        [](CallerAlias* a) { return a->Key()[0] == '\0' && a->AccessKey()[0] == '\0'; });
}
