/*
 * Backs a JSON list of keys, each paired with an access value. Items compare by key alone, and Add
 * asks ValidateCount before it appends.
 */
#include "storage/AccessKeyList.h"

#include "common/text/TextCompare.h"
#include "log/Log.h"

namespace {
// Sixteen bytes as 32 hexadecimal digits and the terminating NUL.
constexpr unsigned int kKeySize = 33;
}

AccessKeyItem::AccessKeyItem(const char* key, unsigned char access) {
    this->key = InsertVarCharField("key", key, kKeySize, false);
    this->access = InsertValue("access", access, true);
}

bool AccessKeyItem::Equals(JsonObject* other) {
    // Null or another item type casts to null and compares unequal.
    auto* item = dynamic_cast<AccessKeyItem*>(other);
    return item != nullptr && StrEqualNoCase(key->value, item->key->value);
}

bool AccessKeyList::Add(JsonObject* item) {
    if (item == nullptr) {
        return false;
    }
    if (!ValidateCount()) {
        Log("[E] AccessKeyList::Add. Limit exceeded");
        return false;
    }
    items.push_back(item);
    return true;
}

bool AccessKeyList::ValidateCount() {
    return static_cast<int>(items.size()) < kLimit;
}
