// The searches of the directory: by dialled number, unlock code and card, and the filtered copies,
// through the look-ups of the checked body or window by window through the file.
#include "storage/CallersAliasesList.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "log/Log.h"
#include "storage/CallerAliasChecks.h"

namespace {

// Whole milliseconds, the rest cut off. The steady clock keeps the figure right when the device's
// time is set during a search.
int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - since)
                                .count());
}

// Callers take the front as the earliest record in the file, so this holds only for look-up
// results in file order.
int FirstOf(const std::vector<int>& records) {
    return records.empty() ? CallerAliasIndex::kNone : records.front();
}

}  // namespace

// Computed, not counted. With windows of 12500, record 12499 gives 1 and record 12500 gives 2. For
// kNone it is a full pass: 30000 records give (30000 + 12499) / 12500 = 3. An empty directory
// gives 1, since the scan loads one window before it learns there is nothing in it.
int CallersAliasesList::ScanIterations(int record) const {
    if (record >= 0) {
        return record / kSearchWindow + 1;
    }
    int records = index_.Count();
    return records > 0 ? (records + kSearchWindow - 1) / kSearchWindow : 1;
}

// Null means either no match or a cancel; callers tell them apart with IsCancelled. The result
// points into the held records, so it must be copied before the next load drops them.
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

// iterations counts loaded windows and stays 0 when the held records already answer. The searched
// window replaces the caller's: offset, count and held records stay as the last load left them.
CallerAlias* CallersAliasesList::SearchFile(const std::function<bool(CallerAlias*)>& matches,
                                            int* iterations) {
    CallerAlias* found = ScanHeld(matches);
    int offset = 0;
    bool endReached = false;
    while (found == nullptr && !IsCancelled() && !endReached) {
        window->offset->value = offset;
        window->count->value = kSearchWindow;
        Load();
        // With 30000 records the windows start at 0, 12500 and 25000; at the third, 37500 >= 30000
        // marks the end, and it is still scanned below before the loop stops. An empty directory
        // never sets this and leaves through began instead.
        endReached = total > 0 && offset + kSearchWindow >= total;
        bool began = offset < total;
        offset += kSearchWindow;
        ++*iterations;
        // Load has just cleared the cancel flag, but a cancel made meanwhile still shows, because
        // the request count no longer equals the epoch taken by BeginSearch.
        if (IsCancelled() || !began) {
            break;
        }
        found = ScanHeld(matches);
    }
    return found;
}

// partial is only ever set to true, so the caller must clear it first. A null or empty number
// returns before anything is searched, logged or written.
bool CallersAliasesList::FindAlias(CallerAlias* out, const char* number, bool* partial) {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (number == nullptr || number[0] == '\0') {
        return false;
    }
    // Cancels made before this point are forgotten; later ones count against this search. Cancel
    // does not take the lock, so another thread can stop a search that holds it.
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
    // The indexed route decodes into this local and leaves the window and held records alone; the
    // scan returns a held record instead. Either way the result is copied to out before the lock
    // is released.
    CallerAlias record;
    CallerAlias* found = nullptr;
    if (Indexed()) {
        // A key without a '.' is reached only by the very same number; the keys with one are few.
        const std::vector<uint8_t>& body = stored_.Body();
        int match = index_.FirstValuedKey(body, number);
        // The early stop relies on ascending order. With an exact match at 40 and dotted keys at 7
        // and 90, record 7 is tested and wins if it matches; 90 ends the loop and 40 stands.
        for (int dotted : index_.DottedValued()) {
            if (match != CallerAliasIndex::kNone && dotted >= match) {
                break;
            }
            if (index_.Read(body, dotted, &record) && matches(&record)) {
                match = dotted;
                break;
            }
        }
        // Read again even after a dotted hit: when the exact match stands, the loop may have left
        // a dotted record that did not match in record.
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
    // In the scan an empty code would compare equal to the first record whose code is empty, so it
    // is refused here.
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
    // At most 32 characters are read; a longer card is compared by its first 32.
    std::string text(card, strnlen(card, 32));
    CallerAlias probe("", "", 0, "", text.c_str(), 0, 0);
    // The reversal works on the card as read, before normalising. Both forms then pass through the
    // same normalisation as the records, so plain string comparison is enough.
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
                // Changes the held record itself, so the record copied to out carries the
                // normalised card, as on the indexed route.
                alias->NormalizeAccessKey();
                if (strcmp(alias->AccessKey(), probe.AccessKey()) == 0) {
                    return true;
                }
                // Tested second, so a record that equals both forms is not logged as inverse.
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
    // Unlike the Find searches, null or empty text is not refused; in the scan, empty text selects
    // the records whose field is empty.
    std::string wanted = TextOrEmpty(text);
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
            // A record that cannot be read is left out and the others are still returned.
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
    // Runs only without the index; the condition never changes, so the breaks end it. It starts
    // from the file, not the held records, which would otherwise be copied twice. A cancel ends it
    // with the copies made so far.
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
                // Copied because the next Load drops the held records.
                auto* copy = new CallerAlias();
                copy->CloneFrom(alias);
                result->items.push_back(copy);
            }
        }
        if (IsCancelled() || offset + kSearchWindow >= total) {
            break;
        }
    }
    // The directory's record count, not the number of copies: 3 matches among 30000 records give 3
    // items and a total of 30000.
    result->total = total;
    const char* name = by == FilterBy::Alias       ? "Alias"
                       : by == FilterBy::AccessKey ? "AccessKey"
                                                   : "UnlockCode";
    Log("[I] CreateFilteredListBy%s ('%s')->%p, cancel:%d, elps=%d mS, iter:%d", name,
        TextOrEmpty(text), static_cast<void*>(result), IsCancelled() ? 1 : 0, ElapsedMs(started),
        iterations);
    return result;
}

CallersAliasesList* CallersAliasesList::CreateFilteredListByAlias(const char* text) {
    return CreateFilteredList(FilterBy::Alias, text);
}

CallersAliasesList* CallersAliasesList::CreateFilteredListByUnlockCode(const char* text) {
    return CreateFilteredList(FilterBy::UnlockCode, text);
}

// Only the normalised card is matched; the reversed form is not tried, as FindAccessKey can.
CallersAliasesList* CallersAliasesList::CreateFilteredListByAccessKey(const char* text) {
    return CreateFilteredList(FilterBy::AccessKey, text);
}
