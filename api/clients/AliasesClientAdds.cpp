// The client's adds: apartments, keys and codes, public or of an apartment, batch by batch, each
// judged by the intercom's lines and by finding what was sent.
#include <algorithm>
#include <cstdlib>
#include <map>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/clients/DirectoryLines.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "common/text/TopicCatalogue.h"

namespace {

using directory_lines::Contains;
using directory_lines::kAddWarning;
using directory_lines::kNonUniqueWarning;

// The decimal digits of a line's text, in order.
std::string DigitsOf(const std::string& log) {
    RequestParams line;
    std::string message;
    std::string digits;
    if (line.Parse(log) && !line.Has("") && line.GetString("m", message)) {
        for (char c : message) {
            if (c >= '0' && c <= '9') {
                digits += c;
            }
        }
    }
    return digits;
}

}  // namespace

int32_t AliasesClient::AddAliases(const std::string& items, const std::string& user,
                                  const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    nonUniqueCount_ = "0";
    droppedAtLimit_ = 0;
    const auto deadline = DeadlineIn(waits_.changeMs);
    SendChange(Topic(TOPIC_ALIASES_ADD), Envelope(user, items));
    // Without a verdict nothing is known to be stored.
    int32_t result = API_ERROR_INTERNAL;
    AwaitNotices(deadline, [&] {
        std::string limitLine;
        {
            std::lock_guard<std::mutex> lock(logMutex_);
            limitLine = limitLogText_;
        }
        if (!limitLine.empty()) {
            const std::string digits = DigitsOf(limitLine);
            droppedAtLimit_ = digits.empty() ? 0 : std::strtoul(digits.c_str(), nullptr, 10);
            result = kDirectoryFull;
            return true;
        }
        const std::string log = LastLogText();
        if (Contains(log, kAddWarning)) {
            result = JudgeAddWarning(log);
            return true;
        }
        if (!held || held()) {
            result = 0;
            return true;
        }
        return false;
    });
    return result;
}

int32_t AliasesClient::JudgeAddWarning(const std::string& log) {
    if (!Contains(log, kNonUniqueWarning)) {
        return API_ERROR_INTERNAL;
    }
    RequestParams line;
    std::string message;
    if (!line.Parse(log) || line.Has("") || !line.GetString("m", message)) {
        return 0;
    }
    const std::string digits = DigitsOf(log);
    if (!digits.empty()) {
        nonUniqueCount_ = digits;
    }
    return API_ERROR_APARTMENT_EXISTS;
}

int32_t AliasesClient::AddAlias(const ApiAlias& alias, const std::string& user) {
    // Public keys and codes: the directory takes an add whole, so its last key or code found
    // public with the doors sent tells that this add was taken.
    if (alias.key.empty()) {
        if (!alias.rfids.empty()) {
            return AddItemBatches(alias.ToAliasItemList(), user,
                                  PublicKeyHeld(alias.rfids.back(), alias.doorAccess));
        }
        if (!alias.accessCodes.empty()) {
            return AddItemBatches(
                alias.ToAliasItemList(), user,
                PublicCodeHeld(alias.accessCodes.rbegin()->first, alias.doorAccess));
        }
        return AddItemBatches(alias.ToAliasItemList(), user, HeldCheck());
    }
    // The apartment's items as the directory holds them: the packed numbers, call type and doors
    // as sent, the codes sent, and as many keys (keys are stored in the directory's own form).
    auto held = [this, &alias] {
        const ItemsLookup found = FilterAliases(alias.key, AliasFilter::Alias);
        if (!found.answered || found.empty()) {
            return false;
        }
        const std::string value =
            JoinAliasValue(alias.sipNumber, alias.analogNumber, alias.callType);
        const uint32_t mask = DirectoryDoorMask(alias.doorAccess);
        std::string heldValue;
        size_t keys = 0;
        std::map<std::string, int32_t> codes;
        for (const RequestParams& params : found) {
            AliasItem item;
            if (!ReadAliasItem(params, item) || item.k != alias.key || item.ct != alias.callType ||
                static_cast<uint32_t>(item.os) != mask) {
                return false;
            }
            if (heldValue.empty()) {
                heldValue = item.v;
            }
            keys += item.akc.empty() ? 0 : 1;
            if (!item.uc.empty()) {
                codes.emplace(item.uc, item.dtuc);
            }
        }
        return heldValue == value && keys == alias.rfids.size() && codes == alias.accessCodes;
    };
    return AddItemBatches(alias.ToAliasItemList(), user, held);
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
    int32_t result = AddAliases(items.Finish(), user, [this, &record] {
        const DirectoryLookup<AccessKeyRecord> found = GetAccessKeyRecords(record.rfid);
        return found.answered && !found.rfid.empty() && found.apartment == record.apartment;
    });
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
    int32_t result = AddAliases(items.Finish(), user, [this, &record] {
        const DirectoryLookup<UnlockCodeRecord> found = GetUnlockCodeRecords(record.code);
        return found.answered && found.code == record.code && found.apartment == record.apartment;
    });
    return result == API_ERROR_APARTMENT_EXISTS ? API_ERROR_APARTMENT_CODE_EXISTS : result;
}

