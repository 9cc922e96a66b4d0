/*
 * Keeps the machine's VLAN interfaces on eth0 in line with the stored VLAN list. The base class
 * handles the list requests and calls the hooks here, which turn a list entry into an interface
 * configuration and set up or remove the interface while the handler is active. Deleting a VLAN
 * also removes its stored routes through the route handler. One extra request, answered here and
 * not by the base, publishes the names of the Ethernet interfaces present.
 */
#include "sysconfig/VLanListHandler.h"

#include <ifaddrs.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "sysconfig/ListRequests.h"
#include "sysconfig/RouteListHandler.h"

namespace {

constexpr const char* kBase = "eth0";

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

// Writes no closing zero and leaves the field untouched when the text does not fit with one, so
// the field must be zeroed beforehand, as ConfigOf does. A 16-byte field takes at most 15
// characters.
void CopyText(char* field, size_t size, const char* text) {
    size_t length = strlen(text);
    if (length < size) {
        memcpy(field, text, length);
    }
}

// One field's line: only a changed one for an update.
void LogField(const char* label, const char* field, const std::string* oldValue,
              const std::string* newValue) {
    // The null side tells the case: no old value is an add, no new value a delete. At least one
    // must be given, since two nulls would end up dereferencing newValue.
    if (oldValue == nullptr) {
        Log("[I] %s, field: %s, new value:%s", label, field, newValue->c_str());
    } else if (newValue == nullptr) {
        Log("[I] %s, field: %s, old value:%s", label, field, oldValue->c_str());
    } else if (*oldValue != *newValue) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", label, field, oldValue->c_str(),
            newValue->c_str());
    }
}

// The pointer to member lets one function serve every unsigned field. The 0 that stands in for a
// missing side is not printed.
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
    // Copies the value into the caller's string and returns its address, or null for a missing
    // side. The old and the new value need separate strings: with a shared one they would compare
    // equal and an update would log nothing.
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

namespace {

// Filled by position, so the order must follow the members of ListHandlerTexts. Accepts compares
// the request name with one of these texts, deleteName.
ListHandlerTexts VlanTexts() {
    return {Topic(TOPIC_VLAN_LIST_RETRIEVE),
            Topic(TOPIC_VLAN_LIST_ADD),
            Topic(TOPIC_VLAN_LIST_UPDATE),
            Topic(TOPIC_VLAN_LIST_DELETE),
            Topic(TOPIC_VLAN_LIST),
            Topic(TOPIC_VLAN_LIST_CHANGED),
            "AddVLan",
            "DeleteAliases",
            "UpdateAlias",
            "Add vlan",
            "Delete vlan",
            "Update vlan"};
}

}  // namespace

// Without a route handler (null) the VLAN list still works, but deleting a VLAN leaves its stored
// routes alone.
VLanListHandler::VLanListHandler(MqttConnection& connection, RouteListHandler* routes)
    : ListHandlerBase(connection, VlanTexts()), routes_(routes) {
    topics_.insert(Topic(TOPIC_VLAN_INTERFACES_LIST_RETRIEVE));
    connection_.AddHandler(this);
}

VLanListHandler::~VLanListHandler() {
    connection_.RemoveHandler(this);
}

InterfaceConfig VLanListHandler::ConfigOf(VLanInterfaceModel& vlan) {
    InterfaceConfig config;
    // Gives each text that CopyText fills its closing zero, and leaves one that does not fit
    // empty.
    memset(&config, 0, sizeof config);
    config.dhcpEnabled = vlan.dhcpEnabled->value ? 1 : 0;
    int32_t number = static_cast<int32_t>(vlan.number->value);
    // Copying bytes works whatever the alignment of the member inside the configuration block.
    memcpy(&config.number, &number, sizeof number);
    CopyText(config.ip, sizeof config.ip, vlan.ip->value);
    CopyText(config.broadcast, sizeof config.broadcast, vlan.broadcast->value);
    CopyText(config.netmask, sizeof config.netmask, vlan.netmask->value);
    uint16_t mtu = static_cast<uint16_t>(vlan.mtu->value);
    memcpy(&config.mtu, &mtu, sizeof mtu);
    return config;
}

int VLanListHandler::OnMessage(const char* topic, const char* payload, int length) {
    // The content of the payload does not matter here, only that there is one; other topics, and
    // calls without a payload, go to the base class.
    if (payload != nullptr && length >= 0 &&
        StrEqual(topic, Topic(TOPIC_VLAN_INTERFACES_LIST_RETRIEVE), -1)) {
        PublishInterfaces();
        return 1;
    }
    return ListHandlerBase::OnMessage(topic, payload, length);
}

// A number the system cannot set up is never stored; one stored before can still be deleted.
bool VLanListHandler::Accepts(VLanInterfaceModel& vlan, const char* request) {
    if (strcmp(request, texts_.deleteName) == 0 || IsVlanNumber(vlan.number->value)) {
        return true;
    }
    Log("[E] %s. VLAN number %u outside %d..%d", request, vlan.number->value, kFirstVlanNumber,
        kLastVlanNumber);
    return false;
}

void VLanListHandler::OnAdded(VLanInterfaceModel& vlan) {
    if (active_.load()) {
        SetupVlanInterface(kBase, ConfigOf(vlan));
    }
}

void VLanListHandler::OnDeleted(VLanInterfaceModel& vlan) {
    int32_t number = static_cast<int32_t>(vlan.number->value);
    // Done even while inactive, because the stored routes must go along with the VLAN. It comes
    // before the interface is removed: the kernel drops an interface's routes with it, and a later
    // delete command would find nothing.
    if (routes_ != nullptr) {
        routes_->RemoveVlanRoutes(number);
    }
    if (active_.load()) {
        RemoveVlanInterface(kBase, number);
    }
}

void VLanListHandler::OnUpdated(VLanInterfaceModel& stored, VLanInterfaceModel& replacement) {
    if (active_.load()) {
        // Removes by the stored number, as the update may change it: going from 10 to 20 takes
        // down VLAN 10 and sets up VLAN 20.
        RemoveVlanInterface(kBase, static_cast<int32_t>(stored.number->value));
        // Asked again because the handler may have been made inactive during the removal; the
        // interface then stays down.
        if (active_.load()) {
            SetupVlanInterface(kBase, ConfigOf(replacement));
        }
    }
}

// Unlike the hooks for single changes, this one does not look at active_ itself.
void VLanListHandler::OnWalk(bool setup, VLanInterfaceModel& vlan) {
    if (setup) {
        SetupVlanInterface(kBase, ConfigOf(vlan));
    } else {
        RemoveVlanInterface(kBase, static_cast<int32_t>(vlan.number->value));
    }
}

void VLanListHandler::LogChange(const char* label, VLanInterfaceModel* oldVlan,
                                VLanInterfaceModel* newVlan) {
    LogVlanChange(label, oldVlan, newVlan);
}

// Lists what the system has now, not what is stored. If the system query fails, the result is the
// text of an empty list.
std::string VLanListHandler::InterfacesText() {
    VlanInterfaceList list;
    ifaddrs* found = nullptr;
    if (getifaddrs(&found) == 0) {
        for (ifaddrs* entry = found; entry != nullptr; entry = entry->ifa_next) {
            // getifaddrs returns one entry per address, and the address may be null. The AF_PACKET
            // entry exists once per interface even without an IP address, so an eth0 with IPv4 and
            // IPv6 is listed once. The name test finds "eth" anywhere, so eth0, eth0.10 and veth1
            // all match.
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
