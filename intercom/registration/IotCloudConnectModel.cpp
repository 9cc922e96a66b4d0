#include "intercom/registration/IotCloudConnectModel.h"

namespace {
constexpr int kTextSize = 256;
}  // namespace

IotCloudConnectModel::IotCloudConnectModel() : IotCloudConnectModel("", 0, "", "", "", "", "") {}

IotCloudConnectModel::IotCloudConnectModel(const char* host, int port, const char* certPath,
                                           const char* productPath, const char* deviceName,
                                           const char* username, const char* password) {
    this->host = InsertValue("host", host, kTextSize, false);
    this->port = InsertValue("port", port, false);
    cert_path = InsertValue("cert_path", certPath, kTextSize, false);
    product_path = InsertValue("product_path", productPath, kTextSize, false);
    device_name = InsertValue("device_name", deviceName, kTextSize, false);
    this->username = InsertValue("username", username, kTextSize, false);
    this->password = InsertValue("password", password, kTextSize, false);
}

IotCloudConnectModel::~IotCloudConnectModel() = default;
