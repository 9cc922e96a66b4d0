// Payload of the caller-alias searches: the one value to look for (alias, access key or unlock
// code, by topic).
#pragma once

#include "json/JsonObject.h"

class AliasFilterModel : public JsonObject {
public:
    explicit AliasFilterModel(const char* filterValue = "");

    JsonStringField* filterValue;
};
