// Where each record of a checked alias body starts, and its records by key, unlock code and
// normalised access key, so that a page or a look-up costs in proportion to what it returns, not
// to the directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CallerAlias;

class CallerAliasIndex {
public:
    static constexpr int kNone = -1;

    // Where each record starts; false (and nothing indexed) when a record runs past the end or
    // there are more than limit.
    bool Build(const std::vector<uint8_t>& body, int limit);
    void Clear();
    bool Built() const { return built_; }
    // The look-up tables, made on the first look-up after a change rather than on every store;
    // false (and the index cleared) when a record does not read.
    bool BuildLookups(const std::vector<uint8_t>& body);
    bool LookupsBuilt() const { return lookupsBuilt_; }
    // Lets the look-up tables go (where each record starts is kept), e.g. before the body they
    // index is replaced.
    void DropLookups() { ClearLookups(); }
    int Count() const { return static_cast<int>(starts_.size()); }

    // Where record i starts in the body the index was built on.
    uint32_t Start(int record) const { return starts_[static_cast<size_t>(record)]; }
    // Reads record i of the body the index was built on.
    bool Read(const std::vector<uint8_t>& body, int record, CallerAlias* out) const;

    // Records in file order whose key, unlock code or normalised access key is the text.
    std::vector<int> ByKey(const std::vector<uint8_t>& body, const std::string& text) const;
    std::vector<int> ByCode(const std::vector<uint8_t>& body, const std::string& text) const;
    std::vector<int> ByCard(const std::vector<uint8_t>& body, const std::string& text) const;
    // Records with a value whose key is the text, in file order; the first of them, or kNone.
    std::vector<int> ByValuedKey(const std::vector<uint8_t>& body, const std::string& text) const;
    int FirstValuedKey(const std::vector<uint8_t>& body, const std::string& text) const;
    // Records with a value whose key holds a '.' (the dialling wildcard), in file order.
    const std::vector<int>& DottedValued() const { return dottedValued_; }

private:
    enum Kind { Key, ValuedKey, Code, Card };
    struct Entry {
        uint64_t hash;
        uint32_t record;
        bool operator<(const Entry& other) const {
            return hash != other.hash ? hash < other.hash : record < other.record;
        }
    };
    static uint64_t Hash(const std::string& text);
    void ClearLookups();
    std::vector<int> Lookup(Kind kind, const std::vector<uint8_t>& body, const std::string& text,
                            bool firstOnly) const;
    const std::vector<Entry>& Entries(Kind kind) const;

    bool built_ = false;
    bool lookupsBuilt_ = false;
    std::vector<uint32_t> starts_;
    std::vector<Entry> keys_;
    std::vector<Entry> valuedKeys_;
    std::vector<Entry> codes_;
    std::vector<Entry> cards_;
    std::vector<int> dottedValued_;
};
