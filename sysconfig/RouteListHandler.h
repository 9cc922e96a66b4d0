// Keeps the stored route list "RouteStorage.dat" for the API process ("route/list/..." requests)
// and the system's static routes in line with it while active; the LAN apply takes every route
// down and puts it back, the VLAN handler removes the routes of a deleted VLAN.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/runtime/MqttHandler.h"
#include "storage/RouteList.h"

class MqttConnection;
class JsonArray;

class RouteListHandler : public MqttHandler {
public:
    explicit RouteListHandler(MqttConnection& connection);
    ~RouteListHandler() override;
    RouteListHandler(const RouteListHandler&) = delete;
    RouteListHandler& operator=(const RouteListHandler&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // While clear the list changes but no "route" command runs.
    void SetActive(bool active) { active_.store(active); }
    bool IsActive() const { return active_.load(); }

    // Every stored route added to (removed from) the system, 100 at a time.
    void AddAllRoutes();
    void DeleteAllRoutes();
    // Removes the stored routes of VLAN interface eth0.<number> and announces the change.
    void RemoveVlanRoutes(int32_t number);

    // Subnet, netmask and gateway dotted quads, iface eth0 or eth0.<1-4094>.
    static bool IsValidRoute(RouteItem& route);

private:
    void RetrieveList(const char* payload, int length);
    void AddItems(const char* payload, int length);
    void DeleteItems(const char* payload, int length);
    void UpdateItem(const char* payload, int length);
    // The add or delete command of the route, while active; never for an invalid route.
    void RunRouteCommand(bool add, RouteItem& route);
    void WalkAll(bool add);
    // Loads every stored route (at most the list's limit).
    void LoadWhole();

    MqttConnection& connection_;
    RouteList list_;
    std::atomic<bool> active_{false};
    int origin_ = 0;
    char user_[32] = {};
    std::mutex mutex_;
};

// Change lines "Add route", "Update route" (changed fields only) and "Delete route".
void LogRouteChange(const char* label, RouteItem* oldRoute, RouteItem* newRoute);
