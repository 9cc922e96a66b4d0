/*
 * Binds JSON keys to typed field pointers: each constructor registers its keys with the JsonObject
 * base, gives each a starting value and keeps the returned pointer in the member of that field.
 */
#include "intercom/cloud/IotParamsModels.h"

IotSetTimeModel::IotSetTimeModel(unsigned int time) {
    this->time = InsertValue("time", time, false);
}

IotUnlockModel::IotUnlockModel(int relayIndex) {
    this->relayIndex = InsertValue("relay_index", relayIndex, false);
}

Sl0ProfileModel::Sl0ProfileModel() {
    scanPeriod = InsertValue("scan_period", 0u, false);
    codeLength = InsertValue("code_length", 0u, false);
    codeReverseOrder = InsertValue("code_reverse_order", false, false);
}

Sl3ProfileModel::Sl3ProfileModel() {
    scanPeriod = InsertValue("scan_period", 0u, false);
    codeLength = InsertValue("code_length", 0u, false);
    codeReverseOrder = InsertValue("code_reverse_order", false, false);
    block = InsertValue("block", 0u, false);
    sector = InsertValue("sector", 0u, false);
    // Text fields take a size argument as well, unlike the number and flag fields.
    key = InsertValue("key", "", 256, false);
}
