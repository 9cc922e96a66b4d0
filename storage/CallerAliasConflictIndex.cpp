/*
 * Answers whether a new record conflicts with a kept one through an open-addressing hash table
 * over copies of the record texts. Insert files a record under up to three kinds of text, and
 * Conflicts probes for the same kinds under the same conditions, so the two must change together.
 * Nothing is removed, which lets a probe stop at the first empty slot.
 */
#include "storage/CallerAliasConflictIndex.h"

#include "storage/CallerAlias.h"
#include "storage/CallerAliasChecks.h"

CallerAliasConflictIndex::CallerAliasConflictIndex(size_t records) {
    // At most three texts a record (a key alone only without card and code), so at most 3/4
    // of the slots are ever taken and every probe ends.
    size_t capacity = 16;
    // The capacity stays a power of two because Find wraps with a mask: 5 records need 20 slots
    // and get 32, for at most 15 texts.
    while (capacity < records * 4) {
        capacity *= 2;
    }
    slots_.assign(capacity, Slot{0, kEmpty});
    records_.reserve(records);
}

void CallerAliasConflictIndex::Insert(const CallerAlias& alias) {
    auto record = static_cast<uint32_t>(records_.size());
    records_.push_back(Texts{TextOrEmpty(alias.Key()), TextOrEmpty(alias.UnlockCode()),
                             TextOrEmpty(alias.AccessKey())});
    const Texts& texts = records_.back();
    if (!texts.card.empty()) {
        Add(Card, texts.card, record);
    }
    if (!texts.code.empty()) {
        Add(Code, texts.code, record);
    }
    if (!texts.key.empty() && TextOrEmpty(alias.Value())[0] != '\0') {
        Add(KeyWithValue, texts.key, record);
    }
    if (texts.card.empty() && texts.code.empty()) {
        Add(KeyAlone, texts.key, record);
    }
}

// The key is not tested for being empty before the KeyWithValue probe, since Insert files no empty
// key under that kind.
bool CallerAliasConflictIndex::Conflicts(const CallerAlias& alias) const {
    std::string_view akc = TextOrEmpty(alias.AccessKey());
    std::string_view uc = TextOrEmpty(alias.UnlockCode());
    std::string_view k = TextOrEmpty(alias.Key());
    size_t slot = 0;
    return (!akc.empty() && Find(Card, akc, &slot)) || (!uc.empty() && Find(Code, uc, &slot)) ||
           (TextOrEmpty(alias.Value())[0] != '\0' && Find(KeyWithValue, k, &slot)) ||
           (akc.empty() && uc.empty() && Find(KeyAlone, k, &slot));
}

std::string_view CallerAliasConflictIndex::TextOf(const Texts& texts, Kind kind) {
    switch (kind) {
        case Card:
            return texts.card;
        case Code:
            return texts.code;
        default:
            return texts.key;
    }
}

uint32_t CallerAliasConflictIndex::Hash(Kind kind, std::string_view text) {
    // The kind goes into the start value, so one text used both as a card and as a code starts
    // probing from different hashes.
    uint32_t h = 2166136261u ^ kind;
    for (char c : text) {
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

bool CallerAliasConflictIndex::Find(Kind kind, std::string_view text, size_t* slot) const {
    uint32_t hash = Hash(kind, text);
    size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& s = slots_[i];
        if (s.entry == kEmpty) {
            *slot = i;
            return false;
        }
        // Record 5 filed as Code is entry 5 << 2 | 1 = 21, which gives back kind 1 and record 5.
        // The text is compared last, as different texts can share a hash.
        if (s.hash == hash && (s.entry & 3u) == kind &&
            TextOf(records_[s.entry >> 2], kind) == text) {
            return true;
        }
    }
}

void CallerAliasConflictIndex::Add(Kind kind, std::string_view text, uint32_t record) {
    size_t slot = 0;
    // A text that is already filed keeps its first record; that is enough, because Conflicts asks
    // only whether one exists.
    if (!Find(kind, text, &slot)) {
        slots_[slot] = Slot{Hash(kind, text), record << 2 | kind};
    }
}
