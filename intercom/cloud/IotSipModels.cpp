/*
 * Registers the JSON fields of the SIP and WebRTC requests, with one size shared by the text
 * fields. The set_sip request nests an account object, which it creates and deletes itself.
 */
#include "intercom/cloud/IotSipModels.h"

namespace {
constexpr int kTextSize = 256;
}

IotSipAccountModel::IotSipAccountModel() {
    url = InsertValue("url", "", kTextSize, false);
    transport = InsertValue("transport", "", kTextSize, false);
    user = InsertValue("user", "", kTextSize, false);
    password = InsertValue("password", "", kTextSize, false);
    medianat = InsertValue("medianat", "", kTextSize, false);
    stunserver = InsertValue("stunserver", "", kTextSize, false);
    userStun = InsertValue("user_stun", "", kTextSize, false);
    passwordStun = InsertValue("password_stun", "", kTextSize, false);
}

IotSetSipModel::IotSetSipModel() : sip(new IotSipAccountModel()) {
    InsertValue("sip", sip, false);
}

IotSetSipModel::~IotSetSipModel() {
    // Runs before the base destructor, which must therefore not follow the pointer registered
    // under "sip".
    delete sip;
}

IotWebrtcModel::IotWebrtcModel() {
    channel = InsertValue("channel", 0, false);
    medianat = InsertValue("medianat", "", kTextSize, false);
    stunserver = InsertValue("stunserver", "", kTextSize, false);
    userStun = InsertValue("user_stun", "", kTextSize, false);
    passwordStun = InsertValue("password_stun", "", kTextSize, false);
}

bool IotWebrtcModel::Validate() {
    // The STUN user and password are not checked, so a request that leaves both empty still
    // passes.
    return medianat->value[0] != '\0' && stunserver->value[0] != '\0' && channel->value >= 0 &&
           channel->value <= 3;
}
