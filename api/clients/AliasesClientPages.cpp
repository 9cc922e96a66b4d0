// The client's page walks: every alias, key, code or line settings set of the directory, page by
// page, walked again while the directory changes under it.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/clients/AliasTables.h"
#include "api/clients/AliasesClient.h"
#include "api/server/HttpListener.h"
#include "api/server/JsonStringBuilder.h"
#include "common/text/TopicCatalogue.h"

namespace {

std::string PagePayload(int64_t offset) {
    JsonStringBuilder json;
    json.AddRawValue("offset", std::to_string(offset)).AddInt("count", AliasesClient::kPageSize);
    return json.Finish();
}

}  // namespace

std::vector<RequestParams> ParseAliasListReply(const std::string& reply) {
    RequestParams answer;
    if (reply.empty() || !answer.Parse(reply) || answer.Has("")) {
        return {};
    }
    std::vector<RequestParams> items;
    answer.GetObjectArray("list", items);
    return items;
}

// An unanswered page, a page that ends the list short of its total, or a cap reached before the
// total leaves the walk part-way: false.
bool AliasesClient::ForEachPage(const char* topic, ReplySlot& slot, const ItemCallback& callback) {
    const RequestTurn::Hold turn = turn_.Take();
    int64_t received = 0;
    int64_t total = 0;
    bool last = false;
    for (int32_t requests = 0; requests < kMaxPageRequests; ++requests) {
        const std::string reply = Request(slot, topic, PagePayload(received), waits_.pageMs);
        if (reply.empty()) {
            return false;
        }
        walkedBytes_ += reply.size();
        RequestParams page;
        bool counted = false;
        if (page.Parse(reply) && !page.Has("")) {
            int32_t pageTotal = 0;
            if (page.GetInt("total", pageTotal)) {
                total = pageTotal;
                counted = true;
            }
        }
        const std::vector<RequestParams> items = ParseAliasListReply(reply);
        if (items.empty()) {
            return counted && received >= total;
        }
        received += static_cast<int64_t>(items.size());
        for (const RequestParams& item : items) {
            last = callback(item);
        }
        if (received >= total || !last) {
            return true;
        }
    }
    return false;
}

bool AliasesClient::ForEachAliasPage(const ItemCallback& callback) {
    return ForEachPage(Topic(TOPIC_ALIASES_LIST_RETRIEVE), listSlot_, callback);
}

bool AliasesClient::ForEachAliasSettingsPage(const ItemCallback& callback) {
    return ForEachPage(Topic(TOPIC_ALIASES_SETTINGS_LIST_RETRIEVE), settingsListSlot_, callback);
}

// Pages are asked for by offset: a record added or deleted between two pages shifts the ones
// after it, so a listing during which the directory announced a change is walked again (a few
// times at most) to give one state of the directory, not a mix of two. When even the last walk
// saw a change, the listing may lack records or hold one twice: it is not whole.
bool AliasesClient::WalkWhole(const std::function<bool()>& walk) {
    const RequestTurn::Hold turn = turn_.Take();
    bool whole = false;
    walkedBytes_ = 0;
    for (int32_t walks = 0; walks < kMaxWalks; ++walks) {
        const uint64_t before = changeNotices_.load();
        whole = walk();
        if (changeNotices_.load() == before) {
            break;
        }
        whole = false;
    }
    // The pages went through the heap (and the broker thread's) whatever the answer's size.
    if (walkedBytes_ >= kTrimAfterWalkBytes) {
        HttpListener::TrimAfterAnswer();
    }
    return whole;
}

std::vector<ApiAlias> AliasesClient::LoadAllAliases() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        aliases_.clear();
        aliasIndex_.clear();
        return ForEachAliasPage([this](const RequestParams& item) { return CollectAlias(item); });
    });
    std::vector<ApiAlias> loaded;
    loaded.swap(aliases_);
    std::unordered_map<std::string, size_t>().swap(aliasIndex_);
    return loaded;
}

std::vector<AccessKeyRecord> AliasesClient::LoadAllAccessKeys() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        accessKeys_.clear();
        return ForEachAliasPage(
            [this](const RequestParams& item) { return CollectAccessKey(item); });
    });
    std::vector<AccessKeyRecord> loaded;
    loaded.swap(accessKeys_);
    return loaded;
}

std::vector<UnlockCodeRecord> AliasesClient::LoadAllUnlockCodes() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        unlockCodes_.clear();
        return ForEachAliasPage(
            [this](const RequestParams& item) { return CollectUnlockCode(item); });
    });
    std::vector<UnlockCodeRecord> loaded;
    loaded.swap(unlockCodes_);
    return loaded;
}

std::map<std::string, ApiAliasSettings> AliasesClient::LoadAllAliasSettings() {
    const RequestTurn::Hold turn = turn_.Take();
    walkWhole_ = WalkWhole([this] {
        aliasSettings_.clear();
        return ForEachAliasSettingsPage(
            [this](const RequestParams& item) { return CollectAliasSettings(item); });
    });
    std::map<std::string, ApiAliasSettings> loaded;
    loaded.swap(aliasSettings_);
    return loaded;
}

bool AliasesClient::CollectAlias(const RequestParams& params) {
    const RequestTurn::Hold turn = turn_.Take();
    AliasItem item;
    if (ReadAliasItem(params, item)) {
        if (aliasIndex_.size() != aliases_.size()) {
            aliasIndex_.clear();
            for (size_t i = 0; i < aliases_.size(); ++i) {
                aliasIndex_.emplace(aliases_[i].key, i);
            }
        }
        MergeAliasItem(aliases_, aliasIndex_, item);
    }
    return true;
}

bool AliasesClient::CollectAccessKey(const RequestParams& params) {
    const RequestTurn::Hold turn = turn_.Take();
    AliasItem item;
    if (ReadAliasItem(params, item)) {
        accessKeys_.push_back(AccessKeyRecord::FromItem(item));
    }
    return true;
}

bool AliasesClient::CollectUnlockCode(const RequestParams& params) {
    const RequestTurn::Hold turn = turn_.Take();
    AliasItem item;
    if (ReadAliasItem(params, item)) {
        unlockCodes_.push_back(UnlockCodeRecord::FromItem(item));
    }
    return true;
}

bool AliasesClient::CollectAliasSettings(const RequestParams& item) {
    const RequestTurn::Hold turn = turn_.Take();
    ApiAliasSettings record;
    if (record.FromItem(item)) {
        aliasSettings_.emplace(record.k, record);
    }
    return true;
}