bool AliasesClient::AddAliasItems(const std::vector<RequestParams>& items,
                                  const std::string& user) {
    std::vector<std::string> list;
    bool numbersPlaced = false;
    for (const RequestParams& params : items) {
        std::string k, v, uc, akc;
        int32_t ct = 0, os = 0, dtuc = 0;
        if (!params.GetString("k", k) || !params.GetString("v", v) || !params.GetString("uc", uc) ||
            !params.GetString("akc", akc) || !params.GetInt("ct", ct) || !params.GetInt("os", os) ||
            !params.GetInt("dtuc", dtuc)) {
            continue;
        }
        JsonStringBuilder item;
        item.AddString("k", k)
            .AddInt("ct", ct)
            .AddString("uc", uc)
            .AddString("akc", akc)
            .AddInt("os", os)
            .AddInt("dtuc", dtuc);
        const bool carries = !numbersPlaced && !v.empty();
        item.AddString("v", carries ? v : std::string());
        numbersPlaced = numbersPlaced || carries;
        list.push_back(item.Finish());
    }
    return AddItemBatches(list, user, HeldCheck()) == 0;
}

int32_t AliasesClient::AddItemBatches(const std::vector<std::string>& items,
                                      const std::string& user, const HeldCheck& held) {
    const RequestTurn::Hold turn = turn_.Take();
    const std::vector<ItemBatch> batches = Batches(items, TOPIC_ALIASES_ADD, user);
    firstNotStored_ = items.size();
    size_t first = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        HeldCheck check = held;
        // A batch before the last counts once its last item is found as the directory keeps it.
        AliasItem last;
        std::string reason;
        if (i + 1 < batches.size() &&
            DirectoryTakesAliasItem(items[batches[i].last], reason, &last)) {
            check = ItemHeld(last);
        }
        const int32_t result = AddAliases(batches[i].array, user, check);
        if (result == kDirectoryFull) {
            // The directory keeps the first of a batch it has room for and drops the rest.
            const size_t end = items.empty() ? 0 : batches[i].last + 1;
            firstNotStored_ = end - std::min(droppedAtLimit_, end - first);
        }
        if (result != 0) {
            return result;
        }
        first = batches[i].last + 1;
    }
    return 0;
}

AliasesClient::HeldCheck AliasesClient::ItemHeld(const AliasItem& sent) {
    return [this, sent] {
        const AliasFilter by = !sent.k.empty()     ? AliasFilter::Alias
                               : !sent.akc.empty() ? AliasFilter::AccessKey
                                                   : AliasFilter::UnlockCode;
        const ItemsLookup found = FilterAliases(by == AliasFilter::Alias       ? sent.k
                                                : by == AliasFilter::AccessKey ? sent.akc
                                                                               : sent.uc,
                                                by);
        if (!found.answered) {
            return false;
        }
        for (const RequestParams& params : found) {
            AliasItem held;
            if (ReadAliasItem(params, held) && held.k == sent.k && held.v == sent.v &&
                held.ct == sent.ct && held.os == sent.os && held.uc == sent.uc &&
                held.dtuc == sent.dtuc && held.akc == sent.akc) {
                return true;
            }
        }
        return false;
    };
}

AliasesClient::HeldCheck AliasesClient::PublicKeyHeld(const std::string& key,
                                                      const std::vector<int32_t>& doors) {
    return [this, key, doors] {
        const DirectoryLookup<AccessKeyRecord> found = GetAccessKeyRecords(key);
        return found.answered && !found.rfid.empty() && found.apartment.empty() &&
               DirectoryDoorMask(found.doorAccess) == DirectoryDoorMask(doors);
    };
}

AliasesClient::HeldCheck AliasesClient::PublicCodeHeld(const std::string& code,
                                                       const std::vector<int32_t>& doors) {
    return [this, code, doors] {
        const DirectoryLookup<UnlockCodeRecord> found = GetUnlockCodeRecords(code);
        return found.answered && found.code == code && found.apartment.empty() &&
               DirectoryDoorMask(found.doorAccess) == DirectoryDoorMask(doors);
    };
}
