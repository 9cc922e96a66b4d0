// The client's updates and deletes: single records, public keys and codes, apartments' line
// settings, and removals by apartment, key or code.
#include <string>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/clients/DirectoryLines.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/text/TopicCatalogue.h"

namespace {

using directory_lines::Contains;
using directory_lines::kSettingsStoredText;

}  // namespace

bool AliasesClient::UpdateAliasRecord(const std::string& oldItem, const std::string& newItem,
                                      const std::string& user, const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder change;
    change.AddRawValue("old", oldItem).AddRawValue("new", newItem);
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_UPDATE), Envelope(user, change.Finish()));
    bool taken = false;
    AwaitNotices(deadline, [&] {
        if (!LastLogText().empty()) {
            return true;
        }
        taken = !held || held();
        return taken;
    });
    return taken;
}

bool AliasesClient::UpdateAliasItem(const RequestParams& oldItem, const RequestParams& newItem,
                                    const std::string& user) {
    return UpdateAliasRecord(AliasItemToJson(oldItem), AliasItemToJson(newItem), user);
}

bool AliasesClient::UpdatePublicKey(const std::string& key, const std::vector<int32_t>& oldDoors,
                                    const std::vector<int32_t>& newDoors, const std::string& user) {
    auto item = [&key](const std::vector<int32_t>& doors) {
        JsonStringBuilder json;
        json.AddString("k", "")
            .AddString("v", "")
            .AddInt("ct", 0)
            .AddUInt("os", DirectoryDoorMask(doors))
            .AddString("akc", key)
            .AddString("uc", "");
        return json.Finish();
    };
    // The intercom's notice comes also when it no longer held the old item: only the key held
    // with the new doors tells the change as done.
    return UpdateAliasRecord(item(oldDoors), item(newDoors), user, [this, &key, &newDoors] {
        const DirectoryLookup<AccessKeyRecord> held = GetAccessKeyRecords(key);
        return held.answered && held.rfid == key && held.apartment.empty() &&
               DirectoryDoorMask(held.doorAccess) == DirectoryDoorMask(newDoors);
    });
}

bool AliasesClient::UpdatePublicCode(const std::string& code, const std::vector<int32_t>& oldDoors,
                                     const std::vector<int32_t>& newDoors, int32_t codeTime,
                                     const std::string& user) {
    auto item = [&code, codeTime](const std::vector<int32_t>& doors) {
        JsonStringBuilder json;
        json.AddString("k", "")
            .AddString("v", "")
            .AddInt("ct", 0)
            .AddUInt("os", DirectoryDoorMask(doors))
            .AddString("akc", "")
            .AddString("uc", code)
            .AddInt("dtuc", codeTime);
        return json.Finish();
    };
    // As for keys: the notice alone does not tell that the old code was still held.
    return UpdateAliasRecord(item(oldDoors), item(newDoors), user, [this, &code, &newDoors] {
        const DirectoryLookup<UnlockCodeRecord> held = GetUnlockCodeRecords(code);
        return held.answered && held.code == code && held.apartment.empty() &&
               DirectoryDoorMask(held.doorAccess) == DirectoryDoorMask(newDoors);
    });
}

bool AliasesClient::UpdateAliasSettings(const std::string& settings) {
    const RequestTurn::Hold turn = turn_.Take();
    RequestParams sent;
    ApiAlias alias;
    if (!sent.Parse(settings) || sent.Has("") || !sent.GetString("k", alias.key)) {
        return false;
    }
    JsonStringBuilder json;
    json.AddRawValue("aliasSettings", settings);
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_SETTINGS_UPDATE), json.Finish());
    // Another program's notice, or one of a refused set, leaves the stored set unlike the one sent.
    bool taken = false;
    AwaitNotices(deadline, [&] {
        if (!LastLogText().empty()) {
            return true;
        }
        const DirectoryLookup<RequestParams> stored = RetrieveAliasSettings(alias);
        std::string k;
        if (!stored.answered || !stored.GetString("k", k)) {
            return false;
        }
        // An empty key: the directory keeps no set for this alias, so none was changed.
        if (k.empty()) {
            return true;
        }
        taken = k == alias.key;
        for (const char* member : {"rt", "rv", "ai", "al", "ab", "dl", "um", "uv", "pv"}) {
            float want = 0, have = 0;
            taken = taken && sent.GetFloat(member, want) && stored.GetFloat(member, have) &&
                    want == have;
        }
        return taken;
    });
    return taken;
}

