// Where and as whom the cloud certificates are renewed: the settings of a certificate renewal.
#pragma once

#include "json/JsonObject.h"

class IotCloudConnectModel : public JsonObject {
public:
    IotCloudConnectModel();
    IotCloudConnectModel(const char* host, int port, const char* certPath, const char* productPath,
                         const char* deviceName, const char* username, const char* password);
    ~IotCloudConnectModel() override;

    JsonStringField* host;
    JsonIntField* port;
    JsonStringField* cert_path;
    JsonStringField* product_path;
    JsonStringField* device_name;
    JsonStringField* username;
    JsonStringField* password;
};
