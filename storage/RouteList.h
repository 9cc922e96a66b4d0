// The static IP routes of the device: the route item and its list record "RouteStorage.dat".
#pragma once

#include "json/JsonObject.h"
#include "storage/List.h"

class RouteItem : public JsonObject {
public:
    RouteItem();

    JsonStringField* gateway;
    JsonStringField* subnet;
    JsonStringField* netmask;
    JsonUIntField* metric;
    JsonStringField* iface;
};

class RouteList : public List {
public:
    static constexpr int kVersion = 7;
    static constexpr int kLimit = 1000;

    explicit RouteList(int windowOffset = 0, int windowCount = kLimit);

    JsonObject* CreateItem() override;
};
