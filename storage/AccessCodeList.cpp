/*
 * Backs a JSON list of codes, each paired with an access value. Items compare by code alone, and
 * Add asks ValidateCount before it appends.
 */
#include "storage/AccessCodeList.h"

#include "common/text/TextCompare.h"
#include "log/Log.h"

namespace {
// Sixteen characters and the terminating NUL.
constexpr unsigned int kCodeSize = 17;
}

AccessCodeItem::AccessCodeItem(const char* code, unsigned char access) {
    this->code = InsertVarCharField("code", code, kCodeSize, false);
    this->access = InsertValue("access", access, true);
}

bool AccessCodeItem::Equals(JsonObject* other) {
    auto* item = dynamic_cast<AccessCodeItem*>(other);
    return item != nullptr && StrEqualNoCase(code->value, item->code->value);
}

bool AccessCodeList::Add(JsonObject* item) {
    // A refused item is not deleted here, so it stays with the caller.
    if (item == nullptr) {
        return false;
    }
    if (!ValidateCount()) {
        Log("[E] AccessCodeList::Add. Limit exceeded");
        return false;
    }
    items.push_back(item);
    return true;
}

bool AccessCodeList::ValidateCount() {
    return static_cast<int>(items.size()) < kLimit;
}
