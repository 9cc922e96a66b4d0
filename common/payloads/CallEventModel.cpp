/*
 * Both constructors register their fields through InsertValue and keep the returned pointers,
 * through which values are later read or changed.
 */
#include "common/payloads/CallEventModel.h"

namespace {
constexpr int kTextSize = 256;
}

CallEventModel::CallEventModel(int state, const char* secondNumber, const char* number,
                               const char* id, int type, int reason) {
    // The parameters hide the members of the same name, so without this-> the pointers would stay
    // unset.
    this->state = InsertValue("state", state, false);
    this->secondNumber = InsertValue("secondNumber", secondNumber, kTextSize, false);
    this->number = InsertValue("number", number, kTextSize, false);
    this->id = InsertValue("id", id, kTextSize, false);
    this->type = InsertValue("type", type, false);
    this->reason = InsertValue("reason", reason, false);
}

// The last three arguments are plain numbers that convert silently, so swapping reason and volume
// still compiles.
SipEventModel::SipEventModel(int state, const char* number, const char* id, int type, int reason,
                             unsigned char sipProxyVolume) {
    this->state = InsertValue("state", state, false);
    this->number = InsertValue("number", number, kTextSize, false);
    this->id = InsertValue("id", id, kTextSize, false);
    this->type = InsertValue("type", type, false);
    this->sipProxyVolume = InsertValue("sipProxyVolume", sipProxyVolume, false);
    this->reason = InsertValue("reason", reason, false);
}
