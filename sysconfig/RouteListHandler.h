// Keeps the stored route list "RouteStorage.dat" for the API process ("route/list/..." requests)
// and the system's static routes in line with it while active; the LAN apply takes every route
// down and puts it back, the VLAN handler removes the routes of a deleted VLAN.
#pragma once

#include <cstdint>

#include "storage/RouteList.h"
#include "sysconfig/ListHandlerBase.h"

class MqttConnection;

// While inactive the list changes but no "route" command runs.
class RouteListHandler : public ListHandlerBase<RouteList, RouteItem> {
public:
    explicit RouteListHandler(MqttConnection& connection);
    ~RouteListHandler() override;

    // Every stored route added to (removed from) the system, 100 at a time.
    void AddAllRoutes();
    void DeleteAllRoutes();
    // Removes the stored routes of VLAN interface eth0.<number> and announces the change.
    void RemoveVlanRoutes(int32_t number);

    // Subnet, netmask and gateway dotted quads, iface eth0 or eth0.<1-4094>.
    static bool IsValidRoute(RouteItem& route);

private:
    bool Accepts(RouteItem& route, const char* request) override;
    void OnAdded(RouteItem& route) override;
    void OnDeleted(RouteItem& route) override;
    void OnUpdated(RouteItem& stored, RouteItem& replacement) override;
    void OnWalk(bool add, RouteItem& route) override;
    void LogChange(const char* label, RouteItem* oldRoute, RouteItem* newRoute) override;
    // The add or delete command of the route, while active; never for an invalid route.
    void RunRouteCommand(bool add, RouteItem& route);
};

// Change lines "Add route", "Update route" (changed fields only) and "Delete route".
void LogRouteChange(const char* label, RouteItem* oldRoute, RouteItem* newRoute);
