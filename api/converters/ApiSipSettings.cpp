#include "api/converters/ApiSipSettings.h"

#include <map>

#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "intercom/settings/SipSettings.h"
#include "log/Log.h"

namespace {

struct RegKey {
    const char* restKey;
    const char* textKey;
    int32_t low;
    int32_t high;
    int32_t ApiSipSettings::*field;
};

// The intercom's ranges: a value it would refuse is refused here.
constexpr int32_t Bound(unsigned int value) {
    return static_cast<int32_t>(value);
}
const RegKey kRegKeys[] = {
    {"reg_timeout", "RegTimeout", Bound(SipSettings::kRegTimeoutMin),
     Bound(SipSettings::kRegTimeoutMax), &ApiSipSettings::regTimeout},
    {"reg_cycle_interval", "RegCycleInterval", Bound(SipSettings::kRegCycleIntervalMin),
     Bound(SipSettings::kRegCycleIntervalMax), &ApiSipSettings::regCycleInterval},
    {"reg_attempts_in_cycle", "RegAttemptsInCycle", Bound(SipSettings::kRegAttemptsMin),
     Bound(SipSettings::kRegAttemptsMax), &ApiSipSettings::regAttemptsInCycle},
};

// The member when it holds a JSON object (an array parses too, under "").
bool GetObject(const RequestParams& params, const char* name, RequestParams& object) {
    return params.GetParams(name, object) && !object.Has("");
}

// The three reg_* members of both JSON forms, each optional.
bool ReadRegValues(ApiSipSettings& settings, const RequestParams& params, std::string& error) {
    for (const RegKey& key : kRegKeys) {
        if (!params.Has(key.restKey)) {
            continue;
        }
        int32_t& field = settings.*key.field;
        if (!params.GetInt(key.restKey, field) || field < key.low || field > key.high) {
            error = std::string("in '") + key.restKey + "'";
            return false;
        }
    }
    return true;
}

}  // namespace

void ApiSipSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    std::string lines[2];
    valid = params.Parse(payload) && params.GetString("account0", lines[0]) &&
            params.GetString("account1", lines[1]) && params.GetInt("regTimeout", regTimeout) &&
            params.GetInt("regCycleInterval", regCycleInterval) &&
            params.GetInt("regAttemptsInCycle", regAttemptsInCycle);
    if (valid) {
        const bool first = accounts[0].FromAccountLine(lines[0]);
        const bool second = accounts[1].FromAccountLine(lines[1]);
        valid = first && second;
    }
}

std::string ApiSipSettings::ToMqttJson(bool lenient) const {
    JsonStringBuilder json;
    json.AddString("account0", accounts[0].ToAccountLine(lenient))
        .AddString("account1", accounts[1].ToAccountLine(lenient))
        .AddInt("regTimeout", regTimeout)
        .AddInt("regCycleInterval", regCycleInterval)
        .AddInt("regAttemptsInCycle", regAttemptsInCycle);
    return json.Finish();
}

bool ApiSipSettings::ApplyKeyValue(const ParamMap& pairs) {
    const std::map<std::string, std::string> ordered(pairs.begin(), pairs.end());
    for (const auto& [key, value] : ordered) {
        if (key.compare(0, 4, "Acc1") == 0 || key.compare(0, 4, "Acc2") == 0) {
            if (!accounts[key[3] - '1'].ApplyKeyValue(key.substr(4), value)) {
                return false;
            }
            continue;
        }
        const RegKey* reg = nullptr;
        for (const RegKey& candidate : kRegKeys) {
            if (key == candidate.textKey) {
                reg = &candidate;
            }
        }
        if (reg == nullptr) {
            // Named only: an unknown key may still carry a secret under another spelling.
            Log("[W] unsupported sip param %s", key.c_str());
            return false;
        }
        int32_t number = 0;
        if (!ParseIntChecked(value, number) || number < reg->low || number > reg->high) {
            return false;
        }
        this->*reg->field = number;
    }
    return true;
}

std::string ApiSipSettings::ToKeyValueText() const {
    std::string text = accounts[0].ToKeyValueText("Acc1") + accounts[1].ToKeyValueText("Acc2");
    for (const RegKey& key : kRegKeys) {
        text += std::string(key.textKey) + "=" + std::to_string(this->*key.field) + "\n";
    }
    return text;
}

bool ApiSipSettings::FromRestJson(const RequestParams& params, std::string& error) {
    const char* names[] = {"sip_1", "sip_2"};
    for (int i = 0; i < 2; ++i) {
        RequestParams account;
        if (GetObject(params, names[i], account) && !accounts[i].FromRestJson(account, error)) {
            error += std::string(" in '") + names[i] + "'";
            return false;
        }
    }
    return ReadRegValues(*this, params, error);
}

bool ApiSipSettings::FromRestSeparateJson(const RequestParams& params, std::string& error) {
    const char* names[] = {"servers_settings", "accounts_settings"};
    for (int part = 0; part < 2; ++part) {
        if (!params.Has(names[part])) {
            continue;
        }
        RequestParams object;
        int32_t id = 0;
        bool ok = GetObject(params, names[part], object) && object.GetInt("sip_account_id", id) &&
                  (id == 1 || id == 2);
        if (ok) {
            ApiSipAccount& account = accounts[id - 1];
            ok = part == 0 ? account.FromRestSeparateServerJson(object, error)
                           : account.FromRestSeparateAccountJson(object, error);
        }
        if (!ok) {
            error += std::string(" in '") + names[part] + "'";
            return false;
        }
    }
    return ReadRegValues(*this, params, error);
}
