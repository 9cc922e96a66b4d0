// Records added to the directory: checked, normalised and de-duplicated, to the held records or
// appended to the file's body.
#include "storage/CallersAliasesList.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "log/Log.h"
#include "platform/ostrel/FileStorageRecords.h"
#include "storage/CallerAliasChecks.h"
#include "storage/CallerAliasConflictIndex.h"
#include "storage/CallerAliasJournal.h"
#include "storage/CallerAliasLayouts.h"
#include "storage/CallerAliasSettingsList.h"

namespace {

// Drops what does not fit the directory's limit beside held records, then takes each record that
// is valid, storable and conflicts with no kept one: kept in order into kept, the others deleted,
// each with its journal line (the first kJournalLimit of them; the lines of kept records only
// when journalAdded, else once they are stored).
// heldConflicts (when given) answers for held records that are not in conflicts.
void TakeNewRecords(std::vector<JsonObject*>& incoming, size_t held,
                    CallerAliasConflictIndex& conflicts,
                    const std::function<bool(CallerAlias*)>& heldConflicts,
                    std::vector<JsonObject*>* kept, int interface, const char* user,
                    bool journalAdded, CallersAliasesList::AddTally& tally) {
    tally = CallersAliasesList::AddTally();
    constexpr auto kLimit = static_cast<size_t>(CallersAliasesList::kLimit);
    constexpr int kJournalLimit = CallersAliasesList::kJournalLimit;
    if (held + incoming.size() > kLimit) {
        size_t room = kLimit - std::min(held, kLimit);
        int removed = 0;
        while (incoming.size() > room) {
            auto* alias = static_cast<CallerAlias*>(incoming.back());
            incoming.pop_back();
            if (removed < kJournalLimit) {
                CallerAliasJournal::NotAdded(alias, interface, user, "limit exceeded");
            }
            delete alias;
            ++removed;
        }
        Log("[W] CallersAliasesList::AddRange. Limit exceeded: %d", removed);
        tally.overLimit = removed;
    }
    int nonUnique = 0;
    size_t firstNew = kept->size();
    for (JsonObject* item : incoming) {
        auto* alias = static_cast<CallerAlias*>(item);
        int i = static_cast<int>(kept->size() - firstNew);
        bool journal = i < kJournalLimit;
        alias->Trim();
        alias->NormalizeAccessKey();
        if (!alias->IsValid() || !AliasStorable(*alias)) {
            if (journal) {
                CallerAliasJournal::NotAdded(alias, interface, user, "invalid data");
            }
            delete alias;
            ++tally.invalid;
            continue;
        }
        if (conflicts.Conflicts(*alias) || (heldConflicts && heldConflicts(alias))) {
            if (journal) {
                CallerAliasJournal::NotAdded(alias, interface, user, "dublicate found");
            }
            delete alias;
            ++nonUnique;
            continue;
        }
        conflicts.Insert(*alias);
        kept->push_back(alias);
        if (journal && journalAdded) {
            CallerAliasJournal::Added(alias, interface, user);
        }
    }
    incoming.clear();
    tally.nonUnique = nonUnique;
    tally.added = static_cast<int>(kept->size() - firstNew);
    if (nonUnique > 0) {
        Log("[W] CallersAliasesList::AddRange. Remove non-unique recs: %d", nonUnique);
    }
}

}  // namespace

bool CallersAliasesList::AddRange(JsonArray* added, CallersAliasesSettingsList* settings,
                                  const MainSettingsRecord* mainSettings, int interface,
                                  const char* user, bool journalAdded) {
    if (added == nullptr) {
        return false;
    }
    std::vector<JsonObject*> incoming;
    incoming.swap(added->items);
    CallerAliasConflictIndex conflicts(items.size() + incoming.size());
    for (JsonObject* item : items) {
        conflicts.Insert(*static_cast<CallerAlias*>(item));
    }
    size_t firstNew = items.size();
    TakeNewRecords(incoming, items.size(), conflicts, nullptr, &items, interface, user,
                   journalAdded, lastAdd_);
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
        CallerAliasJournal::Added(static_cast<CallerAlias*>(items[i]), interface, user);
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
    CallerAliasConflictIndex conflicts(added->items.size());
    auto heldConflicts = [this](CallerAlias* alias) { return ConflictsWithBody(alias); };
    cancel_ = false;
    DropItems();
    std::vector<JsonObject*> incoming;
    incoming.swap(added->items);
    std::vector<JsonObject*> kept;
    TakeNewRecords(incoming, held, conflicts, heldConflicts, &kept, interface, user, false,
                   lastAdd_);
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
