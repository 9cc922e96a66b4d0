// The door keys the cloud manages as a flat list: card codes (up to 16 bytes in hexadecimal)
// with the outputs each opens.
#pragma once

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class AccessKeyItem : public JsonObject {
public:
    explicit AccessKeyItem(const char* key = "", unsigned char access = 0);

    // Same key without regard to letter case.
    bool Equals(JsonObject* other) override;

    JsonVarCharField* key;
    JsonUCharField* access;  // outputs mask
};

class AccessKeyList : public JsonArray {
public:
    static constexpr int kLimit = 50000;

    AccessKeyList() : JsonArray(true) {}

    // Refuses the item with the limit line once the list is full.
    bool Add(JsonObject* item) override;
    bool ValidateCount() override;
    JsonObject* CreateItem() override { return new AccessKeyItem(); }
};