int32_t AliasesClient::UpdateAliasSettingsList(const std::string& settingsArray) {
    const RequestTurn::Hold turn = turn_.Take();
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_SETTINGS_LIST_UPDATE), settingsArray);
    // Another change's notice may come first; the intercom's line tells this one stored.
    return AwaitNotices(deadline, [this] { return Contains(LastLogText(), kSettingsStoredText); })
               ? 0
               : API_ERROR_INTERNAL;
}

bool AliasesClient::DeleteAliases(const std::string& items, const std::string& user,
                                  const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_DELETE), Envelope(user, items));
    return AwaitNotices(deadline, [&held] { return !held || held(); });
}

bool AliasesClient::DeleteAliasItems(const std::vector<RequestParams>& items,
                                     const std::string& user, const HeldCheck& held) {
    std::vector<std::string> list;
    for (const RequestParams& params : items) {
        AliasItem item;
        if (params.GetString("k", item.k) && params.GetString("v", item.v) &&
            params.GetInt("ct", item.ct) && params.GetString("uc", item.uc) &&
            params.GetString("akc", item.akc) && params.GetInt("os", item.os) &&
            params.GetInt("dtuc", item.dtuc)) {
            list.push_back(AliasItemToJson(params));
        }
    }
    return DeleteItemBatches(list, user, held);
}

bool AliasesClient::DeleteItemBatches(const std::vector<std::string>& items,
                                      const std::string& user, const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    const std::vector<ItemBatch> batches = Batches(items, TOPIC_ALIASES_DELETE, user);
    for (size_t i = 0; i < batches.size(); ++i) {
        const bool last = i + 1 == batches.size();
        if (!DeleteAliases(batches[i].array, user,
                           last ? held : ItemGone(items[batches[i].last]))) {
            return false;
        }
    }
    return true;
}

AliasesClient::HeldCheck AliasesClient::ItemGone(const std::string& item) {
    RequestParams sent;
    std::string k, uc, akc;
    sent.Parse(item);
    sent.GetString("k", k);
    sent.GetString("uc", uc);
    sent.GetString("akc", akc);
    return [this, k, uc, akc] {
        const AliasFilter by = !akc.empty()  ? AliasFilter::AccessKey
                               : !uc.empty() ? AliasFilter::UnlockCode
                                             : AliasFilter::Alias;
        const ItemsLookup found = FilterAliases(by == AliasFilter::AccessKey    ? akc
                                                : by == AliasFilter::UnlockCode ? uc
                                                                                : k,
                                                by);
        if (!found.answered) {
            return false;
        }
        for (const RequestParams& params : found) {
            std::string heldK, heldUc, heldAkc;
            params.GetString("k", heldK);
            params.GetString("uc", heldUc);
            params.GetString("akc", heldAkc);
            if (heldK == k && heldUc == uc && heldAkc == akc) {
                return false;
            }
        }
        return true;
    };
}

AliasesClient::Removal AliasesClient::RemoveAliasByKey(const std::string& id,
                                                       const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    requestItems_.clear();
    const ItemsLookup found = FilterAliases(id, AliasFilter::Alias);
    if (!found.answered) {
        return Removal::kFailed;
    }
    for (const RequestParams& params : found) {
        std::string k, v, uc, akc;
        int32_t ct = 0, os = 0;
        if (!params.GetString("k", k) || !params.GetString("v", v) || !params.GetString("uc", uc) ||
            !params.GetString("akc", akc) || !params.GetInt("ct", ct) || !params.GetInt("os", os)) {
            continue;
        }
        JsonStringBuilder item;
        item.AddString("k", k)
            .AddString("v", v)
            .AddInt("ct", ct)
            .AddString("uc", uc)
            .AddString("akc", akc)
            .AddInt("os", os);
        requestItems_.push_back(item.Finish());
    }
    if (requestItems_.empty()) {
        return Removal::kNotFound;
    }
    std::vector<std::string> items;
    items.swap(requestItems_);
    const bool removed = DeleteItemBatches(items, user, [this, &id] {
        const ItemsLookup left = FilterAliases(id, AliasFilter::Alias);
        return left.answered && left.empty();
    });
    return removed ? Removal::kRemoved : Removal::kFailed;
}

