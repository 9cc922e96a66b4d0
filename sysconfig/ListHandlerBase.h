// The request flow the stored-list handlers (routes, VLANs) have in common: a page of the list,
// adding, updating and deleting items with their change lines and "changed" answers, and the walk
// over every stored item a page at a time. The handler of one kind gives its topics, log texts and
// what an item does to the system.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/TextCompare.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "sysconfig/ListRequests.h"

struct ListHandlerTexts {
    const char* retrieveTopic;
    const char* addTopic;
    const char* updateTopic;
    const char* deleteTopic;
    const char* listTopic;
    const char* changedTopic;
    // Names of the requests in their error lines.
    const char* addName;
    const char* deleteName;
    const char* updateName;
    // Labels of the change lines.
    const char* addLabel;
    const char* deleteLabel;
    const char* updateLabel;
};

template <class ListType, class Item>
class ListHandlerBase : public MqttHandler {
public:
    ListHandlerBase(const ListHandlerBase&) = delete;
    ListHandlerBase& operator=(const ListHandlerBase&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override {
        if (payload == nullptr || length < 0) {
            return 0;
        }
        if (StrEqual(topic, texts_.retrieveTopic, -1)) {
            RetrieveList(payload, length);
        } else if (StrEqual(topic, texts_.addTopic, -1)) {
            AddItems(payload, length);
        } else if (StrEqual(topic, texts_.deleteTopic, -1)) {
            DeleteItems(payload, length);
        } else if (StrEqual(topic, texts_.updateTopic, -1)) {
            UpdateItem(payload, length);
        } else {
            return 0;
        }
        return 1;
    }

    // While clear the list changes but no system command runs.
    void SetActive(bool active) { active_.store(active); }
    bool IsActive() const { return active_.load(); }

protected:
    static constexpr int kWalkPage = 100;

    // The derived handler adds itself to the connection once it is whole, and removes itself
    // first thing in its destructor.
    ListHandlerBase(MqttConnection& connection, const ListHandlerTexts& texts)
        : connection_(connection), texts_(texts), list_(0, ListType::kLimit) {
        topics_.insert(texts_.retrieveTopic);
        topics_.insert(texts_.addTopic);
        topics_.insert(texts_.updateTopic);
        topics_.insert(texts_.deleteTopic);
        list_.window->offset->value = 0;
        list_.window->count->value = kWalkPage;
        list_.Load();
    }
    ~ListHandlerBase() override = default;

    // False refuses the item of the named request (after its own error line).
    virtual bool Accepts(Item& item, const char* request) = 0;
    // Whether an add that took none of its items is answered as a failed request, so that the
    // requester never takes it for done.
    virtual bool FailsEmptyAdd() const { return false; }
    // What a stored, removed or replaced item does to the system; called under the mutex.
    virtual void OnAdded(Item& item) = 0;
    virtual void OnDeleted(Item& item) = 0;
    virtual void OnUpdated(Item& stored, Item& replacement) = 0;
    // One item of the walk over every stored item, while active.
    virtual void OnWalk(bool add, Item& item) = 0;
    virtual void LogChange(const char* label, Item* oldItem, Item* newItem) = 0;

    // Loads every stored item: the list holds up to its limit and keeps the rest for the store.
    void LoadWhole() {
        list_.window->offset->value = 0;
        list_.window->count->value = ListType::kLimit;
        list_.Load();
    }

    void WalkAll(bool add) {
        // Held so that a request between two pages never stores a window of the list.
        std::lock_guard<std::mutex> guard(mutex_);
        list_.window->offset->value = 0;
        list_.window->count->value = kWalkPage;
        list_.Load();
        int total = list_.totalCount;
        int offset = 0;
        int count = total < kWalkPage ? total : kWalkPage;
        while (count > 0) {
            if (offset > 0) {
                list_.window->offset->value = offset;
                list_.window->count->value = count;
                list_.Load();
            }
            for (JsonObject* item : list_.items) {
                if (!active_.load()) {
                    break;
                }
                OnWalk(add, *static_cast<Item*>(item));
            }
            int next = offset + kWalkPage;
            count = offset + 2 * kWalkPage < total ? kWalkPage : total - next;
            offset = next;
        }
    }

    // Stores the changed list. A list that cannot be stored is read back as it is stored and the
    // change refused: nothing of it reaches the system or is announced as done.
    bool StoreChange(const char* request) {
        if (list_.Store()) {
            return true;
        }
        Log("[E] %s. List not stored, change refused", request);
        LoadWhole();
        return false;
    }

    MqttConnection& connection_;
    const ListHandlerTexts texts_;
    ListType list_;
    std::atomic<bool> active_{false};
    int origin_ = 0;
    char user_[32] = {};
    std::mutex mutex_;

private:
    void RetrieveList(const char* payload, int length) {
        PagingModel paging;
        if (!paging.FromJsonString(payload, length)) {
            Log("[E] RetrieveAliasesList. Json parse error");
            PublishOrigin(connection_, texts_.changedTopic, "AddItem");
            return;
        }
        std::lock_guard<std::mutex> guard(mutex_);
        list_.window->offset->value = paging.offset->value;
        list_.window->count->value = paging.count->value;
        list_.Load();
        PagedListModel answer(paging.offset->value, paging.count->value, list_.totalCount, &list_);
        connection_.Publish(texts_.listTopic, JsonText(answer).c_str(), 0);
    }

    void AddItems(const char* payload, int length) {
        auto* requested = new RequestList<Item>();
        SettingsListChangeModel change(requested);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!change.FromJsonString(payload, length) ||
            !change.GetOrigin(&origin_, user_, sizeof user_)) {
            Log("[E] %s. Json parse error", texts_.addName);
            PublishOrigin(connection_, texts_.changedTopic, "AddItem");
            return;
        }
        LoadWhole();
        std::vector<JsonObject*> items;
        items.swap(requested->items);
        std::vector<Item*> added;
        for (JsonObject* entry : items) {
            auto* item = static_cast<Item*>(entry);
            // Refused by the list with its own line: full, or an equal item already stored.
            if (!Accepts(*item, texts_.addName) || !list_.Add(item)) {
                delete item;
                continue;
            }
            ++list_.totalCount;
            added.push_back(item);
        }
        if (added.empty() && !items.empty() && FailsEmptyAdd()) {
            PublishOrigin(connection_, texts_.changedTopic, "AddItem");
            return;
        }
        // A refused add leaves the stored list as it is.
        if (!added.empty() && !StoreChange(texts_.addName)) {
            PublishOrigin(connection_, texts_.changedTopic, "AddItem");
            return;
        }
        for (Item* item : added) {
            OnAdded(*item);
            LogSettingsChanged(user_, origin_);
            LogChange(texts_.addLabel, nullptr, item);
        }
        PublishOrigin(connection_, texts_.changedTopic, "AddItems");
    }

