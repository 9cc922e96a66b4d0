/*
 * Each request model registers its JSON keys with starting values in the constructor, lets
 * JsonObject::FromJson fill them, and is then judged by its own Validate.
 */
#include "intercom/board/BoardRequestModels.h"

#include <cstring>

#include "common/text/ChangeOriginNames.h"
#include "json/JsonDom.h"
#include "json/JsonIntField.h"
#include "json/JsonStringField.h"
#include "json/JsonUIntField.h"
#include "shared/settings/FieldRules.h"

namespace {
constexpr int kTextSize = 256;
constexpr const char* kProduct = "QX-5050";
}  // namespace

ClearDeviceModel::ClearDeviceModel() {
    name = InsertValue("name", "", kTextSize, false);
    area = InsertValue("area", 0, false);
    ignoredMembers = InsertValue("ignoredMembers", 0u, false);
    whichIsInterface = InsertValue("whichIsInterface", 0, false);
    whoIsUser = InsertValue("whoIsUser", "", kTextSize, false);
}

bool ClearDeviceModel::FromJson(void* value, FieldRead& read) {
    jsondom::Value* flags = jsondom::Member(value, "ignoredMembers");
    // The boolean is rewritten in the parsed tree before the base class reads the key as unsigned:
    // true becomes 1 and false becomes 0. A number or an absent key passes through unchanged.
    if (flags != nullptr && flags->IsBool())
        flags->SetUint(flags->GetBool() ? 1u : 0u);
    return JsonObject::FromJson(value, read);
}

// Passes only for an exact, case-sensitive product name; area, ignoredMembers and whoIsUser do not
// affect the result.
bool ClearDeviceModel::Validate() const {
    const int origin = whichIsInterface->value;
    return strcmp(name->value, kProduct) == 0 &&
           (origin == CHANGE_ORIGIN_WEB || origin == CHANGE_ORIGIN_API ||
            origin == CHANGE_ORIGIN_IOT);
}

DoorOpenTimeModel::DoorOpenTimeModel() {
    seconds = InsertValue("seconds", 0, false);
}

bool DoorOpenTimeModel::Validate(FieldRead& read) const {
    return FieldInRange(read, seconds, 1, 60);
}