// The answer of a delete by id names how many records went, or that all went; another change's
// notice names its operation.
std::string AliasesClient::AwaitDeleteFromApi(const std::string& items, const std::string& user,
                                              int32_t waitMs) {
    const RequestTurn::Hold turn = turn_.Take();
    const auto deadline = DeadlineIn(waitMs);
    SendChange(Topic(TOPIC_ALIASES_DELETE_FROM_API), Envelope(user, items));
    std::string answer;
    AwaitNotices(deadline, [&] {
        const std::string notice = lastNotice_;
        RequestParams parsed;
        std::string origin;
        if (!parsed.Parse(notice) || parsed.Has("") || !parsed.GetString("origin", origin)) {
            return false;
        }
        const bool count =
            !origin.empty() && origin.find_first_not_of("0123456789") == std::string::npos;
        if (count || origin == "DeleteAllAliases") {
            answer = notice;
            return true;
        }
        return false;
    });
    return answer;
}

bool AliasesClient::DeleteAllAliasesFromApi(const std::string& user) {
    return !AwaitDeleteFromApi("[]", user, waits_.changeMs).empty();
}

std::string AliasesClient::DeleteAliasesFromApi(const std::string& items, const std::string& user) {
    return AwaitDeleteFromApi(items, user, waits_.deleteFromApiMs);
}

std::string AliasesClient::DeleteApartments(const std::vector<std::string>& ids,
                                            const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    if (ids.empty()) {
        return "";
    }
    requestItems_.clear();
    JsonStringBuilder array(true);
    for (const std::string& id : ids) {
        JsonStringBuilder item;
        item.AddString("k", id)
            .AddString("v", "")
            .AddInt("ct", 0)
            .AddString("uc", "")
            .AddString("akc", "")
            .AddInt("os", 0);
        requestItems_.push_back(item.Finish());
        array.AddItem(requestItems_.back());
    }
    std::vector<std::string>().swap(requestItems_);
    return DeleteAliasesFromApi(array.Finish(), user);
}

int32_t AliasesClient::RemoveApartmentEntry(AliasFilter kind, const std::string& id,
                                            const std::string& value, const std::string& user) {
    const bool key = kind == AliasFilter::AccessKey;
    ItemsLookup found = FilterAliases(value, kind);
    if (!found.answered) {
        return API_ERROR_INTERNAL;
    }
    if (found.empty()) {
        return key ? API_ERROR_APARTMENT_RFID_NOT_FOUND : API_ERROR_APARTMENT_CODE_NOT_FOUND;
    }
    std::string k, v;
    found[0].GetString("k", k);
    if (!id.empty() && k != id) {
        return key ? API_ERROR_APARTMENT_RFID_MISMATCH : API_ERROR_APARTMENT_CODE_MISMATCH;
    }
    // Gone once a lookup no longer finds it anywhere.
    auto gone = [this, &value, kind] {
        const ItemsLookup left = FilterAliases(value, kind);
        return left.answered && left.empty();
    };
    found[0].GetString("v", v);
    if (!v.empty()) {
        // An entry beside the apartment's numbers stays, without the key or code.
        RequestParams changed = found[0];
        changed.SetIfPresent(key ? "akc" : "uc", "\"\"");
        return UpdateAliasRecord(AliasItemToJson(found[0]), AliasItemToJson(changed), user, gone)
                   ? 0
                   : API_ERROR_INTERNAL;
    }
    return DeleteAliasItems(found, user, gone) ? 0 : API_ERROR_INTERNAL;
}
