// One panel user account as the REST API sees it: name, password, role code and, for custom users,
// the 31 rights; with its REST forms and the broker form of "users/add" and "users/list/rights".
#pragma once

#include <cstdint>
#include <string>

class RequestParams;
class RefusedKey;

// The REST keys of the rights, bit 0 first.
constexpr int kUserRightCount = 31;
extern const char* const kUserRightKeys[kUserRightCount];
// Role code of the accounts whose rights are set one by one.
constexpr int32_t kCustomUserRole = 500;

// The bit set of a rights template ("sample" 1 to 3); 0 for any other number.
uint32_t UserRightsTemplate(int32_t sample);

class ApiUserAccount {
public:
    ApiUserAccount() = default;

    // {"account", "role"} and, for a custom user, the 31 rights; "" when the role has no name.
    // Never the password.
    std::string ToRestJson() const;
    // {"name", "password", "role", "rights"}.
    std::string ToMqttJson() const;
    // The body of a new account: "account", "password", "role" and, for a custom user, its rights.
    bool FromRestJson(const std::string& text);
    // A custom user's rights from "sample" or from the right keys; nothing changes on false.
    bool RightsFromRestJson(const RequestParams& body);
    // As above, keeping the key of the member refused.
    bool FromRestJson(const std::string& text, RefusedKey& refused);
    bool RightsFromRestJson(const RequestParams& body, RefusedKey& refused);

    std::string name;
    std::string password;
    int32_t role = -1;  // a code of RoleTable
    uint32_t rights = 0;
};
