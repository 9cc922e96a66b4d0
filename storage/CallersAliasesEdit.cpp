// A change of single records made on the checked body of the file, and the conflict tests made
// through its look-ups.
#include "storage/CallersAliasesList.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "storage/CallerAliasChecks.h"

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

std::vector<int> CallersAliasesList::ConflictCandidates(const CallerAlias& alias) const {
    // The conflict test holds either way round only where the record has the alias's card, its
    // code, or its key where both have a value or neither has a card nor a code (a card or a code
    // the same is found by its own look-up): the records of those few look-ups are tested, not
    // every record, nor every record of an apartment's key, which its records share by thousands.
    const std::vector<uint8_t>& body = stored_.Body();
    const std::string akc = TextOrEmpty(alias.AccessKey());
    const std::string uc = TextOrEmpty(alias.UnlockCode());
    const std::string k = TextOrEmpty(alias.Key());
    std::vector<int> candidates;
    auto take = [&candidates](const std::vector<int>& records) {
        candidates.insert(candidates.end(), records.begin(), records.end());
    };
    if (!akc.empty()) {
        // A record's card the same as the alias's is the same once both are normalised.
        CallerAlias card("", "", 0, "", akc.c_str(), 0, 0);
        card.NormalizeAccessKey();
        take(index_.ByCard(body, card.AccessKey()));
    }
    if (!uc.empty()) {
        take(index_.ByCode(body, uc));
    }
    if (akc.empty() && uc.empty()) {
        take(index_.ByKey(body, k));
    } else if (TextOrEmpty(alias.Value())[0] != '\0' && !k.empty()) {
        take(index_.ByValuedKey(body, k));
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

int CallersAliasesList::FirstConflicting(CallerAlias* probe, int except) {
    const std::vector<uint8_t>& body = stored_.Body();
    CallerAlias record;
    for (int candidate : ConflictCandidates(*probe)) {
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
    // The new record as receiver of the conflict test (a record without key, card and code is
    // never valid, so never asks).
    const std::vector<uint8_t>& body = stored_.Body();
    CallerAlias record;
    for (int candidate : ConflictCandidates(*alias)) {
        if (!dropped_.empty() && dropped_[static_cast<size_t>(candidate)]) {
            continue;
        }
        if (index_.Read(body, candidate, &record) && alias->Equals(&record)) {
            return true;
        }
    }
    return false;
}
