/*
 * Sets the fields and starting values of a new route item, and ties the route list to its stored
 * record, its current layout number and its table of migration steps.
 */
#include "storage/RouteList.h"

#include "storage/RouteListMigrations.h"

RouteItem::RouteItem() {
    gateway = InsertValue("gateway", "192.168.1.1", 32, false);
    subnet = InsertValue("subnet", "192.168.1.0", 32, false);
    netmask = InsertValue("netmask", "255.255.255.0", 32, false);
    metric = InsertValue("metric", 100u, false);
    iface = InsertValue("iface", "eth0", 256, false);
}

RouteList::RouteList(int windowOffset, int windowCount)
    : List("RouteStorage.dat", kVersion, &RouteListMigrations, kLimit, windowOffset, windowCount) {}

JsonObject* RouteList::CreateItem() {
    return new RouteItem();
}
