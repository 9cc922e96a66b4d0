/*
 * Gathers directory items into apartment records and spreads the records out into items again. An
 * incoming item passes ReadAliasItem, then TakeFirstItem sets up the record and AddItem merges
 * further items of the same key; on the way out ToAliasItemList pairs keys and codes into items.
 * JoinAliasValue and SplitAliasValue pack and unpack the two numbers and have to agree on which
 * comes first for a call type. Nothing is kept between calls: lists and indexes belong to the
 * caller.
 */
#include "api/converters/AliasRecords.h"

#include <algorithm>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "common/payloads/CallValues.h"
#include "log/Log.h"

namespace {

constexpr size_t kMaxKeyBytes = 16;

// The types whose "v" holds the SIP number before the analog one.
bool IsSipFirstPair(int32_t callType) {
    // Used by both the packing and the splitting, so a type added here changes the order in both
    // directions at once.
    return callType == CALL_TYPE_VOIP || callType == CALL_TYPE_VOIP_AND_LINE ||
           IsVoipThenLineCallType(callType) || callType == CALL_TYPE_BLOCKED ||
           callType == CALL_TYPE_DUAL;
}

}  // namespace

std::string CallTypeToText(int32_t code) {
    auto it = CallTypeTable().find(code);
    return it == CallTypeTable().end() ? std::string() : it->second;
}

int32_t CallTypeFromText(const std::string& text) {
    return FindCodeByName(text, CallTypeTable());
}

bool IsValidAliasKey(const std::string& key) {
    // The comparison is exact, so "sos" passes while "SOS" does not.
    return !key.empty() && key.size() <= kMaxKeyBytes && key != "SOS" && key != "CONCIERGE" &&
           key != "EXTERNAL";
}

// With SIP "100" and analog "7", CALL_TYPE_VOIP gives "100;7" and CALL_TYPE_LINE gives "7;100";
// without the second number they give just "100" or "7", with no separator.
std::string JoinAliasValue(const std::string& sip, const std::string& analog, int32_t callType) {
    switch (callType) {
        case CALL_TYPE_VOIP:
            return analog.empty() ? sip : sip + ";" + analog;
        case CALL_TYPE_LINE:
            return sip.empty() ? analog : analog + ";" + sip;
        case CALL_TYPE_VOIP_AND_LINE:
            if (!sip.empty()) {
                return sip + ";" + analog;
            }
            // With neither number the result is a bare ";", which KeepsLineSettings counts as no
            // numbers.
            return analog.empty() ? ";" : analog;
        case CALL_TYPE_LOCAL_VOIP:
            return sip;
        default:
            break;
    }
    // From here on the separator is written even beside an empty number, so the place of the other
    // one stays known: "" and "7" become ";7".
    if (IsSipFirstPair(callType)) {
        return sip + ";" + analog;
    }
    if (IsLineThenVoipCallType(callType)) {
        return analog + ";" + sip;
    }
    return std::string();
}

bool SplitAliasValue(const std::string& value, int32_t callType, std::string& sip,
                     std::string& analog) {
    // Only the first separator splits: "100;7;8" gives "100" and "7;8".
    size_t at = value.find(';');
    // Without a separator the call type alone tells whose number it is, so only types that can
    // stand on one number are accepted.
    if (at == std::string::npos) {
        if (callType == CALL_TYPE_VOIP || callType == CALL_TYPE_LOCAL_VOIP) {
            sip = value;
            return true;
        }
        if (callType == CALL_TYPE_LINE) {
            analog = value;
            return true;
        }
        return false;
    }
    if (IsSipFirstPair(callType)) {
        sip = value.substr(0, at);
        analog = value.substr(at + 1);
        return true;
    }
    if (IsLineFirstCallType(callType)) {
        analog = value.substr(0, at);
        sip = value.substr(at + 1);
        return true;
    }
    return false;
}

bool ReadAliasItem(const RequestParams& item, AliasItem& out) {
    // The chain stops at the first failure, with the members before it already written to out, so
    // an item must not be used after a false.
    if (item.GetString("k", out.k) && item.GetString("v", out.v) && item.GetInt("ct", out.ct) &&
        item.GetString("uc", out.uc) && item.GetString("akc", out.akc) &&
        item.GetInt("os", out.os) && item.GetInt("dtuc", out.dtuc)) {
        return true;
    }
    Log("[W] can't get field of alias");
    return false;
}

std::string AliasItemToJson(const RequestParams& item) {
    std::string k, v, uc, akc;
    int32_t ct = 0, os = 0, dtuc = 0;
    // The results are ignored, unlike in ReadAliasItem: a member that cannot be read does not stop
    // the rest.
    item.GetString("k", k);
    item.GetString("v", v);
    item.GetString("uc", uc);
    item.GetString("akc", akc);
    item.GetInt("ct", ct);
    item.GetInt("os", os);
    item.GetInt("dtuc", dtuc);
    JsonStringBuilder json;
    json.AddString("k", k)
        .AddString("v", v)
        .AddInt("ct", ct)
        .AddString("uc", uc)
        .AddString("akc", akc)
        .AddInt("os", os)
        .AddInt("dtuc", dtuc);
    return json.Finish();
}

// Fills the single rfid and leaves the rfids list empty.
AccessKeyRecord AccessKeyRecord::FromItem(const AliasItem& item) {
    AccessKeyRecord record;
    record.apartment = item.k;
    record.rfid = item.akc;
    record.doorAccess = MaskToNumberList(item.os);
    return record;
}

// Fills code and codeTime and leaves the accessCodes map empty.
UnlockCodeRecord UnlockCodeRecord::FromItem(const AliasItem& item) {
    UnlockCodeRecord record;
    record.apartment = item.k;
    record.code = item.uc;
    record.doorAccess = MaskToNumberList(item.os);
    record.codeTime = item.dtuc;
    return record;
}

