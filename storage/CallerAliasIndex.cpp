/*
 * Finds records in a packed file body without keeping them decoded. Build notes where each record
 * starts, and BuildLookups then decodes every record once and fills lists of text hashes with
 * record numbers, sorted for binary search. The queries read their candidates back from the body,
 * so they must be given the same bytes that the index was built from. After a change of the body
 * both steps have to run again, in that order.
 */
#include "storage/CallerAliasIndex.h"

#include <algorithm>
#include <cstring>

#include "storage/CallerAlias.h"

namespace {

std::string TextOf(const char* text) {
    return text != nullptr ? text : "";
}

// The access key as the searches compare it.
std::string NormalisedCard(CallerAlias& alias) {
    // This rewrites the key inside the alias passed in, so callers use it on a scratch record.
    alias.NormalizeAccessKey();
    return TextOf(alias.AccessKey());
}

}  // namespace

uint64_t CallerAliasIndex::Hash(const std::string& text) {
    uint64_t h = 14695981039346656037ull;
    for (char c : text) {
        h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return h;
}

// Swapping with an empty vector gives the memory back, which clear() would not do.
void CallerAliasIndex::Clear() {
    built_ = false;
    std::vector<uint32_t>().swap(starts_);
    ClearLookups();
}

void CallerAliasIndex::ClearLookups() {
    lookupsBuilt_ = false;
    std::vector<Entry>().swap(keys_);
    std::vector<Entry>().swap(valuedKeys_);
    std::vector<Entry>().swap(codes_);
    std::vector<Entry>().swap(cards_);
    std::vector<int>().swap(dottedValued_);
}

// Walks the length bytes only; the contents are not decoded here. An empty body succeeds with no
// records, while a cut record or more than limit records leaves the index empty.
bool CallerAliasIndex::Build(const std::vector<uint8_t>& body, int limit) {
    Clear();
    const auto size = static_cast<uint32_t>(body.size());
    for (uint32_t pos = 0; pos < size;) {
        // The first byte counts the bytes after itself: a 9 at position 0 puts the next record at
        // 10. Comparing with size - pos keeps a damaged length from leading past the end.
        uint32_t length = uint32_t{body[pos]} + 1;
        if (length > size - pos || static_cast<int>(starts_.size()) >= limit) {
            Clear();
            return false;
        }
        starts_.push_back(pos);
        pos += length;
    }
    built_ = true;
    return true;
}

bool CallerAliasIndex::BuildLookups(const std::vector<uint8_t>& body) {
    ClearLookups();
    // The record starts come from Build, so without it there is nothing to decode.
    if (!built_) {
        return false;
    }
    keys_.reserve(starts_.size());
    codes_.reserve(starts_.size());
    cards_.reserve(starts_.size());
    CallerAlias alias;
    for (size_t i = 0; i < starts_.size(); ++i) {
        if (alias.FromBinary(body.data() + starts_[i]) < 1) {
            // One unreadable record drops the starts as well, so no partly filled index remains to
            // answer queries.
            Clear();
            return false;
        }
        auto record = static_cast<uint32_t>(i);
        std::string key = TextOf(alias.Key());
        keys_.push_back({Hash(key), record});
        if (TextOf(alias.Value())[0] != '\0') {
            valuedKeys_.push_back({Hash(key), record});
            // A '.' in a key can stand for a '*' in a dialled number, which a look-up by equal
            // text would miss, so these records are also listed apart, in file order.
            if (key.find('.') != std::string::npos) {
                dottedValued_.push_back(static_cast<int>(record));
            }
        }
        // Empty codes and cards too: a filter for the empty text answers the records without.
        codes_.push_back({Hash(TextOf(alias.UnlockCode())), record});
        cards_.push_back({Hash(NormalisedCard(alias)), record});
    }
    for (std::vector<Entry>* entries : {&keys_, &valuedKeys_, &codes_, &cards_}) {
        std::sort(entries->begin(), entries->end());
    }
    lookupsBuilt_ = true;
    return true;
}

bool CallerAliasIndex::Read(const std::vector<uint8_t>& body, int record, CallerAlias* out) const {
    if (record < 0 || record >= Count() || out == nullptr) {
        return false;
    }
    return out->FromBinary(body.data() + starts_[static_cast<size_t>(record)]) > 0;
}

const std::vector<CallerAliasIndex::Entry>& CallerAliasIndex::Entries(Kind kind) const {
    switch (kind) {
        case Key:
            return keys_;
        case ValuedKey:
            return valuedKeys_;
        case Code:
            return codes_;
        default:
            return cards_;
    }
}

// Returns record numbers in file order, or nothing while the lookups are not built, as the lists
// are then empty.
std::vector<int> CallerAliasIndex::Lookup(Kind kind, const std::vector<uint8_t>& body,
                                          const std::string& text, bool firstOnly) const {
    std::vector<int> found;
    const std::vector<Entry>& entries = Entries(kind);
    uint64_t hash = Hash(text);
    // Record 0 is the lowest number, so the search lands on the first entry with this hash.
    auto it = std::lower_bound(entries.begin(), entries.end(), Entry{hash, 0});
    CallerAlias alias;
    // Equal hashes are in file order; each candidate is read back to rule out a collision.
    for (; it != entries.end() && it->hash == hash; ++it) {
        if (!Read(body, static_cast<int>(it->record), &alias)) {
            continue;
        }
        std::string field;
        if (kind == Key || kind == ValuedKey) {
            field = TextOf(alias.Key());
        } else if (kind == Code) {
            field = TextOf(alias.UnlockCode());
        } else {
            // Cards are hashed and compared in normalised form, so the text must come normalised
            // too: "ab12" finds nothing, whereas ten zeros followed by "AB12" can match.
            field = NormalisedCard(alias);
        }
        if (field == text) {
            found.push_back(static_cast<int>(it->record));
            if (firstOnly) {
                break;
            }
        }
    }
    return found;
}

std::vector<int> CallerAliasIndex::ByKey(const std::vector<uint8_t>& body,
                                         const std::string& text) const {
    return Lookup(Key, body, text, false);
}

std::vector<int> CallerAliasIndex::ByCode(const std::vector<uint8_t>& body,
                                          const std::string& text) const {
    return Lookup(Code, body, text, false);
}

std::vector<int> CallerAliasIndex::ByCard(const std::vector<uint8_t>& body,
                                          const std::string& text) const {
    return Lookup(Card, body, text, false);
}

std::vector<int> CallerAliasIndex::ByValuedKey(const std::vector<uint8_t>& body,
                                               const std::string& text) const {
    return Lookup(ValuedKey, body, text, false);
}

// Since equal hashes are in file order, stopping at the first match gives the earliest record with
// that key and a value; kNone means that there is none.
int CallerAliasIndex::FirstValuedKey(const std::vector<uint8_t>& body,
                                     const std::string& text) const {
    std::vector<int> found = Lookup(ValuedKey, body, text, true);
    return found.empty() ? kNone : found.front();
}
