// Pieces the route and VLAN handlers share: the request lists and the update pair they parse, the
// "changed" answers and the "Settings changed" line of a request's origin.
#pragma once

#include <string>

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class MqttConnection;

// A request's items, duplicates and all: the stored list decides what it takes.
template <class Item>
class RequestList : public JsonArray {
public:
    RequestList() : JsonArray(true) {}
    JsonObject* CreateItem() override { return new Item(); }
};

// {"oldValue": item, "newValue": item}, both required.
template <class Item>
class UpdatePair : public JsonObject {
public:
    UpdatePair() {
        InsertValue("oldValue", &oldValue, false);
        InsertValue("newValue", &newValue, false);
    }
    Item oldValue;
    Item newValue;
};

// Publishes {"origin":"<origin>"} on the topic with publish flag 0.
void PublishOrigin(MqttConnection& connection, const char* topic, const char* origin);
// "[I] Settings changed. Username:%s, From:%s" with the origin's name.
void LogSettingsChanged(const char* user, int origin);
