// An input or relay of the panel by name with its state (0 or 1), and the list of them that
// "device/di/get", "device/do/get" and "device/do/set" carry.
#pragma once

#include "json/JsonArray.h"

class BoardStateItem : public JsonObject {
public:
    explicit BoardStateItem(const char* name = "", int state = 0);
    JsonStringField* name;
    JsonIntField* state;
};

// Owns its items.
class BoardStateItems : public JsonArray {
public:
    BoardStateItems();
    ~BoardStateItems() override;
    JsonObject* CreateItem() override;
};
