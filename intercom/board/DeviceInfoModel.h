// The "device/info" payload: the panel's identity, versions, resources and network addresses.
#pragma once

#include "json/JsonObject.h"

// An object is complete once constructed: there is no default constructor, so a caller must have
// all the values at hand. Each member points to the field registered for one argument, which lets
// code reach a single value by name while the JsonObject base treats the same fields as one JSON
// object.
class DeviceInfoModel : public JsonObject {
public:
    // Every value, in the order the keys are written.
    DeviceInfoModel(const char* uuid, const char* serialNumber, const char* state,
                    unsigned int time, unsigned int worktime, unsigned int cameraModel,
                    const char* cameraSw, unsigned int cameraHw, unsigned int boardModel,
                    unsigned int boardSw, unsigned int boardHw, const char* product, int totalMem,
                    int freeMem, int cpuLoad, const char* ip, const char* netmask,
                    const char* gateway, const char* mac, const char* dns1, const char* dns2,
                    const char* pppIp, bool virginStatus, const char* periphBoardRev,
                    unsigned int pppdUptime, const char* bcast, const char* freeStorage0,
                    const char* freeStorage1, unsigned int gpioConfig);

    JsonStringField* uuid;
    JsonStringField* serialNumber;
    JsonStringField* state;
    JsonUIntField* time;
    JsonUIntField* worktime;
    JsonUIntField* cameraModel;
    // Text, unlike boardSw, which is reported as a number.
    JsonStringField* cameraSw;
    JsonUIntField* cameraHw;
    JsonUIntField* boardModel;
    JsonUIntField* boardSw;
    JsonUIntField* boardHw;
    JsonStringField* product;
    // The memory and load figures are signed, unlike the times and versions; the parameter type
    // must agree with the field type InsertValue returns.
    JsonIntField* totalMem;
    JsonIntField* freeMem;
    JsonIntField* cpuLoad;
    JsonStringField* ip;
    JsonStringField* netmask;
    JsonStringField* gateway;
    JsonStringField* mac;
    JsonStringField* dns1;
    JsonStringField* dns2;
    JsonStringField* pppIp;
    // The one boolean in the payload.
    JsonBoolField* virginStatus;
    JsonStringField* periphBoardRev;
    JsonUIntField* pppdUptime;
    JsonStringField* bcast;
    JsonStringField* freeStorage0;
    JsonStringField* freeStorage1;
    JsonUIntField* gpioConfig;
};
