// The "device_status" report the cloud bridge sends on "iot/statuses/device_status", and the
// request that carries it.
#pragma once

#include <vector>

#include "json/JsonObject.h"

class DeviceStatusModel : public JsonObject {
public:
    DeviceStatusModel(const char* uuid = "", const char* model = "", const char* fwVer = "",
                      bool online = false, const char* sn = "");

    JsonStringField* uuid;
    JsonStringField* model;
    JsonStringField* fwVer;
    JsonBoolField* online;
    JsonStringField* sn;
};

// The "device_status" request with the current Unix time as its id, written whole into
// out[size]. A text that does not fit is never handed out cut: the result is then false and out
// holds the empty text.
bool BuildDeviceStatusRequest(bool online, const char* uuid, int modelVersion, char* out, int size,
                              const char* serialNumber, const char* hardware);
// The same into a buffer sized from the request.
bool BuildDeviceStatusRequest(bool online, const char* uuid, int modelVersion,
                              std::vector<char>& out, const char* serialNumber,
                              const char* hardware);
