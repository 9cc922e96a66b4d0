// Parameters of the cloud's key and code requests (set, add and delete): the flat lists the
// bridge turns into caller-alias records. Each model owns its list.
#pragma once

#include "json/JsonObject.h"
#include "storage/AccessCodeList.h"
#include "storage/AccessKeyList.h"

class AccessCodeListModel : public JsonObject {
public:
    AccessCodeListModel();
    ~AccessCodeListModel() override;

    AccessCodeList* codeList;  // owned
};

class AccessKeyListModel : public JsonObject {
public:
    AccessKeyListModel();
    ~AccessKeyListModel() override;

    AccessKeyList* keyList;  // owned
};
