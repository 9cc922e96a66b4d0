// The client's adds: apartments, keys and codes, public or of an apartment, batch by batch, each
// judged by the directory's verdict on it.
#include <algorithm>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/text/TopicCatalogue.h"

// Sends new records to the directory and turns its verdict into an API code. AddAccessKey and
// AddUnlockCode pass a one-item array straight to AddAliases, while AddAlias and AddAliasItems go
// through AddItemBatches, which splits the list and calls AddAliases for the batches in order.
// AddAliases resets nonUniqueCount_ and droppedAtLimit_ at its start, so they describe the latest
// send, whereas firstNotStored_ describes a whole batched list. AddItemBatches holds turn_ while
// AddAliases takes it again, so the turn has to allow nested holds.
int32_t AliasesClient::AddAliases(const std::string& items, const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    nonUniqueCount_ = "0";
    droppedAtLimit_ = 0;
    const Verdict verdict =
        Change(Topic(TOPIC_ALIASES_ADD), Envelope(user, items), waits_.changeMs);
    switch (verdict.outcome) {
        case DirectoryOutcome::kDone:
            break;
        case DirectoryOutcome::kFull:
            // A negative overLimit is raised to 0 first, since the cast to size_t would turn -1
            // into a huge count.
            droppedAtLimit_ = static_cast<size_t>(std::max(verdict.overLimit, 0));
            return kDirectoryFull;
        default:
            return FailureCode(verdict.outcome);
    }
    // Duplicates outrank left-out records: nonUnique 2 with leftOut 1 returns
    // API_ERROR_APARTMENT_EXISTS and a count of "2".
    if (verdict.nonUnique > 0) {
        nonUniqueCount_ = std::to_string(verdict.nonUnique);
        return API_ERROR_APARTMENT_EXISTS;
    }
    // Records the directory found not valid are not stored as sent.
    return verdict.leftOut > 0 ? API_ERROR_INTERNAL : 0;
}

int32_t AliasesClient::AddAlias(const ApiAlias& alias, const std::string& user) {
    return AddItemBatches(alias.ToAliasItemList(), user);
}

int32_t AliasesClient::AddAccessKey(const AccessKeyRecord& record, const std::string& user) {
    JsonStringBuilder item;
    item.AddString("k", record.apartment)
        .AddNull("v")
        .AddInt("ct", 0)
        .AddNull("uc")
        .AddString("akc", record.rfid)
        .AddUInt("os", DirectoryDoorMask(record.doorAccess));
    JsonStringBuilder items(true);
    items.AddItem(item.Finish());
    const int32_t result = AddAliases(items.Finish(), user);
    return result == API_ERROR_APARTMENT_EXISTS ? API_ERROR_APARTMENT_RFID_EXISTS : result;
}

int32_t AliasesClient::AddUnlockCode(const UnlockCodeRecord& record, const std::string& user) {
    JsonStringBuilder item;
    item.AddString("k", record.apartment)
        .AddNull("v")
        .AddInt("ct", 0)
        .AddString("uc", record.code)
        .AddNull("akc")
        .AddUInt("os", DirectoryDoorMask(record.doorAccess))
        .AddUInt("dtuc", static_cast<uint32_t>(record.codeTime));
    JsonStringBuilder items(true);
    items.AddItem(item.Finish());
    const int32_t result = AddAliases(items.Finish(), user);
    return result == API_ERROR_APARTMENT_EXISTS ? API_ERROR_APARTMENT_CODE_EXISTS : result;
}

DirectoryOutcome AliasesClient::AddAliasItems(const std::vector<RequestParams>& items,
                                              const std::string& user) {
    std::vector<std::string> list;
    bool numbersPlaced = false;
    for (const RequestParams& params : items) {
        std::string k, v, uc, akc;
        int32_t ct = 0, os = 0, dtuc = 0;
        if (!params.GetString("k", k) || !params.GetString("v", v) || !params.GetString("uc", uc) ||
            !params.GetString("akc", akc) || !params.GetInt("ct", ct) || !params.GetInt("os", os) ||
            !params.GetInt("dtuc", dtuc)) {
            // An item with a missing or unreadable field is skipped before the choice of v, so it
            // cannot use up the one place for it.
            continue;
        }
        JsonStringBuilder item;
        item.AddString("k", k)
            .AddInt("ct", ct)
            .AddString("uc", uc)
            .AddString("akc", akc)
            .AddInt("os", os)
            .AddInt("dtuc", dtuc);
        // The first usable item with a non-empty v keeps it and later ones are sent with v empty:
        // two items with v "101" go out as "101" and "".
        const bool carries = !numbersPlaced && !v.empty();
        item.AddString("v", carries ? v : std::string());
        numbersPlaced = numbersPlaced || carries;
        list.push_back(item.Finish());
    }
    return OutcomeOf(AddItemBatches(list, user));
}

int32_t AliasesClient::AddItemBatches(const std::vector<std::string>& items,
                                      const std::string& user) {
    const RequestTurn::Hold turn = turn_.Take();
    const std::vector<ItemBatch> batches = Batches(items, TOPIC_ALIASES_ADD, user);
    firstNotStored_ = items.size();
    size_t first = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        const int32_t result = AddAliases(batches[i].array, user);
        if (result == kDirectoryFull) {
            // The directory keeps the first of a batch it has room for and drops the rest.
            const size_t end = items.empty() ? 0 : batches[i].last + 1;
            // With batches of items 0-9 and 10-19 and the second over by 3, end is 20 and first is
            // 10, so firstNotStored_ becomes 17. The min keeps the result inside this batch: 15
            // dropped would give 10, not 5.
            firstNotStored_ = end - std::min(droppedAtLimit_, end - first);
        }
        if (result != 0) {
            // Later batches are not sent after a failure, and this method does not take back those
            // already added.
            return result;
        }
        first = batches[i].last + 1;
    }
    return 0;
}