    void DeleteItems(const char* payload, int length) {
        auto* requested = new RequestList<Item>();
        SettingsListChangeModel change(requested);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!change.FromJsonString(payload, length) ||
            !change.GetOrigin(&origin_, user_, sizeof user_)) {
            Log("[E] %s. Json parse error", texts_.deleteName);
            PublishOrigin(connection_, texts_.changedTopic, "AddItem");
            return;
        }
        LoadWhole();
        std::vector<Item*> deleted;
        for (JsonObject* entry : requested->items) {
            auto* item = static_cast<Item*>(entry);
            if (!Accepts(*item, texts_.deleteName)) {
                continue;
            }
            // One that is not stored is still taken off the system; the store writes the list
            // back whole (a list that cannot be read or written refuses the delete).
            list_.Remove(item);
            deleted.push_back(item);
        }
        if (!StoreChange(texts_.deleteName)) {
            PublishOrigin(connection_, texts_.changedTopic, "AddItem");
            return;
        }
        for (Item* item : deleted) {
            OnDeleted(*item);
            LogSettingsChanged(user_, origin_);
            LogChange(texts_.deleteLabel, item, nullptr);
        }
        PublishOrigin(connection_, texts_.changedTopic, "DeleteItems");
    }

    void UpdateItem(const char* payload, int length) {
        auto* pair = new UpdatePair<Item>();
        SettingsChangeModel change(pair);
        std::lock_guard<std::mutex> guard(mutex_);
        if (!change.FromJsonString(payload, length) ||
            !change.GetOrigin(&origin_, user_, sizeof user_)) {
            Log("[E] %s. Json parse error", texts_.updateName);
            PublishOrigin(connection_, texts_.changedTopic, "AddItems");
            return;
        }
        LoadWhole();
        auto* stored = static_cast<Item*>(list_.Find(&pair->oldValue));
        if (stored != nullptr && list_.window->offset->value != 0) {
            // Found on a page past the held list: storing that page would drop every other item.
            Log("[E] %s. Item past the first %d not changed", texts_.updateName, ListType::kLimit);
            LoadWhole();
            return;
        }
        if (stored == nullptr || !Accepts(pair->newValue, texts_.updateName)) {
            return;
        }
        // Another stored item with the new values would make two equal entries.
        auto other = list_.JsonArray::Find(&pair->newValue);
        if (other != list_.items.end() && *other != stored) {
            char text[128];
            pair->newValue.ToJsonString(text, sizeof text);
            Log("[E] List::Add. already exists %s", text);
            return;
        }
        Item previous;
        previous.CloneFrom(stored);
        stored->CloneFrom(&pair->newValue);
        // Refused like an update of an item that is not there: nothing is published.
        if (!StoreChange(texts_.updateName)) {
            return;
        }
        OnUpdated(previous, pair->newValue);
        LogSettingsChanged(user_, origin_);
        LogChange(texts_.updateLabel, &previous, &pair->newValue);
        PublishOrigin(connection_, texts_.changedTopic, "UpdateList");
    }
};
