// The firewall's allowed addresses: a list of at most 20 items, each one IPv4 address or network
// ("10.1.2.0/24") under the key "ip".
#pragma once

#include <cstddef>

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class WhiteIpItem : public JsonObject {
public:
    static constexpr int kIpSize = 32;

    WhiteIpItem();
    ~WhiteIpItem() override;

    // Items are equal when their "ip" texts are.
    bool Equals(JsonObject* other) override;

    JsonStringField* ip;
};

class WhiteIpList : public JsonArray {
public:
    static constexpr size_t kLimit = 20;

    WhiteIpList();
    ~WhiteIpList() override;

    // Refuses the item, with an error line, once ValidateCount fails.
    bool Add(JsonObject* item) override;
    JsonObject* CreateItem() override;
    // True while the list holds at most kLimit items: one item more still parses, so that the
    // settings check refuses such a list as a whole.
    bool ValidateCount() override;
};
