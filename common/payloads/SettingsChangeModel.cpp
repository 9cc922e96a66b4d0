/*
 * Wraps a settings section or list with the user and interface behind the change. Each envelope
 * keeps a pointer to the object it is given and deletes it on destruction, so that object must
 * come from new and must not be deleted by the caller.
 */
#include "common/payloads/SettingsChangeModel.h"

#include <cstring>

#include "json/Utf8Cut.h"

namespace {

constexpr int kUsernameSize = 30;

bool CopyOrigin(const JsonStringField* username, const JsonIntField* interface, int* origin,
                char* user, size_t size) {
    // Size 0 has to stop here, since size - 1 below would wrap to a huge limit.
    if (origin == nullptr || user == nullptr || size == 0) {
        return false;
    }
    *origin = interface->value;
    // One byte is kept for the terminator: size 8 allows 7 bytes of name, and size 1 gives an
    // empty string.
    size_t length = Utf8CutLength(username->value, strlen(username->value), size - 1);
    memcpy(user, username->value, length);
    user[length] = '\0';
    return true;
}

}  // namespace

// The empty user and origin 0 are only starting values for the read to replace.
SettingsChangeModel::SettingsChangeModel(JsonObject* section)
    : SettingsChangeModel("", 0, section) {}

SettingsChangeModel::SettingsChangeModel(const char* user, int origin, JsonObject* section)
    : section_(section) {
    username = InsertValue("username", user, kUsernameSize, false);
    // Who asked is logged, not stored: a long name never refuses the change.
    username->cutOnRead = true;
    interface = InsertValue("interface", origin, false);
    settings = InsertValue("settings", section, false);
}

SettingsChangeModel::~SettingsChangeModel() {
    delete section_;
}

bool SettingsChangeModel::GetOrigin(int* origin, char* user, size_t size) {
    return CopyOrigin(username, interface, origin, user, size);
}

SettingsListChangeModel::SettingsListChangeModel(JsonArray* list) : list_(list) {
    username = InsertValue("username", "", kUsernameSize, false);
    username->cutOnRead = true;
    interface = InsertValue("interface", 0, false);
    settings = InsertValue("settings", list, false);
}

SettingsListChangeModel::~SettingsListChangeModel() {
    delete list_;
}

bool SettingsListChangeModel::GetOrigin(int* origin, char* user, size_t size) {
    return CopyOrigin(username, interface, origin, user, size);
}
