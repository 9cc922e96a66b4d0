/*
 * Caps the allowed-address list and compares its items by text. Add tests the count before
 * inserting: with 20 items held a 21st still goes in and makes ValidateCount false, and a 22nd is
 * refused.
 */
#include "shared/settings/WhiteIpList.h"

#include <cstring>

#include "log/Log.h"

WhiteIpItem::WhiteIpItem() {
    ip = InsertValue("ip", "", kIpSize, false);
}

WhiteIpItem::~WhiteIpItem() = default;

bool WhiteIpItem::Equals(JsonObject* other) {
    auto* item = dynamic_cast<WhiteIpItem*>(other);
    return item != nullptr && strcmp(ip->value, item->ip->value) == 0;
}

WhiteIpList::WhiteIpList() : JsonArray(true) {}

WhiteIpList::~WhiteIpList() = default;

bool WhiteIpList::Add(JsonObject* item) {
    if (!ValidateCount()) {
        Log("[E] WhiteIpList::Add. Limit exceeded");
        return false;
    }
    return JsonArray::Add(item);
}

JsonObject* WhiteIpList::CreateItem() {
    return new WhiteIpItem();
}

bool WhiteIpList::ValidateCount() {
    return items.size() <= kLimit;
}
