// The directory's records as the REST side sees them: the alias item as it travels, an apartment
// gathered from its items, one key and one code with their apartment, the call-type names and the
// packing of the SIP and analog numbers into the item's "v".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

class RequestParams;

// The REST name of a call type, "" for a code without one.
std::string CallTypeToText(int32_t code);
// The code whose name equals the text exactly; -1 when none.
int32_t CallTypeFromText(const std::string& text);
// 1 to 16 bytes and none of the special button keys.
bool IsValidAliasKey(const std::string& key);
// The "v" text of the numbers for a call type; "" for a type that packs nothing.
std::string JoinAliasValue(const std::string& sip, const std::string& analog, int32_t callType);
// The numbers out of "v"; false (and both left as they were) when the type cannot be split.
bool SplitAliasValue(const std::string& value, int32_t callType, std::string& sip,
                     std::string& analog);

// One item's seven members, read with their JSON types.
struct AliasItem {
    std::string k;
    std::string v;
    int32_t ct = 0;
    std::string uc;
    std::string akc;
    int32_t os = 0;
    int32_t dtuc = 0;
};

// The seven members of a parsed item; false, with "[W] can't get field of alias" logged, when one
// is missing or of another type.
bool ReadAliasItem(const RequestParams& item, AliasItem& out);
// The item with the keys "k", "v", "ct", "uc", "akc", "os", "dtuc"; a missing or mistyped member
// counts as "" or 0.
std::string AliasItemToJson(const RequestParams& item);

struct AccessKeyRecord {
    std::string apartment;
    std::string rfid;
    std::vector<std::string> rfids;
    std::vector<int32_t> doorAccess;

    static AccessKeyRecord FromItem(const AliasItem& item);
};

struct UnlockCodeRecord {
    std::string apartment;
    std::string code;
    std::map<std::string, int32_t> accessCodes;
    std::vector<int32_t> doorAccess;
    int32_t codeTime = 0;

    static UnlockCodeRecord FromItem(const AliasItem& item);
};

// One apartment: the items that share its key.
class ApiAlias {
public:
    ApiAlias() = default;

    // The numbers its call type needs.
    bool Validate() const;
    // As Validate, except that a direct SIP apartment with keys or codes needs no number.
    bool HasRequiredNumbers() const;
    // Whether the directory keeps line settings for it: a handset-line call type and numbers.
    bool KeepsLineSettings() const;
    // Gathers the items of one apartment; unreadable items are skipped.
    static ApiAlias FromAliasItems(const std::vector<RequestParams>& items);
    // The items the apartment is stored as: one per key or code, at least one, the numbers on the
    // first; a JSON array.
    std::string ToAliasItems() const;
    // The same items, each its own JSON object text.
    std::vector<std::string> ToAliasItemList() const;

    // The first item of an apartment sets it up; later items only add their key and code.
    void TakeFirstItem(const AliasItem& item);
    void AddItem(const AliasItem& item);

    std::string key;
    std::string sipNumber;
    std::string analogNumber;
    int32_t callType = 2;
    std::vector<int32_t> doorAccess{1, 2, 3};
    std::map<std::string, int32_t> accessCodes;
    std::vector<std::string> rfids;
};

// Adds an item to the record of its key, or appends a new record; first-appearance order.
void MergeAliasItem(std::vector<ApiAlias>& aliases, const AliasItem& item);
// The same with an index of the list's keys to their places, kept by the caller across items.
void MergeAliasItem(std::vector<ApiAlias>& aliases, std::unordered_map<std::string, size_t>& index,
                    const AliasItem& item);
