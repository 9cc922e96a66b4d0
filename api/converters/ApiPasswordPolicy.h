// The REST API's copy of the intercom's password policy: complexity, shortest password and the
// automatic log-out time.
#pragma once

#include <cstdint>
#include <string>

class ApiPasswordPolicy {
public:
    ApiPasswordPolicy() = default;

    // The "settings/security/get" payload; the keys read before a missing or mistyped one keep
    // their new values.
    void FromMqttJson(const std::string& payload);
    // The "settings" object of "settings/security/set".
    std::string ToMqttJson() const;
    // The same keys as the broker form.
    std::string ToRestJson() const { return ToMqttJson(); }
    bool IsValid() const { return valid; }

    bool pwdComplexity = false;
    int32_t pwdMinLength = 0;
    int32_t autoLogout = 0;
    bool valid = false;
};
