/*
 * Builds the text of the JSON-RPC "device_status" request. Both public overloads go through one
 * template that assembles the models and hands the finished request to a lambda, and they differ
 * only in that lambda: one writes into a fixed array and can refuse, the other fills a vector. The
 * lambda's result becomes the result of the whole call.
 */
#include "intercom/cloud/DeviceStatusModel.h"

#include <ctime>

#include "common/system/FirmwareInfo.h"
#include "shared/cloudrpc/JsonRpc20.h"

namespace {

constexpr int kTextSize = 256;
constexpr char kModelDesignation[] = "QX-5050";

// Builds the request and hands it to write; the models live only for the call.
template <class Write>
bool WithDeviceStatusRequest(bool online, const char* uuid, int modelVersion,
                             const char* serialNumber, const char* hardware, Write write) {
    char versionInfo[kTextSize];
    FormatVersionInfo(versionInfo, sizeof versionInfo, modelVersion, hardware);
    auto* status =
        new DeviceStatusModel(uuid, kModelDesignation, versionInfo, online, serialNumber);
    // The id counts in whole seconds, so two requests built within the same second carry the same
    // id.
    auto* request =
        new JsonRpc20Request("device_status", status, static_cast<unsigned int>(time(nullptr)));
    bool written = write(*request);
    // The request was given status as its parameters and does not own it, so it goes first and
    // status is deleted separately.
    delete request;
    delete status;
    return written;
}

}  // namespace

DeviceStatusModel::DeviceStatusModel(const char* uuid, const char* model, const char* fwVer,
                                     bool online, const char* sn) {
    // The parameters hide the members of the same names, so this-> is needed to reach the fields.
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    this->model = InsertValue("model", model, kTextSize, false);
    this->fwVer = InsertValue("fw_ver", fwVer, kTextSize, false);
    this->online = InsertValue("online", online, false);
    this->sn = InsertValue("sn", sn, kTextSize, false);
}

bool BuildDeviceStatusRequest(bool online, const char* uuid, int modelVersion, char* out, int size,
                              const char* serialNumber, const char* hardware) {
    // At least one byte is required, because the refusal below writes a terminator into out[0].
    if (out == nullptr || size <= 0) {
        return false;
    }
    return WithDeviceStatusRequest(online, uuid, modelVersion, serialNumber, hardware,
                                   [out, size](JsonRpc20Request& r) {
                                       // A cut text is no longer JSON: nothing rather than half a
                                       // request.
                                       if (r.GetSize() >= size) {
                                           // With size 512, a GetSize() of 511 is the largest
                                           // accepted and 512 already ends here.
                                           out[0] = '\0';
                                           return false;
                                       }
                                       r.ToJsonString(out, size);
                                       return true;
                                   });
}

// No capacity can be exceeded here, so the lambda has no refusal and returns true.
bool BuildDeviceStatusRequest(bool online, const char* uuid, int modelVersion,
                              std::vector<char>& out, const char* serialNumber,
                              const char* hardware) {
    return WithDeviceStatusRequest(online, uuid, modelVersion, serialNumber, hardware,
                                   [&out](JsonRpc20Request& r) {
                                       r.ToJsonText(out);
                                       return true;
                                   });
}
