/*
 * Each model allocates its list, registers it under the request's JSON key and deletes it in its
 * destructor.
 */
#include "intercom/cloud/AccessListModels.h"

AccessCodeListModel::AccessCodeListModel() : codeList(new AccessCodeList()) {
    InsertValue("code_list", codeList, false);
}

AccessCodeListModel::~AccessCodeListModel() {
    delete codeList;
}

AccessKeyListModel::AccessKeyListModel() : keyList(new AccessKeyList()) {
    InsertValue("key_list", keyList, false);
}

AccessKeyListModel::~AccessKeyListModel() {
    delete keyList;
}
