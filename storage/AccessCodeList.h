// The unlock codes the cloud manages as a flat list (up to 16 characters each), with the outputs
// each opens.
#pragma once

#include "json/JsonArray.h"
#include "json/JsonObject.h"

class AccessCodeItem : public JsonObject {
public:
    explicit AccessCodeItem(const char* code = "", unsigned char access = 0);

    // Same code without regard to letter case.
    bool Equals(JsonObject* other) override;

    JsonVarCharField* code;
    JsonUCharField* access;  // outputs mask
};

class AccessCodeList : public JsonArray {
public:
    static constexpr int kLimit = 50000;

    AccessCodeList() : JsonArray(true) {}

    // Refuses the item with the limit line once the list is full.
    bool Add(JsonObject* item) override;
    bool ValidateCount() override;
    JsonObject* CreateItem() override { return new AccessCodeItem(); }
};
