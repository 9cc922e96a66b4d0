// Parameters of the cloud's SIP and WebRTC requests: set_sip with its account, set_webrtc.
#pragma once

#include "json/JsonObject.h"

class IotSipAccountModel : public JsonObject {
public:
    IotSipAccountModel();

    JsonStringField* url;
    JsonStringField* transport;
    JsonStringField* user;
    JsonStringField* password;
    JsonStringField* medianat;
    JsonStringField* stunserver;
    JsonStringField* userStun;
    JsonStringField* passwordStun;
};

class IotSetSipModel : public JsonObject {
public:
    IotSetSipModel();
    ~IotSetSipModel() override;

    IotSipAccountModel* sip;  // owned
};

class IotWebrtcModel : public JsonObject {
public:
    IotWebrtcModel();

    // A media NAT and a STUN server, and channel 0 to 3.
    bool Validate();

    JsonIntField* channel;
    JsonStringField* medianat;
    JsonStringField* stunserver;
    JsonStringField* userStun;
    JsonStringField* passwordStun;
};
