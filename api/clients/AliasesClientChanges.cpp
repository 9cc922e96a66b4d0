// The client's updates and deletes: single records, public keys and codes, apartments' line
// settings, and removals by apartment, key or code.
#include <string>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/text/TopicCatalogue.h"

// Changes and deletes directory records by sending descriptions of them and judging the verdict
// that returns. Updates of single records meet in UpdateAliasRecord, which sends an old and a new
// image of the record. Deletes take one of two paths: item lists go through DeleteItemBatches to
// DeleteAliases, while deletes by id go through AwaitDeleteFromApi, which also reports how many
// records went. RemoveAliasByKey and DeleteApartments build their items in the shared
// requestItems_, so they hold turn_ while using it.
DirectoryOutcome AliasesClient::UpdateAliasRecord(const std::string& oldItem,
                                                  const std::string& newItem,
                                                  const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder change;
    change.AddRawValue("old", oldItem).AddRawValue("new", newItem);
    // The directory answers also when it no longer held the old item: only a record changed is
    // the update done.
    return OneChanged(
        Change(Topic(TOPIC_ALIASES_UPDATE), Envelope(user, change.Finish()), waits_.changeMs));
}

DirectoryOutcome AliasesClient::UpdateAliasItem(const RequestParams& oldItem,
                                                const RequestParams& newItem,
                                                const std::string& user) {
    return UpdateAliasRecord(AliasItemToJson(oldItem), AliasItemToJson(newItem), user);
}

DirectoryOutcome AliasesClient::UpdatePublicKey(const std::string& key,
                                                const std::vector<int32_t>& oldDoors,
                                                const std::vector<int32_t>& newDoors,
                                                const std::string& user) {
    // The old and new images differ only in os, the door mask; k and v are empty in both because
    // the key belongs to no apartment.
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
    return UpdateAliasRecord(item(oldDoors), item(newDoors), user);
}

DirectoryOutcome AliasesClient::UpdatePublicCode(const std::string& code,
                                                 const std::vector<int32_t>& oldDoors,
                                                 const std::vector<int32_t>& newDoors,
                                                 int32_t codeTime, const std::string& user) {
    // codeTime goes into both images, so this call changes the doors and not the time. The old
    // image describes the stored record only if codeTime is the time already kept with the code.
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
    return UpdateAliasRecord(item(oldDoors), item(newDoors), user);
}

DirectoryOutcome AliasesClient::UpdateAliasSettings(const std::string& settings) {
    const RequestTurn::Hold turn = turn_.Take();
    RequestParams sent;
    ApiAlias alias;
    // Settings that do not parse, hold an empty-named key or lack k are refused before anything is
    // published. Accepted text is sent as received, not rebuilt from the parsed copy.
    if (!sent.Parse(settings) || sent.Has("") || !sent.GetString("k", alias.key)) {
        return DirectoryOutcome::kFailed;
    }
    JsonStringBuilder json;
    json.AddRawValue("aliasSettings", settings);
    // Not changed: the directory keeps no set for the alias, or refused the one sent.
    return OneChanged(Change(Topic(TOPIC_ALIASES_SETTINGS_UPDATE), json.Finish(), waits_.changeMs));
}

int32_t AliasesClient::UpdateAliasSettingsList(const std::string& settingsArray) {
    const RequestTurn::Hold turn = turn_.Take();
    const Verdict verdict =
        Change(Topic(TOPIC_ALIASES_SETTINGS_LIST_UPDATE), settingsArray, waits_.changeMs);
    if (verdict.outcome != DirectoryOutcome::kDone) {
        return FailureCode(verdict.outcome);
    }
    // One changed set is enough for 0: a list of three with one changed succeeds just as one with
    // all three changed.
    return verdict.changed > 0 ? 0 : API_ERROR_INTERNAL;
}

DirectoryOutcome AliasesClient::DeleteAliases(const std::string& items, const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    const Verdict verdict =
        Change(Topic(TOPIC_ALIASES_DELETE), Envelope(user, items), waits_.changeMs);
    // An item no longer held is gone as asked; one the directory could not match is not.
    if (verdict.outcome == DirectoryOutcome::kDone && verdict.leftOut > 0) {
        return DirectoryOutcome::kFailed;
    }
    return verdict.outcome;
}

DirectoryOutcome AliasesClient::DeleteAliasItems(const std::vector<RequestParams>& items,
                                                 const std::string& user) {
    std::vector<std::string> list;
    for (const RequestParams& params : items) {
        AliasItem item;
        // The item is filled just to test that all seven fields are present and readable; what
        // goes into the list is built from params. Records failing the test are skipped.
        if (params.GetString("k", item.k) && params.GetString("v", item.v) &&
            params.GetInt("ct", item.ct) && params.GetString("uc", item.uc) &&
            params.GetString("akc", item.akc) && params.GetInt("os", item.os) &&
            params.GetInt("dtuc", item.dtuc)) {
            list.push_back(AliasItemToJson(params));
        }
    }
    return DeleteItemBatches(list, user);
}

