/*
 * Builds three access reports by registering each value under its JSON key and keeping the
 * returned field pointer in a member. The constructor parameters hide the members of the same
 * names, so the assignments need this-> to reach the fields.
 */
#include "intercom/cloud/AccessUpdateModels.h"

namespace {
// Size limit given to each text field; with the same 256, the message of UkdStatusModel holds up
// to 255 characters.
constexpr int kTextSize = 256;
}

CardAccessUpdateModel::CardAccessUpdateModel(const char* uuid, const char* key, int relayIndex,
                                             bool accessGranted, unsigned int timestamp) {
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    this->key = InsertValue("key", key, kTextSize, false);
    this->relayIndex = InsertValue("relay_index", relayIndex, false);
    this->accessGranted = InsertValue("access_granted", accessGranted, false);
    this->timestamp = InsertValue("timestamp", timestamp, false);
}

CodeAccessUpdateModel::CodeAccessUpdateModel(const char* uuid, const char* code, int relayIndex,
                                             bool accessGranted, unsigned int timestamp) {
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    this->code = InsertValue("code", code, kTextSize, false);
    this->relayIndex = InsertValue("relay_index", relayIndex, false);
    this->accessGranted = InsertValue("access_granted", accessGranted, false);
    this->timestamp = InsertValue("timestamp", timestamp, false);
}

// Unlike the card and code reports, this one carries no credential and no granted flag.
DoorOpenUpdateModel::DoorOpenUpdateModel(const char* uuid, int relayIndex, unsigned int timestamp) {
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    this->relayIndex = InsertValue("relay_index", relayIndex, false);
    this->timestamp = InsertValue("timestamp", timestamp, false);
}
