// The client's look-ups: the directory's filters by apartment, key or code, and an apartment's
// stored line settings.
#include <string>
#include <utility>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/server/JsonStringBuilder.h"
#include "common/text/TopicCatalogue.h"
#include "storage/CallerAlias.h"

namespace {

// A key card's number as the directory compares it.
std::string NormalAccessKey(const std::string& key) {
    CallerAlias probe("", "", 0, "", key.c_str(), 0, 0);
    probe.NormalizeAccessKey();
    return probe.AccessKey();
}

// The member of an item a filter finds it by.
const char* FilteredMember(AliasFilter by) {
    switch (by) {
        case AliasFilter::Alias:
            break;
        case AliasFilter::AccessKey:
            return "akc";
        case AliasFilter::UnlockCode:
            return "uc";
    }
    return "k";
}

// Whether an item of a filter's answer carries what the filter asked for: the directory finds
// apartments, cards and codes by their exact text, so anything else answers another request.
bool CarriesFilterValue(const RequestParams& item, const std::string& value, AliasFilter by) {
    std::string held;
    if (!item.GetString(FilteredMember(by), held)) {
        return false;
    }
    return by == AliasFilter::AccessKey ? NormalAccessKey(held) == NormalAccessKey(value)
                                        : held == value;
}

TopicId FilterTopic(AliasFilter by) {
    switch (by) {
        case AliasFilter::Alias:
            break;
        case AliasFilter::AccessKey:
            return TOPIC_ALIASES_FILTER_ACCESSKEY;
        case AliasFilter::UnlockCode:
            return TOPIC_ALIASES_FILTER_UNLOCKCODE;
    }
    return TOPIC_ALIASES_FILTER_ALIAS;
}

}  // namespace

AliasesClient::ItemsLookup AliasesClient::FilterAliases(const std::string& value, AliasFilter by) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder json;
    json.AddString("filterValue", value);
    const std::string reply =
        Request(filteredSlot_, Topic(FilterTopic(by)), json.Finish(), waits_.filterMs);
    // Only an object with its list is an answer; anything else found nothing and knows nothing.
    RequestParams answer;
    std::vector<RequestParams> items;
    if (reply.empty() || !answer.Parse(reply) || answer.Has("") ||
        !answer.GetObjectArray("list", items)) {
        return {};
    }
    for (const RequestParams& item : items) {
        if (!CarriesFilterValue(item, value, by)) {
            return {};
        }
    }
    return ItemsLookup(std::move(items), true);
}

std::vector<ApiAlias> AliasesClient::FindAliasesByKey(const std::string& id) {
    std::vector<ApiAlias> aliases;
    for (const RequestParams& params : FilterAliases(id, AliasFilter::Alias)) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            MergeAliasItem(aliases, item);
        }
    }
    return aliases;
}

DirectoryLookup<ApiAlias> AliasesClient::GetApartment(const std::string& id) {
    const ItemsLookup found = FilterAliases(id, AliasFilter::Alias);
    std::vector<ApiAlias> merged;
    for (const RequestParams& params : found) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            MergeAliasItem(merged, item);
        }
    }
    DirectoryLookup<ApiAlias> result(ApiAlias(), found.answered);
    for (const ApiAlias& alias : merged) {
        if (alias.key == id) {
            static_cast<ApiAlias&>(result) = alias;
            break;
        }
    }
    return result;
}

namespace {

// The records of a look-up's items.
template <class Record>
std::vector<Record> RecordsOf(const AliasesClient::ItemsLookup& found) {
    std::vector<Record> records;
    for (const RequestParams& params : found) {
        AliasItem item;
        if (ReadAliasItem(params, item)) {
            records.push_back(Record::FromItem(item));
        }
    }
    return records;
}

// The first record of a look-up's items that holds what was asked, or none with whether the
// directory answered.
template <class Record, class Holds>
DirectoryLookup<Record> FirstRecordOf(const AliasesClient::ItemsLookup& found, Holds holds) {
    for (const RequestParams& params : found) {
        AliasItem item;
        if (ReadAliasItem(params, item) && holds(item)) {
            return DirectoryLookup<Record>(Record::FromItem(item), true);
        }
    }
    return DirectoryLookup<Record>(Record(), found.answered);
}

}  // namespace

std::vector<AccessKeyRecord> AliasesClient::FindAccessKey(const std::string& key) {
    return RecordsOf<AccessKeyRecord>(FilterAliases(key, AliasFilter::AccessKey));
}

DirectoryLookup<AccessKeyRecord> AliasesClient::GetAccessKeyRecords(const std::string& key) {
    return FirstRecordOf<AccessKeyRecord>(FilterAliases(key, AliasFilter::AccessKey),
                                          [](const AliasItem&) { return true; });
}

std::vector<UnlockCodeRecord> AliasesClient::FindUnlockCode(const std::string& code) {
    return RecordsOf<UnlockCodeRecord>(FilterAliases(code, AliasFilter::UnlockCode));
}

DirectoryLookup<UnlockCodeRecord> AliasesClient::GetUnlockCodeRecords(const std::string& code) {
    return FirstRecordOf<UnlockCodeRecord>(
        FilterAliases(code, AliasFilter::UnlockCode),
        [&code](const AliasItem& item) { return item.uc == code; });
}

DirectoryLookup<RequestParams> AliasesClient::RetrieveAliasSettings(const ApiAlias& alias) {
    const RequestTurn::Hold turn = turn_.Take();
    JsonStringBuilder json;
    json.AddString("k", alias.key)
        .AddString("v", JoinAliasValue(alias.sipNumber, alias.analogNumber, alias.callType))
        .AddInt("ct", alias.callType)
        .AddNull("uc")
        .AddNull("akc")
        .AddInt("os", 0)
        .AddInt("dtuc", 0);
    const std::string reply = Request(settingsSlot_, Topic(TOPIC_ALIASES_SETTINGS_RETRIEVE),
                                      json.Finish(), waits_.settingsMs);
    if (reply.empty()) {
        return {};
    }
    // A set that came broken is an answer without a set, read as no set.
    RequestParams answer;
    if (!answer.Parse(reply) || answer.Has("")) {
        answer.values.clear();
    }
    return DirectoryLookup<RequestParams>(std::move(answer), true);
}