bool ApiAlias::Validate() const {
    // -1 is what CallTypeFromText returns for an unknown name.
    if (callType == -1) {
        return false;
    }
    // Settled before the wider line test below, so that this type needs the analog number alone.
    if (callType == CALL_TYPE_LINE) {
        return !analogNumber.empty();
    }
    if (HasLineNumberCallType(callType) || callType == CALL_TYPE_DUAL) {
        return !sipNumber.empty() && !analogNumber.empty();
    }
    if (callType == CALL_TYPE_VOIP || callType == CALL_TYPE_VOIP_SECOND_ACCOUNT ||
        callType == CALL_TYPE_LOCAL_VOIP) {
        return !sipNumber.empty();
    }
    return !sipNumber.empty() || !analogNumber.empty();
}

// Types outside both tests pass with no number at all, so this is a looser check than Validate and
// does not replace it.
bool ApiAlias::HasRequiredNumbers() const {
    if (HasLaterLegCallType(callType) || callType == CALL_TYPE_DUAL) {
        return !sipNumber.empty() && !analogNumber.empty();
    }
    if (callType == CALL_TYPE_LOCAL_VOIP) {
        return !sipNumber.empty() || !accessCodes.empty() || !rfids.empty();
    }
    return true;
}

bool ApiAlias::KeepsLineSettings() const {
    const std::string value = JoinAliasValue(sipNumber, analogNumber, callType);
    return HasLineNumberCallType(callType) && !value.empty() && value != ";";
}

// Meant for a fresh record: keys are appended without a search for duplicates, and numbers that
// cannot be split stay as they were.
void ApiAlias::TakeFirstItem(const AliasItem& item) {
    key = item.k;
    callType = item.ct;
    doorAccess = MaskToNumberList(item.os);
    if (!item.uc.empty()) {
        accessCodes.emplace(item.uc, item.dtuc);
    }
    if (!item.akc.empty()) {
        rfids.push_back(item.akc);
    }
    SplitAliasValue(item.v, item.ct, sipNumber, analogNumber);
}

// Takes only the key and the code; the item's call type, doors and numbers are ignored, as those
// of the first item stand.
void ApiAlias::AddItem(const AliasItem& item) {
    if (!item.akc.empty()) {
        bool known = false;
        for (const std::string& rfid : rfids) {
            known = known || rfid == item.akc;
        }
        if (!known) {
            rfids.push_back(item.akc);
        }
    }
    if (!item.uc.empty()) {
        // emplace leaves a code already held as it is: "1234" with 0 and later "1234" with 500
        // keeps 0.
        accessCodes.emplace(item.uc, item.dtuc);
    }
}

ApiAlias ApiAlias::FromAliasItems(const std::vector<RequestParams>& items) {
    ApiAlias alias;
    // The items' keys are not compared, so the caller has to pass the items of one apartment only.
    for (const RequestParams& params : items) {
        AliasItem item;
        if (!ReadAliasItem(params, item)) {
            continue;
        }
        // An empty key marks a record that no item has set up yet.
        if (alias.key.empty()) {
            alias.TakeFirstItem(item);
        } else {
            alias.AddItem(item);
        }
    }
    return alias;
}

std::string ApiAlias::ToAliasItems() const {
    JsonStringBuilder items(true);
    for (const std::string& item : ToAliasItemList()) {
        items.AddItem(item);
    }
    return items.Finish();
}

std::vector<std::string> ApiAlias::ToAliasItemList() const {
    // Keys and codes share items by position: three keys and one code make three items, the first
    // with a key and the code, the other two with a key, "" and 0. An apartment with neither still
    // gets one item to carry its numbers.
    size_t count = std::max<size_t>(1, std::max(rfids.size(), accessCodes.size()));
    const uint32_t mask = DirectoryDoorMask(doorAccess);
    auto code = accessCodes.begin();
    std::vector<std::string> items;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        JsonStringBuilder item;
        item.AddString("k", key).AddInt("ct", callType).AddUInt("os", mask);
        // The numbers go on the first item because TakeFirstItem is the one that reads "v"; the
        // order of the items therefore has to be kept.
        item.AddString("v", i == 0 ? JoinAliasValue(sipNumber, analogNumber, callType) : "");
        item.AddString("akc", i < rfids.size() ? rfids[i] : std::string());
        if (code != accessCodes.end()) {
            item.AddString("uc", code->first).AddInt("dtuc", code->second);
            ++code;
        } else {
            item.AddString("uc", "").AddInt("dtuc", 0);
        }
        items.push_back(item.Finish());
    }
    return items;
}

void MergeAliasItem(std::vector<ApiAlias>& aliases, const AliasItem& item) {
    // Searches the whole list for each item; the overload with an index avoids that for long
    // lists.
    for (ApiAlias& alias : aliases) {
        if (alias.key == item.k) {
            alias.AddItem(item);
            return;
        }
    }
    aliases.emplace_back();
    aliases.back().TakeFirstItem(item);
}

// The index must describe this very list: removing or reordering records between calls would make
// its places wrong.
void MergeAliasItem(std::vector<ApiAlias>& aliases, std::unordered_map<std::string, size_t>& index,
                    const AliasItem& item) {
    auto found = index.find(item.k);
    if (found != index.end()) {
        aliases[found->second].AddItem(item);
        return;
    }
    // The size before the append is the place the new record will get. Places, unlike pointers,
    // stay right when the vector grows and moves its records.
    index.emplace(item.k, aliases.size());
    aliases.emplace_back();
    aliases.back().TakeFirstItem(item);
}