DirectoryOutcome AliasesClient::DeleteItemBatches(const std::vector<std::string>& items,
                                                  const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    // Stops at the first batch that is not done. Batches deleted before it stay deleted, so a
    // failure can leave the list partly removed.
    for (const ItemBatch& batch : Batches(items, TOPIC_ALIASES_DELETE, user)) {
        const DirectoryOutcome outcome = DeleteAliases(batch.array, user);
        if (outcome != DirectoryOutcome::kDone) {
            return outcome;
        }
    }
    return DirectoryOutcome::kDone;
}

DirectoryOutcome AliasesClient::RemoveAliasByKey(const std::string& id, const std::string& user) {
    // One hold spans the lookup and the delete, so no other request waiting for this turn comes
    // between them or touches requestItems_.
    const RequestTurn::Hold turn = turn_.Take();
    requestItems_.clear();
    const ItemsLookup found = FilterAliases(id, AliasFilter::Alias);
    // No answer is kept apart from an empty one: the first is kFailed, the second reaches
    // kNotFound below.
    if (!found.answered) {
        return DirectoryOutcome::kFailed;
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
        return DirectoryOutcome::kNotFound;
    }
    std::vector<std::string> items;
    // The swap gives the list a local owner and leaves the shared requestItems_ empty before the
    // batches go out.
    items.swap(requestItems_);
    return DeleteItemBatches(items, user);
}

// A delete by id: the verdict names how many records went.
DirectoryOutcome AliasesClient::AwaitDeleteFromApi(const std::string& items,
                                                   const std::string& user, int32_t waitMs,
                                                   int32_t& removed) {
    const RequestTurn::Hold turn = turn_.Take();
    const Verdict verdict =
        Change(Topic(TOPIC_ALIASES_DELETE_FROM_API), Envelope(user, items), waitMs);
    // Set before the outcome is judged, so it counts on failure too: changed 4 with leftOut 1
    // returns kFailed with removed at 4.
    removed = verdict.changed;
    if (verdict.outcome == DirectoryOutcome::kDone && verdict.leftOut > 0) {
        return DirectoryOutcome::kFailed;
    }
    return verdict.outcome;
}

DirectoryOutcome AliasesClient::DeleteAllAliasesFromApi(const std::string& user) {
    int32_t removed = 0;
    // The empty array is the request to delete everything. The number removed is not passed on to
    // the caller.
    return AwaitDeleteFromApi("[]", user, waits_.changeMs, removed);
}

DirectoryOutcome AliasesClient::DeleteAliasesFromApi(const std::string& items,
                                                     const std::string& user, int32_t& removed) {
    // The array is sent unchecked, so it must name at least one item: "[]" would be the request
    // DeleteAllAliasesFromApi makes. This path has its own wait, deleteFromApiMs.
    return AwaitDeleteFromApi(items, user, waits_.deleteFromApiMs, removed);
}

DirectoryOutcome AliasesClient::DeleteApartments(const std::vector<std::string>& ids,
                                                 const std::string& user, int32_t& removed) {
    const RequestTurn::Hold turn = turn_.Take();
    removed = 0;
    // An empty id list would build an array with no items, which asks for everything to be
    // deleted, so it is refused with removed at 0.
    if (ids.empty()) {
        return DirectoryOutcome::kFailed;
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
    // Swapping with a temporary gives back the vector's memory, which clear() would keep as
    // capacity.
    std::vector<std::string>().swap(requestItems_);
    return DeleteAliasesFromApi(array.Finish(), user, removed);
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
    // An empty id skips the apartment check, so the key or code is removed whichever apartment
    // holds it. With id "12" and a record of "15" the mismatch code is returned and nothing
    // changes.
    if (!id.empty() && k != id) {
        return key ? API_ERROR_APARTMENT_RFID_MISMATCH : API_ERROR_APARTMENT_CODE_MISMATCH;
    }
    found[0].GetString("v", v);
    if (!v.empty()) {
        // An entry beside the apartment's numbers stays, without the key or code.
        RequestParams changed = found[0];
        // The value is raw JSON, hence the escaped quotes: the field becomes an empty string and
        // stays in the record. Working on a copy leaves found[0] intact to serve as the old image.
        changed.SetIfPresent(key ? "akc" : "uc", "\"\"");
        return UpdateAliasRecord(AliasItemToJson(found[0]), AliasItemToJson(changed), user) ==
                       DirectoryOutcome::kDone
                   ? 0
                   : API_ERROR_INTERNAL;
    }
    return DeleteAliasItems(found, user) == DirectoryOutcome::kDone ? 0 : API_ERROR_INTERNAL;
}
