// The texts of the kept records by which a new record conflicts with one of them (the conflict
// test, CallerAlias::Equals, with the new record as receiver): the same card or code; the same
// key where both have a value; the same key where neither has a card or a code (a valid record
// never lacks all of key, code and card). One look-up answers what comparing the record with
// every kept one answers, so that a batch of 50000 is not quadratic. The index keeps copies of the
// texts, so that the kept records need not stay decoded while it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CallerAlias;

class CallerAliasConflictIndex {
public:
    // records: how many will be inserted at most.
    explicit CallerAliasConflictIndex(size_t records);

    void Insert(const CallerAlias& alias);
    bool Conflicts(const CallerAlias& alias) const;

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

    static std::string_view TextOf(const Texts& texts, Kind kind);
    // FNV-1a from the kind, finished so that the low bits pick the slot well.
    static uint32_t Hash(Kind kind, std::string_view text);
    // Whether the text is indexed under the kind; else slot is where it would go.
    bool Find(Kind kind, std::string_view text, size_t* slot) const;
    void Add(Kind kind, std::string_view text, uint32_t record);

    std::vector<Slot> slots_;
    std::vector<Texts> records_;
};
