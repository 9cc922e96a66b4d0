#include "intercom/accounts/UserRequestModels.h"

namespace {
constexpr int kTextSize = 256;
}

UserUpdateRequestModel::UserUpdateRequestModel() {
    oldName = InsertValue("old_name", "", kTextSize, false);
    InsertValue("user", &user, false);
}

UserDeleteRequestModel::UserDeleteRequestModel() {
    oldName = InsertValue("old_name", "", kTextSize, false);
}

UserPasswordRequestModel::UserPasswordRequestModel() {
    name = InsertValue("name", "", kTextSize, false);
    oldPass = InsertValue("old_pass", "", kTextSize, false);
    newPass = InsertValue("new_pass", "", kTextSize, false);
    // Who asked, when a program asks on a user's behalf; a request without it comes from an
    // account the broker lets write the topic itself.
    whoIsUser = InsertValue("whoIsUser", "", kTextSize, true);
}

UserTextsModel::UserTextsModel() {
    // Optional: a missing text is the account model's to refuse.
    name = InsertValue("name", "", kTextSize, true);
    password = InsertValue("password", "", kTextSize, true);
}

UserUpdateTextsModel::UserUpdateTextsModel() {
    InsertValue("user", &user, true);
}
