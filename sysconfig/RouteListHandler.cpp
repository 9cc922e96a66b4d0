#include "sysconfig/RouteListHandler.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/payloads/PagingModel.h"
#include "common/payloads/SettingsChangeModel.h"
#include "common/runtime/MqttConnection.h"
#include "common/text/TextCompare.h"
#include "common/text/TopicCatalogue.h"
#include "json/Log.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/ListRequests.h"
#include "sysconfig/ShellCommands.h"

namespace {

constexpr int kWalkPage = 100;
constexpr int kFirstVlan = 1;
constexpr int kLastVlan = 4094;

using RouteRequestList = RequestList<RouteItem>;
using RouteUpdate = UpdatePair<RouteItem>;

bool IsRouteInterface(const char* iface) {
    if (strcmp(iface, "eth0") == 0) {
        return true;
    }
    if (strncmp(iface, "eth0.", 5) != 0) {
        return false;
    }
    const char* digits = iface + 5;
    size_t count = strspn(digits, "0123456789");
    if (count == 0 || count > 4 || digits[count] != '\0' || digits[0] == '0') {
        return false;
    }
    int number = atoi(digits);
    return number >= kFirstVlan && number <= kLastVlan;
}

void LogTextField(const char* label, const char* field, const char* oldValue,
                  const char* newValue) {
    if (oldValue == nullptr) {
        Log("[I] %s, field: %s, new value:%s", label, field, newValue);
    } else if (newValue == nullptr) {
        Log("[I] %s, field: %s, old value:%s", label, field, oldValue);
    } else if (strcmp(oldValue, newValue) != 0) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", label, field, oldValue, newValue);
    }
}

}  // namespace

void LogRouteChange(const char* label, RouteItem* oldRoute, RouteItem* newRoute) {
    auto text = [](RouteItem* route, JsonStringField* RouteItem::*field) -> const char* {
        return route != nullptr ? (route->*field)->value : nullptr;
    };
    LogTextField(label, "gateway", text(oldRoute, &RouteItem::gateway),
                 text(newRoute, &RouteItem::gateway));
    LogTextField(label, "iface", text(oldRoute, &RouteItem::iface),
                 text(newRoute, &RouteItem::iface));
    int oldMetric = oldRoute != nullptr ? static_cast<int>(oldRoute->metric->value) : 0;
    int newMetric = newRoute != nullptr ? static_cast<int>(newRoute->metric->value) : 0;
    if (oldRoute == nullptr) {
        Log("[I] %s, field: %s, new value:%d", label, "metric", newMetric);
    } else if (newRoute == nullptr) {
        Log("[I] %s, field: %s, old value:%d", label, "metric", oldMetric);
    } else if (oldMetric != newMetric) {
        Log("[I] %s, field: %s, old value:%d, new value:%d", label, "metric", oldMetric, newMetric);
    }
    LogTextField(label, "netmask", text(oldRoute, &RouteItem::netmask),
                 text(newRoute, &RouteItem::netmask));
    LogTextField(label, "subnet", text(oldRoute, &RouteItem::subnet),
                 text(newRoute, &RouteItem::subnet));
}

RouteListHandler::RouteListHandler(MqttConnection& connection)
    : connection_(connection), list_(0, RouteList::kLimit) {
    topics_.insert(Topic(TOPIC_ROUTE_LIST_RETRIEVE));
    topics_.insert(Topic(TOPIC_ROUTE_LIST_ADD));
    topics_.insert(Topic(TOPIC_ROUTE_LIST_UPDATE));
    topics_.insert(Topic(TOPIC_ROUTE_LIST_DELETE));
    list_.window->offset->value = 0;
    list_.window->count->value = kWalkPage;
    list_.Load();
    connection_.AddHandler(this);
}

RouteListHandler::~RouteListHandler() {
    connection_.RemoveHandler(this);
}

bool RouteListHandler::IsValidRoute(RouteItem& route) {
    return DottedQuadCheck(route.subnet->value) && DottedQuadCheck(route.netmask->value) &&
           DottedQuadCheck(route.gateway->value) && IsRouteInterface(route.iface->value);
}

int RouteListHandler::OnMessage(const char* topic, const char* payload, int length) {
    if (payload == nullptr || length < 0) {
        return 0;
    }
    if (StrEqual(topic, Topic(TOPIC_ROUTE_LIST_RETRIEVE), -1)) {
        RetrieveList(payload, length);
    } else if (StrEqual(topic, Topic(TOPIC_ROUTE_LIST_ADD), -1)) {
        AddItems(payload, length);
    } else if (StrEqual(topic, Topic(TOPIC_ROUTE_LIST_DELETE), -1)) {
        DeleteItems(payload, length);
    } else if (StrEqual(topic, Topic(TOPIC_ROUTE_LIST_UPDATE), -1)) {
        UpdateItem(payload, length);
    } else {
        return 0;
    }
    return 1;
}

void RouteListHandler::LoadWhole() {
    list_.window->offset->value = 0;
    list_.window->count->value = RouteList::kLimit;
    list_.Load();
}

