// What the cloud bridge answers with: the error object of an error answer, the plain status
// result and the SIP channel result.
#pragma once

#include "json/JsonObject.h"

class IotErrorModel : public JsonObject {
public:
    explicit IotErrorModel(const char* uuid = "", int code = 0, const char* msg = "");

    JsonStringField* uuid;
    JsonIntField* code;
    JsonStringField* msg;
};

class IotStatusModel : public JsonObject {
public:
    explicit IotStatusModel(const char* uuid = "", const char* status = "");

    JsonStringField* uuid;
    JsonStringField* status;
};

class IotSipChannelModel : public JsonObject {
public:
    explicit IotSipChannelModel(int channel = 0);

    JsonIntField* channel;
};

// The "set_sip_channel" parameters.
class IotSetSipChannelModel : public IotSipChannelModel {
public:
    explicit IotSetSipChannelModel(int channel = 0) : IotSipChannelModel(channel) {}

    // Channels 1 to 3, or -1.
    bool Validate();
};
