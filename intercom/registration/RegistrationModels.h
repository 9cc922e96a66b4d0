// JSON-RPC parameters and result of the exchanges with the cloud registration server: the
// certificate request, the flash result report and the certificate set it returns. The login
// and password they carry are never logged.
#pragma once

#include "json/JsonObject.h"

class GetCertsParamsModel : public JsonObject {
public:
    GetCertsParamsModel(const char* login = "", const char* password = "", const char* uuid = "",
                        const char* type = "", const char* model = "");

    JsonStringField* login;
    JsonStringField* password;
    JsonStringField* uuid;
    JsonStringField* type;
    JsonStringField* model;
};

class FlashResultParamsModel : public JsonObject {
public:
    FlashResultParamsModel(const char* login = "", const char* password = "", const char* uuid = "",
                           const char* fwVer = "");

    JsonStringField* login;
    JsonStringField* password;
    JsonStringField* uuid;
    JsonStringField* fwVer;
};

// The "get_certs" result: PEM texts.
class CertsModel : public JsonObject {
public:
    static constexpr int kPemSize = 3072;

    CertsModel();

    JsonStringField* ca;
    JsonStringField* cert;
    JsonStringField* key;
};
