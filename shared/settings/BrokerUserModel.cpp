/*
 * Holds broker accounts as JSON objects and lists them, with the rules for names, passwords and
 * roles. Roles pass through NormaliseRole on construction, reading and cloning, so the role filter
 * then meets known values or kRoleNone. The list deletes the users it filters out or erases, so
 * pointers to them got from At or FindByName must not be used afterwards.
 */
#include "shared/settings/BrokerUserModel.h"

#include <strings.h>
#include <algorithm>
#include <cstring>

BrokerUserModel::BrokerUserModel() : BrokerUserModel("", "", kRoleNone) {}

BrokerUserModel::BrokerUserModel(const char* name, const char* password, int role) {
    this->name = InsertValue("name", name, kNameSize, false);
    this->password = InsertValue("password", password, kPasswordSize, false);
    this->role = InsertValue("role", NormaliseRole(role), false);
    rights = InsertValue("rights", 0u, true);
}

bool BrokerUserModel::IsValidName(const char* name) {
    if (name == nullptr) {
        return false;
    }
    size_t length = strlen(name);
    // The limit comes from the rights table, not from kNameSize: 63 characters pass, while 64
    // would fit the name field but are refused.
    if (length < 1 || length >= static_cast<size_t>(kRightsNameSize)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    // The program accounts' suffix: a panel user must never read like one.
    return !(length >= 4 && strcasecmp(name + length - 4, "_lcl") == 0);
}

bool BrokerUserModel::HasPasswordCharacters(const char* password) {
    if (password == nullptr) {
        return false;
    }
    size_t length = strlen(password);
    if (length < 1 || length >= static_cast<size_t>(kPasswordSize)) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = password[i];
        // strchr would also find the terminating NUL, but c is never NUL here because i stays
        // below strlen.
        bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       strchr("$!%*?&_-", c) != nullptr;
        if (!allowed) {
            return false;
        }
    }
    return true;
}

int BrokerUserModel::NormaliseRole(int role) {
    switch (role) {
        case kRoleViewer:
        case kRoleRtspUser:
        case kRoleApiUser:
        case kRoleOperator:
        case kRoleAdmin:
        case kRoleCustomUser:
            return role;
        default:
            return kRoleNone;
    }
}

bool BrokerUserModel::FromJson(void* value, FieldRead& read) {
    bool ok = JsonObject::FromJson(value, read) && !role->IsNull();
    // Runs after a failed read too, so the role ends up known or kRoleNone whatever the result.
    role->value = NormaliseRole(role->value);
    return ok;
}

void BrokerUserModel::CloneFrom(JsonObject* other) {
    JsonObject::CloneFrom(other);
    role->value = NormaliseRole(role->value);
}

bool BrokerUserModel::Equals(JsonObject* other) {
    // A null pointer or an object of another type gives null here and so compares as unequal.
    auto* user = dynamic_cast<BrokerUserModel*>(other);
    return user != nullptr && strcasecmp(name->value, user->name->value) == 0;
}

BrokerUserModel* BrokerUsersList::FindByName(const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    for (JsonObject* item : items) {
        auto* user = static_cast<BrokerUserModel*>(item);
        if (strcasecmp(user->name->value, name) == 0) {
            return user;
        }
    }
    return nullptr;
}

void BrokerUsersList::FilterByRoles(FilterMode mode, const std::set<int>& roles) {
    auto dropped = [&](JsonObject* item) {
        bool listed = roles.count(static_cast<BrokerUserModel*>(item)->role->value) != 0;
        return mode == FilterMode::kKeep ? !listed : listed;
    };
    // std::remove_if would leave unspecified pointers in the tail, so deleting them could free a
    // kept user or leak a dropped one. The partition keeps each pointer once and the kept users in
    // their order.
    auto firstDropped = std::stable_partition(items.begin(), items.end(),
                                              [&](JsonObject* item) { return !dropped(item); });
    for (auto it = firstDropped; it != items.end(); ++it) {
        delete *it;
    }
    items.erase(firstDropped, items.end());
}

void BrokerUsersList::MaskPasswords() {
    // Overwrites the passwords in the users themselves, so the list can't supply them afterwards.
    for (JsonObject* item : items) {
        static_cast<BrokerUserModel*>(item)->password->SetValue("****");
    }
}

void BrokerUsersList::Erase(BrokerUserModel* user) {
    if (Remove(user)) {
        delete user;
    }
}

bool BrokerUsersList::RightsKept(size_t index, const char* name, uint32_t rights) {
    // Places 0 to 9 have an entry: rights 5 at place 10 give false, while rights 0 there give
    // true.
    return rights == 0 ||
           (index < static_cast<size_t>(BrokerUserModel::kRightsEntries) && name != nullptr &&
            strlen(name) < static_cast<size_t>(BrokerUserModel::kRightsNameSize));
}

bool BrokerUsersList::RightsKept() const {
    for (size_t i = 0; i < Count(); ++i) {
        if (!RightsKept(i, At(i)->name->value, At(i)->rights->value)) {
            return false;
        }
    }
    return true;
}
