// Cloud requests that carry caller aliases: set_aliases, add_aliases and del_aliases, and the
// service call button. Each owns its alias list.
#pragma once

#include "json/JsonObject.h"
#include "storage/CallersAliasesList.h"

class IotAliasesModel : public JsonObject {
public:
    IotAliasesModel();
    ~IotAliasesModel() override;

    CallersAliasesList* aliases;  // owned
};

class ServiceCallButtonModel : public JsonObject {
public:
    ServiceCallButtonModel();
    ~ServiceCallButtonModel() override;

    // Type 0 or 1.
    bool Validate();

    JsonIntField* type;
    CallersAliasesList* alias;  // owned
};
