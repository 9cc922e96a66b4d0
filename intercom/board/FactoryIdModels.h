// The models of factory identity provisioning: the server address of "factoryid/read", the panel
// description posted to the server and the identity it answers with.
#pragma once

#include <cstdint>

#include "json/JsonObject.h"

// "factoryid/read": where the factory identity server answers.
class FactoryIdUrlModel : public JsonObject {
public:
    FactoryIdUrlModel();
    // Plain "http", a host name and a port of 1 to 65535; the first failure is logged.
    bool Validate() const;
    JsonStringField* protocol;
    JsonStringField* hostname;
    JsonIntField* port;
    JsonStringField* pathname;
};

// What the panel posts: its model and versions and those of its board.
class FactoryIdDeviceInfoModel : public JsonObject {
public:
    // record: the board's 97-byte identity record.
    explicit FactoryIdDeviceInfoModel(const uint8_t* record);
    JsonStringField* cameraModel;
    JsonStringField* cameraSw;
    JsonStringField* cameraHw;
    JsonStringField* boardModel;
    JsonStringField* boardSw;
    JsonStringField* boardHw;
    JsonStringField* product;
};

// The server's answer.
class FactoryIdResponseModel : public JsonObject {
public:
    FactoryIdResponseModel();
    // A unicast MAC, a serial number and a non-zero UUID; the first failure is logged.
    bool Validate() const;
    JsonStringField* deviceMac;
    JsonStringField* deviceSn;
    JsonStringField* deviceUuid;
};
