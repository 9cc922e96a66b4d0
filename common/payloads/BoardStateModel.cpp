/*
 * Builds the named state entries and lets the array create blank ones, with an empty name and
 * state 0, through CreateItem.
 */
#include "common/payloads/BoardStateModel.h"

namespace {
constexpr int kNameSize = 256;
}

BoardStateItem::BoardStateItem(const char* name, int state) {
    this->name = InsertValue("name", name, kNameSize, false);
    this->state = InsertValue("state", state, false);
}

BoardStateItems::BoardStateItems() : JsonArray(true) {}

BoardStateItems::~BoardStateItems() = default;

JsonObject* BoardStateItems::CreateItem() {
    return new BoardStateItem();
}
