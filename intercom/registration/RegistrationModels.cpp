/*
 * Each constructor inserts its fields through the base class and keeps the returned pointers, so a
 * field can be reached directly instead of by its JSON name.
 */
#include "intercom/registration/RegistrationModels.h"

namespace {
constexpr int kTextSize = 256;
}

GetCertsParamsModel::GetCertsParamsModel(const char* login, const char* password, const char* uuid,
                                         const char* type, const char* model) {
    this->login = InsertValue("login", login, kTextSize, false);
    this->password = InsertValue("password", password, kTextSize, false);
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    this->type = InsertValue("type", type, kTextSize, false);
    this->model = InsertValue("model", model, kTextSize, false);
}

FlashResultParamsModel::FlashResultParamsModel(const char* login, const char* password,
                                               const char* uuid, const char* fwVer) {
    this->login = InsertValue("login", login, kTextSize, false);
    this->password = InsertValue("password", password, kTextSize, false);
    this->uuid = InsertValue("uuid", uuid, kTextSize, false);
    // The JSON name and the member differ here: fw_ver in the text, fwVer in the code.
    this->fwVer = InsertValue("fw_ver", fwVer, kTextSize, false);
}

CertsModel::CertsModel() {
    // PEM texts can outgrow the 256 of the request fields, so these take kPemSize, 3072.
    ca = InsertValue("ca", "", kPemSize, false);
    cert = InsertValue("cert", "", kPemSize, false);
    key = InsertValue("key", "", kPemSize, false);
}
