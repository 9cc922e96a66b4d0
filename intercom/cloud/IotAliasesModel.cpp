/*
 * Registers the JSON fields of the alias requests around lists that the models create and delete
 * themselves.
 */
#include "intercom/cloud/IotAliasesModel.h"

IotAliasesModel::IotAliasesModel() : aliases(new CallersAliasesList()) {
    InsertValue("aliases", aliases, false);
}

IotAliasesModel::~IotAliasesModel() {
    delete aliases;
}

ServiceCallButtonModel::ServiceCallButtonModel() : alias(new CallersAliasesList()) {
    // The default -1 fails Validate, so a missing type is refused.
    type = InsertValue("type", -1, false);
    InsertValue("alias", alias, false);
}

ServiceCallButtonModel::~ServiceCallButtonModel() {
    delete alias;
}

bool ServiceCallButtonModel::Validate() {
    return type->value == 0 || type->value == 1;
}
