#include "sysconfig/VLanListHandler.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "json/Log.h"
#include "sysconfig/ListRequests.h"
#include "sysconfig/RouteListHandler.h"

namespace {

constexpr int kWalkPage = 100;
constexpr const char* kBase = "eth0";

using VLanRequestList = RequestList<VLanInterfaceModel>;
using VLanUpdate = UpdatePair<VLanInterfaceModel>;

class VlanInterfaceItem : public JsonObject {
public:
    explicit VlanInterfaceItem(const char* text = "") {
        name = InsertValue("name", text, 32, false);
    }
    JsonStringField* name;
};

class VlanInterfaceList : public JsonArray {
public:
    VlanInterfaceList() : JsonArray(true) {}
    JsonObject* CreateItem() override { return new VlanInterfaceItem(); }
};

void CopyText(char* field, size_t size, const char* text) {
    size_t length = strlen(text);
    if (length < size) {
        memcpy(field, text, length);
    }
}

// One field's line: only a changed one for an update.
void LogField(const char* label, const char* field, const std::string* oldValue,
              const std::string* newValue) {
    if (oldValue == nullptr) {
        Log("[I] %s, field: %s, new value:%s", label, field, newValue->c_str());
    } else if (newValue == nullptr) {
        Log("[I] %s, field: %s, old value:%s", label, field, oldValue->c_str());
    } else if (*oldValue != *newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", label, field, oldValue->c_str(),
            newValue->c_str());
    }
}

void LogNumber(const char* label, const char* field, VLanInterfaceModel* oldVlan,
               VLanInterfaceModel* newVlan, JsonUIntField* VLanInterfaceModel::*member) {
    int oldValue = oldVlan != nullptr ? static_cast<int>((oldVlan->*member)->value) : 0;
    int newValue = newVlan != nullptr ? static_cast<int>((newVlan->*member)->value) : 0;
    if (oldVlan == nullptr) {
        Log("[I] %s, field: %s, new value:%d", label, field, newValue);
    } else if (newVlan == nullptr) {
        Log("[I] %s, field: %s, old value:%d", label, field, oldValue);
    } else if (oldValue != newValue) {
        Log("[I] %s, field: %s, old value:%d, new value:%d", label, field, oldValue, newValue);
    }
}

}  // namespace

void LogVlanChange(const char* label, VLanInterfaceModel* oldVlan, VLanInterfaceModel* newVlan) {
    auto text = [](VLanInterfaceModel* vlan, JsonStringField* VLanInterfaceModel::*member,
                   std::string& out) -> const std::string* {
        if (vlan == nullptr) {
            return nullptr;
        }
        out = (vlan->*member)->value;
        return &out;
    };
    auto flag = [](VLanInterfaceModel* vlan, std::string& out) -> const std::string* {
        if (vlan == nullptr) {
            return nullptr;
        }
        out = vlan->dhcpEnabled->value ? "true" : "false";
        return &out;
    };
    std::string a;
    std::string b;
    LogField(label, "broadcast", text(oldVlan, &VLanInterfaceModel::broadcast, a),
             text(newVlan, &VLanInterfaceModel::broadcast, b));
    LogField(label, "dhcpEnabled", flag(oldVlan, a), flag(newVlan, b));
    LogField(label, "ip", text(oldVlan, &VLanInterfaceModel::ip, a),
             text(newVlan, &VLanInterfaceModel::ip, b));
    LogField(label, "netmask", text(oldVlan, &VLanInterfaceModel::netmask, a),
             text(newVlan, &VLanInterfaceModel::netmask, b));
    LogNumber(label, "mtu", oldVlan, newVlan, &VLanInterfaceModel::mtu);
    LogNumber(label, "number", oldVlan, newVlan, &VLanInterfaceModel::number);
}

VLanListHandler::VLanListHandler(MqttConnection& connection, RouteListHandler* routes)
    : connection_(connection), routes_(routes), list_(0, VLanList::kLimit) {
    topics_.insert(Topic(TOPIC_VLAN_LIST_RETRIEVE));
    topics_.insert(Topic(TOPIC_VLAN_INTERFACES_LIST_RETRIEVE));
    topics_.insert(Topic(TOPIC_VLAN_LIST_ADD));
    topics_.insert(Topic(TOPIC_VLAN_LIST_UPDATE));
    topics_.insert(Topic(TOPIC_VLAN_LIST_DELETE));
    list_.window->offset->value = 0;
    list_.window->count->value = kWalkPage;
    list_.Load();
    connection_.AddHandler(this);
}

VLanListHandler::~VLanListHandler() {
    connection_.RemoveHandler(this);
}

InterfaceConfig VLanListHandler::ConfigOf(VLanInterfaceModel& vlan) {
    InterfaceConfig config;
    memset(&config, 0, sizeof config);
    config.dhcpEnabled = vlan.dhcpEnabled->value ? 1 : 0;
    int32_t number = static_cast<int32_t>(vlan.number->value);
    memcpy(&config.number, &number, sizeof number);
    CopyText(config.ip, sizeof config.ip, vlan.ip->value);
    CopyText(config.broadcast, sizeof config.broadcast, vlan.broadcast->value);
    CopyText(config.netmask, sizeof config.netmask, vlan.netmask->value);
    uint16_t mtu = static_cast<uint16_t>(vlan.mtu->value);
    memcpy(&config.mtu, &mtu, sizeof mtu);
    return config;
}

int VLanListHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (payload == nullptr || length < 0) {
        return 0;
    }
    if (StrEqual(topic, Topic(TOPIC_VLAN_LIST_RETRIEVE), -1)) {
        RetrieveList(payload, length);
    } else if (StrEqual(topic, Topic(TOPIC_VLAN_INTERFACES_LIST_RETRIEVE), -1)) {
        PublishInterfaces();
    } else if (StrEqual(topic, Topic(TOPIC_VLAN_LIST_ADD), -1)) {
        AddItems(payload, length);
    } else if (StrEqual(topic, Topic(TOPIC_VLAN_LIST_DELETE), -1)) {
        DeleteItems(payload, length);
    } else if (StrEqual(topic, Topic(TOPIC_VLAN_LIST_UPDATE), -1)) {
        UpdateItem(payload, length);
    } else {
        return 0;
    }
    return 1;
}

void VLanListHandler::LoadWhole() {
    list_.window->offset->value = 0;
    list_.window->count->value = VLanList::kLimit;
    list_.Load();
}

void VLanListHandler::RetrieveList(const char* payload, int length) {
    PagingModel paging;
    if (!paging.FromJsonString(payload, length)) {
        Log("[E] RetrieveAliasesList. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "AddItem");
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    list_.window->offset->value = paging.offset->value;
    list_.window->count->value = paging.count->value;
    list_.Load();
    PagedListModel answer(paging.offset->value, paging.count->value, list_.totalCount, &list_);
    connection_.Publish(Topic(TOPIC_VLAN_LIST), JsonText(answer).c_str(), 0);
}

void VLanListHandler::AddItems(const char* payload, int length) {
    auto* requested = new VLanRequestList();
    SettingsListChangeModel change(requested);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!change.FromJsonString(payload, length) ||
        !change.GetOrigin(&origin_, user_, sizeof user_)) {
        Log("[E] AddVLan. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "AddItem");
        return;
    }
    LoadWhole();
    std::vector<JsonObject*> items;
    items.swap(requested->items);
    for (JsonObject* item : items) {
        auto* vlan = static_cast<VLanInterfaceModel*>(item);
        if (!list_.Add(vlan)) {
            delete vlan;
            continue;
        }
        ++list_.totalCount;
        if (active_.load()) {
            SetupVlanInterface(kBase, ConfigOf(*vlan));
        }
        LogSettingsChanged(user_, origin_);
        LogVlanChange("Add vlan", nullptr, vlan);
    }
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "AddItems");
}

void VLanListHandler::DeleteItems(const char* payload, int length) {
    auto* requested = new VLanRequestList();
    SettingsListChangeModel change(requested);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!change.FromJsonString(payload, length) ||
        !change.GetOrigin(&origin_, user_, sizeof user_)) {
        Log("[E] DeleteAliases. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "AddItem");
        return;
    }
    LoadWhole();
    for (JsonObject* item : requested->items) {
        auto* vlan = static_cast<VLanInterfaceModel*>(item);
        int32_t number = static_cast<int32_t>(vlan->number->value);
        if (routes_ != nullptr) {
            routes_->RemoveVlanRoutes(number);
        }
        if (active_.load()) {
            RemoveVlanInterface(kBase, number);
        }
        LogSettingsChanged(user_, origin_);
        LogVlanChange("Delete vlan", vlan, nullptr);
        list_.Remove(vlan);
    }
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "DeleteItems");
}

void VLanListHandler::UpdateItem(const char* payload, int length) {
    auto* pair = new VLanUpdate();
    SettingsChangeModel change(pair);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!change.FromJsonString(payload, length) ||
        !change.GetOrigin(&origin_, user_, sizeof user_)) {
        Log("[E] UpdateAlias. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "AddItems");
        return;
    }
    LoadWhole();
    auto* stored = static_cast<VLanInterfaceModel*>(list_.Find(&pair->oldValue));
    if (stored == nullptr) {
        return;
    }
    // Renumbered onto another stored VLAN: the list would hold that number twice.
    auto other = list_.JsonArray::Find(&pair->newValue);
    if (other != list_.items.end() && *other != stored) {
        char text[128];
        pair->newValue.ToJsonString(text, sizeof text);
        Log("[E] List::Add. already exists %s", text);
        return;
    }
    if (active_.load()) {
        RemoveVlanInterface(kBase, static_cast<int32_t>(stored->number->value));
        if (active_.load()) {
            SetupVlanInterface(kBase, ConfigOf(pair->newValue));
        }
    }
    LogSettingsChanged(user_, origin_);
    LogVlanChange("Update vlan", stored, &pair->newValue);
    stored->CloneFrom(&pair->newValue);
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_VLAN_LIST_CHANGED), "UpdateList");
}

std::string VLanListHandler::InterfacesText() {
    VlanInterfaceList list;
    ifaddrs* found = nullptr;
    if (getifaddrs(&found) == 0) {
        for (ifaddrs* entry = found; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_PACKET &&
                entry->ifa_name != nullptr && strstr(entry->ifa_name, "eth") != nullptr) {
                list.Add(new VlanInterfaceItem(entry->ifa_name));
            }
        }
        freeifaddrs(found);
    }
    // Sized to the text: a fixed buffer would cut the list of a panel with many VLANs.
    return JsonText(list);
}

void VLanListHandler::PublishInterfaces() {
    connection_.Publish(Topic(TOPIC_VLAN_INTERFACES_LIST), InterfacesText().c_str(), 0);
}

void VLanListHandler::SetupAllVlans() {
    WalkAll(true);
}

void VLanListHandler::RemoveAllVlans() {
    WalkAll(false);
}

void VLanListHandler::WalkAll(bool setup) {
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
            auto* vlan = static_cast<VLanInterfaceModel*>(item);
            if (setup) {
                SetupVlanInterface(kBase, ConfigOf(*vlan));
            } else {
                RemoveVlanInterface(kBase, static_cast<int32_t>(vlan->number->value));
            }
        }
        int next = offset + kWalkPage;
        count = offset + 2 * kWalkPage < total ? kWalkPage : total - next;
        offset = next;
    }
}
