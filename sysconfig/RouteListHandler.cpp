/*
 * Runs the system's route command for the items of the stored route list. Added, deleted, updated
 * and walked items end in RunRouteCommand, which does nothing while the handler is inactive, so
 * the list can change without touching the kernel. An item is checked in Accepts and again just
 * before its command. RemoveVlanRoutes edits the list itself, in a fixed order: store the list,
 * delete the routes, announce the change.
 */
#include "sysconfig/RouteListHandler.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/text/TopicCatalogue.h"
#include "json/JsonText.h"
#include "log/Log.h"
#include "sysconfig/AddressChecks.h"
#include "sysconfig/ListRequests.h"
#include "sysconfig/ShellCommands.h"

namespace {

constexpr int kFirstVlan = 1;
constexpr int kLastVlan = 4094;

bool IsRouteInterface(const char* iface) {
    if (strcmp(iface, "eth0") == 0) {
        return true;
    }
    if (strncmp(iface, "eth0.", 5) != 0) {
        return false;
    }
    const char* digits = iface + 5;
    size_t count = strspn(digits, "0123456789");
    // At most four digits keep atoi in range, and refusing a leading 0 leaves one spelling per
    // VLAN, which the text comparison in RemoveVlanRoutes relies on. eth0.1 and eth0.4094 pass;
    // eth0.0, eth0.007, eth0.12a and eth0.4095 do not.
    if (count == 0 || count > 4 || digits[count] != '\0' || digits[0] == '0') {
        return false;
    }
    int number = atoi(digits);
    return number >= kFirstVlan && number <= kLastVlan;
}

// Null stands for a missing route, not for an empty text, and must not reach a %s; equal texts log
// nothing.
void LogTextField(const char* label, const char* field, const char* oldValue,
                  const char* newValue) {
    // No route on either side: nothing to tell.
    if (oldValue == nullptr && newValue == nullptr) {
        return;
    }
    if (oldValue == nullptr) {
        Log("[I] %s, field: %s, new value:%s", label, field, newValue);
    } else if (newValue == nullptr) {
        Log("[I] %s, field: %s, old value:%s", label, field, oldValue);
    } else if (strcmp(oldValue, newValue) != 0) {
        Log("[I] %s, field: %s, old value:%s, new value:%s", label, field, oldValue, newValue);
    }
}

}  // namespace

// A null old route means an added one, a null new route a deleted one. Metric 10 replaced by 20
// with the rest equal logs one line.
void LogRouteChange(const char* label, RouteItem* oldRoute, RouteItem* newRoute) {
    auto text = [](RouteItem* route, JsonStringField* RouteItem::*field) -> const char* {
        return route != nullptr ? (route->*field)->value : nullptr;
    };
    LogTextField(label, "gateway", text(oldRoute, &RouteItem::gateway),
                 text(newRoute, &RouteItem::gateway));
    LogTextField(label, "iface", text(oldRoute, &RouteItem::iface),
                 text(newRoute, &RouteItem::iface));
    // The 0 only fills the gap: the branches below test the routes, so a real metric of 0 is still
    // logged.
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

namespace {

// Filled by position: six topics, then six texts, in the field order of ListHandlerTexts.
ListHandlerTexts RouteTexts() {
    return {Topic(TOPIC_ROUTE_LIST_RETRIEVE),
            Topic(TOPIC_ROUTE_LIST_ADD),
            Topic(TOPIC_ROUTE_LIST_UPDATE),
            Topic(TOPIC_ROUTE_LIST_DELETE),
            Topic(TOPIC_ROUTE_LIST),
            Topic(TOPIC_ROUTE_LIST_CHANGED),
            "AddRoutes",
            "DeleteAliases",
            "UpdateAlias",
            "Add route",
            "Delete route",
            "Update route"};
}

}  // namespace

RouteListHandler::RouteListHandler(MqttConnection& connection)
    : ListHandlerBase(connection, RouteTexts()) {
    connection_.AddHandler(this);
}

RouteListHandler::~RouteListHandler() {
    connection_.RemoveHandler(this);
}

bool RouteListHandler::IsValidRoute(RouteItem& route) {
    return DottedQuadCheck(route.subnet->value) && DottedQuadCheck(route.netmask->value) &&
           DottedQuadCheck(route.gateway->value) && IsRouteInterface(route.iface->value);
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
    // The line is built only to test its length; the command gets its words separately. Three
    // 15-character addresses and eth0.4094 make 91 characters plus the metric's digits, which
    // stays within 127.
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

bool RouteListHandler::Accepts(RouteItem& route, const char* request) {
    if (!IsValidRoute(route)) {
        Log("[E] %s. Invalid route %s", request, JsonText(route).c_str());
        return false;
    }
    return true;
}

void RouteListHandler::OnAdded(RouteItem& route) {
    RunRouteCommand(true, route);
}

void RouteListHandler::OnDeleted(RouteItem& route) {
    RunRouteCommand(false, route);
}

// The old route goes first, by its old values, so stored must not be overwritten before this call.
void RouteListHandler::OnUpdated(RouteItem& stored, RouteItem& replacement) {
    if (active_.load()) {
        RunRouteCommand(false, stored);
        RunRouteCommand(true, replacement);
    }
}

void RouteListHandler::OnWalk(bool add, RouteItem& route) {
    RunRouteCommand(add, route);
}

void RouteListHandler::LogChange(const char* label, RouteItem* oldRoute, RouteItem* newRoute) {
    LogRouteChange(label, oldRoute, newRoute);
}

void RouteListHandler::RemoveVlanRoutes(int32_t number) {
    std::string iface;
    // Linux takes interface names of at most 15 characters. Number 20 gives eth0.20, and comparing
    // whole names below keeps eth0.200 out.
    if (!FormatWithin(iface, 15, "eth0.%i", number)) {
        return;
    }
    std::lock_guard<std::mutex> guard(mutex_);
    LoadWhole();
    // Collected first, because taking items out of list_.items would upset a loop still running
    // over it.
    std::vector<JsonObject*> matching;
    for (JsonObject* item : list_.items) {
        if (strcmp(static_cast<RouteItem*>(item)->iface->value, iface.c_str()) == 0) {
            matching.push_back(item);
        }
    }
    // Taken out of the list but kept until the list is stored: their routes go only then.
    std::vector<std::unique_ptr<RouteItem>> removed;
    for (JsonObject* item : matching) {
        list_.Remove(item);
        // Owned here from now on and freed on return, also when storing fails.
        removed.emplace_back(static_cast<RouteItem*>(item));
    }
    // Runs also when nothing matched. On failure no route is deleted and nothing is announced.
    if (!StoreChange("RemoveVlanRoutes")) {
        return;
    }
    for (const auto& route : removed) {
        RunRouteCommand(false, *route);
    }
    PublishOrigin(connection_, Topic(TOPIC_ROUTE_LIST_CHANGED), "UpdateList");
}

// The handler has to be switched on before this walk, and off only after DeleteAllRoutes, or the
// route commands are skipped.
void RouteListHandler::AddAllRoutes() {
    WalkAll(true);
}

void RouteListHandler::DeleteAllRoutes() {
    WalkAll(false);
}
