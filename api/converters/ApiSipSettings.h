// The REST API's copy of the SIP section: two accounts and the three registration-retry values,
// with the section's broker payload and its REST forms.
#pragma once

#include <cstdint>
#include <string>

#include "api/converters/ApiSipAccount.h"
#include "api/server/RequestParams.h"

class ApiSipSettings {
public:
    ApiSipSettings() = default;

    bool IsValid() const { return valid; }
    // Valid when all five members were read and both account lines parsed. Each line that parsed
    // is also held as read.
    void FromMqttJson(const std::string& payload);
    // Both account lines under the strict rule, or the lenient one; an account whose fields are
    // still those of its held line goes back as that line, byte for byte.
    std::string ToMqttJson(bool lenient) const;

    // The text form's query pairs, applied in name order, so that an account's "SipOutBound"
    // comes before its proxy keys; stops at the first pair that fails, named in failedKey.
    bool ApplyKeyValue(const ParamMap& pairs, std::string& failedKey);
    bool ApplyKeyValue(const ParamMap& pairs) {
        std::string failedKey;
        return ApplyKeyValue(pairs, failedKey);
    }
    // Both accounts ("Acc1", "Acc2") and the three section lines.
    std::string ToKeyValueText() const;
    // The JSON and separate forms; the error text comes in as "parse error" and leaves as the
    // detail of the refusal.
    bool FromRestJson(const RequestParams& params, std::string& error);
    bool FromRestSeparateJson(const RequestParams& params, std::string& error);

    // How a refusal names a field: in the request's own form.
    enum class Form { kText, kJson, kSeparate };
    // The error detail naming the first field of a change from original that the account lines
    // under the rule would not carry; "" when they carry all of it.
    std::string Uncarried(const ApiSipSettings& original, bool lenient, Form form) const;

    ApiSipAccount accounts[2];
    int32_t regTimeout = 5;
    int32_t regCycleInterval = 60;
    int32_t regAttemptsInCycle = 5;
    bool valid = false;

private:
    // An account line as the intercom holds it, and the account read from it. Rebuilding the line
    // from the fields could change it (defaults written out, parameters in another order, what
    // the fields do not carry dropped), so one a change left alone is sent back unchanged.
    struct HeldLine {
        bool read = false;
        std::string line;
        ApiSipAccount account;
    };
    std::string AccountLine(int index, bool lenient) const;

    HeldLine held_[2];
};
