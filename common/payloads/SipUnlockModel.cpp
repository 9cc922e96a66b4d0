/*
 * Builds the unlock payloads for a SIP peer, a caller alias and gate mode.
 */
#include "common/payloads/SipUnlockModel.h"

namespace {
constexpr int kTextSize = 256;
}

SipUnlockModel::SipUnlockModel(const char* id, const char* number) {
    this->id = InsertValue("id", id, kTextSize, false);
    this->number = InsertValue("number", number, kTextSize, false);
}

// Has the same two JSON names as SipUnlockModel, so the JSON alone does not tell the two requests
// apart.
AliasUnlockModel::AliasUnlockModel(const char* id, const char* number) {
    this->id = InsertValue("id", id, kTextSize, false);
    this->number = InsertValue("number", number, kTextSize, false);
}

GateModeUnlockModel::GateModeUnlockModel(const char* id, const char* number,
                                         unsigned int apartment) {
    this->id = InsertValue("id", id, kTextSize, false);
    this->number = InsertValue("number", number, kTextSize, false);
    // The apartment travels as a number of its own, 0 by default, beside the number text.
    this->apartment = InsertValue("apartment", apartment, false);
}
