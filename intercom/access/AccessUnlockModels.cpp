/*
 * Registers the fields of two unlock requests under their JSON keys and keeps the returned
 * pointers, through which callers reach the values.
 */
#include "intercom/access/AccessUnlockModels.h"

namespace {
constexpr int kTextSize = 256;
}

AliasUnlockModel::AliasUnlockModel() {
    id = InsertValue("id", "", kTextSize, false);
    number = InsertValue("number", "", kTextSize, false);
}

GateModeUnlockModel::GateModeUnlockModel() {
    id = InsertValue("id", "", kTextSize, false);
    number = InsertValue("number", "", kTextSize, false);
    apartment = InsertValue("apartment", 0, false);
}
