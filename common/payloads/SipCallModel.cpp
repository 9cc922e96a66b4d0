/*
 * Builds the payloads that dial, cancel, call an apartment in gate mode or dial two legs at once.
 * The dial payloads share the "id" and "endToEndId" names and differ in how they give the
 * destination.
 */
#include "common/payloads/SipCallModel.h"

namespace {
constexpr int kTextSize = 256;
}

SipCallModel::SipCallModel(const char* id, const char* number, const char* endToEndId) {
    this->id = InsertValue("id", id, kTextSize, false);
    this->number = InsertValue("number", number, kTextSize, false);
    this->endToEndId = InsertValue("endToEndId", endToEndId, kTextSize, false);
}

// The reason is one unsigned byte, 0 to 255, which has room for the end reasons 0 to 106.
SipCancelModel::SipCancelModel(unsigned char reason) {
    this->reason = InsertValue("reason", reason, false);
}

GateModeDialModel::GateModeDialModel(const char* id, const char* number, unsigned int apartment,
                                     int type, const char* endToEndId) {
    this->id = InsertValue("id", id, kTextSize, false);
    this->number = InsertValue("number", number, kTextSize, false);
    this->apartment = InsertValue("apartment", apartment, false);
    this->type = InsertValue("type", type, false);
    this->endToEndId = InsertValue("endToEndId", endToEndId, kTextSize, false);
}

// Both legs go under a single id and endToEndId; remote and local hold their separate
// destinations.
DualDialModel::DualDialModel(const char* id, const char* remote, const char* local,
                             const char* endToEndId) {
    this->id = InsertValue("id", id, kTextSize, false);
    this->remote = InsertValue("remote", remote, kTextSize, false);
    this->local = InsertValue("local", local, kTextSize, false);
    this->endToEndId = InsertValue("endToEndId", endToEndId, kTextSize, false);
}