void RouteListHandler::RunRouteCommand(bool add, RouteItem& route) {
    if (!active_.load()) {
        return;
    }
    if (!IsValidRoute(route)) {
        Log("[E] Route command refused, invalid route %s", JsonText(route).c_str());
        return;
    }
    std::string metric = std::to_string(route.metric->value);
    std::string line;
    if (!FormatWithin(line, 127,
                      add ? "route add -net %s netmask %s gw %s metric %s %s"
                          : "route del -net %s netmask %s gw %s metric %s %s",
                      route.subnet->value, route.netmask->value, route.gateway->value,
                      metric.c_str(), route.iface->value)) {
        return;
    }
    RunShellCommand({"route", add ? "add" : "del", "-net", route.subnet->value, "netmask",
                     route.netmask->value, "gw", route.gateway->value, "metric", metric,
                     route.iface->value});
}

void RouteListHandler::RetrieveList(const char* payload, int length) {
    PagingModel paging;
    if (!paging.FromJsonString(payload, length)) {
        Log("[E] RetrieveAliasesList. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "AddItem");
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    list_.window->offset->value = paging.offset->value;
    list_.window->count->value = paging.count->value;
    list_.Load();
    PagedListModel answer(paging.offset->value, paging.count->value, list_.totalCount, &list_);
    connection_.Publish(Topic(TOPIC_ROUTE_LIST), JsonText(answer).c_str(), 0);
}

void RouteListHandler::AddItems(const char* payload, int length) {
    auto* requested = new RouteRequestList();
    SettingsListChangeModel change(requested);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!change.FromJsonString(payload, length) ||
        !change.GetOrigin(&origin_, user_, sizeof user_)) {
        Log("[E] AddRoutes. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "AddItem");
        return;
    }
    LoadWhole();
    std::vector<JsonObject*> items;
    items.swap(requested->items);
    for (JsonObject* item : items) {
        auto* route = static_cast<RouteItem*>(item);
        if (!IsValidRoute(*route)) {
            Log("[E] AddRoutes. Invalid route %s", JsonText(*route).c_str());
            delete route;
            continue;
        }
        // Refused with the list's own line: full, or an equal route already stored.
        if (!list_.Add(route)) {
            delete route;
            continue;
        }
        ++list_.totalCount;
        RunRouteCommand(true, *route);
        LogSettingsChanged(user_, origin_);
        LogRouteChange("Add route", nullptr, route);
    }
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "AddItems");
}

void RouteListHandler::DeleteItems(const char* payload, int length) {
    auto* requested = new RouteRequestList();
    SettingsListChangeModel change(requested);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!change.FromJsonString(payload, length) ||
        !change.GetOrigin(&origin_, user_, sizeof user_)) {
        Log("[E] DeleteAliases. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "AddItem");
        return;
    }
    LoadWhole();
    for (JsonObject* item : requested->items) {
        auto* route = static_cast<RouteItem*>(item);
        if (!IsValidRoute(*route)) {
            Log("[E] DeleteAliases. Invalid route %s", JsonText(*route).c_str());
            continue;
        }
        RunRouteCommand(false, *route);
        LogSettingsChanged(user_, origin_);
        LogRouteChange("Delete route", route, nullptr);
        list_.Remove(route);
    }
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "DeleteItems");
}

void RouteListHandler::UpdateItem(const char* payload, int length) {
    auto* pair = new RouteUpdate();
    SettingsChangeModel change(pair);
    std::lock_guard<std::mutex> guard(mutex_);
    if (!change.FromJsonString(payload, length) ||
        !change.GetOrigin(&origin_, user_, sizeof user_)) {
        Log("[E] UpdateAlias. Json parse error");
        PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "AddItems");
        return;
    }
    LoadWhole();
    auto* stored = static_cast<RouteItem*>(list_.Find(&pair->oldValue));
    if (stored == nullptr) {
        return;
    }
    if (!IsValidRoute(pair->newValue)) {
        Log("[E] UpdateAlias. Invalid route %s", JsonText(pair->newValue).c_str());
        return;
    }
    // Another stored route with the new values would make two equal entries.
    auto other = list_.JsonArray::Find(&pair->newValue);
    if (other != list_.items.end() && *other != stored) {
        char text[128];
        pair->newValue.ToJsonString(text, sizeof text);
        Log("[E] List::Add. already exists %s", text);
        return;
    }
    if (active_.load()) {
        RunRouteCommand(false, *stored);
        RunRouteCommand(true, pair->newValue);
    }
    LogSettingsChanged(user_, origin_);
    LogRouteChange("Update route", stored, &pair->newValue);
    stored->CloneFrom(&pair->newValue);
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "UpdateList");
}

void RouteListHandler::RemoveVlanRoutes(int32_t number) {
    std::string iface;
    if (!FormatWithin(iface, 15, "eth0.%i", number)) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    LoadWhole();
    std::vector<JsonObject*> matching;
    for (JsonObject* item : list_.items) {
        if (strcmp(static_cast<RouteItem*>(item)->iface->value, iface.c_str()) == 0) {
            matching.push_back(item);
        }
    }
    for (JsonObject* item : matching) {
        RunRouteCommand(false, *static_cast<RouteItem*>(item));
        list_.Remove(item);
        delete item;
    }
    list_.Store();
    PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "UpdateList");
}

void RouteListHandler::AddAllRoutes() {
    WalkAll(true);
}

void RouteListHandler::DeleteAllRoutes() {
    WalkAll(false);
}

void RouteListHandler::WalkAll(bool add) {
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
            RunRouteCommand(add, *static_cast<RouteItem*>(item));
        }
        int next = offset + kWalkPage;
        count = offset + 2 * kWalkPage < total ? kWalkPage : total - next;
        offset = next;
    }
}
