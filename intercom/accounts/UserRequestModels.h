// Payloads of the users topics that change one user: an update (old name and the new user), a
// deletion and a password change.
#pragma once

#include "json/JsonObject.h"
#include "shared/settings/BrokerUserModel.h"

class UserUpdateRequestModel : public JsonObject {
public:
    UserUpdateRequestModel();

    JsonStringField* oldName;
    BrokerUserModel user;
};

class UserDeleteRequestModel : public JsonObject {
public:
    UserDeleteRequestModel();

    JsonStringField* oldName;
};

class UserPasswordRequestModel : public JsonObject {
public:
    UserPasswordRequestModel();

    JsonStringField* name;
    JsonStringField* oldPass;
    JsonStringField* newPass;
    JsonStringField* whoIsUser;
};

// The texts of a "users/add" payload as sent, for telling a text too long for its account field
// from one that fits.
class UserTextsModel : public JsonObject {
public:
    UserTextsModel();

    JsonStringField* name;
    JsonStringField* password;
};

// The new user's texts of a "users/update" payload as sent.
class UserUpdateTextsModel : public JsonObject {
public:
    UserUpdateTextsModel();

    UserTextsModel user;
};
