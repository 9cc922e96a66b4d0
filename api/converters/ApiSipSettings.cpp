/*
 * Moves the SIP section between the broker payload, the key=value text and two REST JSON forms.
 * FromMqttJson fills the accounts and keeps each line it could parse; the REST readers then change
 * the fields in place, and ToMqttJson writes the section back, reusing a kept line when its
 * account is unchanged. Uncarried compares the changed record with an original and names the first
 * field that the account lines would lose. Two tables tie the fields to their names in each form.
 * The readers do not roll back, so after a refusal the record may hold part of the change.
 */
#include "api/converters/ApiSipSettings.h"

#include <map>

#include "api/server/JsonStringBuilder.h"
#include "api/server/TextUtilities.h"
#include "log/Log.h"
#include "shared/settings/SipSettings.h"

namespace {

// One row serves the JSON readers, the text reader and the text writer. The pointer to member lets
// them reach the value in whichever ApiSipSettings they work on.
struct RegKey {
    const char* restKey;
    const char* textKey;
    int32_t low;
    int32_t high;
    int32_t ApiSipSettings::*field;
};

// The intercom's ranges: a value it would refuse is refused here.
constexpr int32_t Bound(unsigned int value) {
    // Brings a limit to the signed type of the fields, so that a negative input is compared as
    // negative instead of wrapping to a large unsigned number.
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
    // False stands for both an absent member and one of another type; a caller that must tell them
    // apart has to ask Has first.
    return params.GetParams(name, object) && !object.Has("");
}

// The three reg_* members of both JSON forms, each optional.
bool ReadRegValues(ApiSipSettings& settings, const RequestParams& params, std::string& error) {
    for (const RegKey& key : kRegKeys) {
        if (!params.Has(key.restKey)) {
            continue;
        }
        int32_t& field = settings.*key.field;
        // GetInt writes straight into the settings, so a number outside the range is already
        // stored when the refusal is returned.
        if (!params.GetInt(key.restKey, field) || field < key.low || field > key.high) {
            error = std::string("in '") + key.restKey + "'";
            return false;
        }
    }
    return true;
}

// Each account field's key in the three REST forms, in the order of ApiSipAccount::Field; the
// separate form's object follows its key.
struct FieldKeys {
    const char* text;
    const char* json;
    const char* separate;
    const char* separateObject;
};
// Indexed directly by Field: a row out of place names the wrong key, and a missing last row still
// compiles but leaves null pointers.
const FieldKeys kFieldKeys[ApiSipAccount::kFieldCount] = {
    {"Login", "login", "acc_user", "accounts_settings"},
    {"Password", "password", "acc_password", "accounts_settings"},
    {"SipServer", "sip_server", "sip_server_url", "servers_settings"},
    {"SipServerPort", "sip_server_port", "sip_server_port", "servers_settings"},
    {"SipTransport", "sip_transport", "sip_transport", "servers_settings"},
    {"NATType", "nat_type", "nat_type", "servers_settings"},
    {"StunUser", "stun_user", "stun_user", "servers_settings"},
    {"StunPassword", "stun_password", "stun_password", "servers_settings"},
    {"StunServer", "stun_server", "stun_server", "servers_settings"},
    {"StunPort", "stun_port", "stun_port", "servers_settings"},
    {"SipOutBound", "sip_out_bound", "sip_proxy_url", "servers_settings"},
    {"SipOutBound2", "sip_out_bound_2", "sip_proxy_url2", "servers_settings"},
    {"RegInterval", "reg_interval", "reg_interval", "servers_settings"},
    {"VideoCodecs", "video_codecs", "video_codecs", "servers_settings"},
    {"AudioCodecs", "audio_codecs", "audio_codecs", "servers_settings"},
};

}  // namespace

std::string ApiSipSettings::Uncarried(const ApiSipSettings& original, bool lenient,
                                      Form form) const {
    for (int i = 0; i < 2; ++i) {
        const ApiSipAccount::Field field =
            accounts[i].FirstUncarried(original.accounts[i], lenient);
        // kFieldCount is the answer for "nothing lost" and has no row in kFieldKeys, so it must be
        // skipped before the lookup.
        if (field == ApiSipAccount::kFieldCount) {
            continue;
        }
        const FieldKeys& keys = kFieldKeys[field];
        switch (form) {
            case Form::kText:
                // For the SipServer row and the second account the three forms give
                // 'Acc2SipServer', 'sip_server' in 'sip_2', and 'sip_server_url' in
                // 'servers_settings'. The last one does not tell which account it was.
                return "'Acc" + std::to_string(i + 1) + keys.text + "'";
            case Form::kJson:
                return std::string("'") + keys.json + "' in 'sip_" + std::to_string(i + 1) + "'";
            case Form::kSeparate:
                return std::string("'") + keys.separate + "' in '" + keys.separateObject + "'";
        }
    }
    return "";
}

void ApiSipSettings::FromMqttJson(const std::string& payload) {
    RequestParams params;
    std::string lines[2];
    valid = params.Parse(payload) && params.GetString("account0", lines[0]) &&
            params.GetString("account1", lines[1]) && params.GetInt("regTimeout", regTimeout) &&
            params.GetInt("regCycleInterval", regCycleInterval) &&
            params.GetInt("regAttemptsInCycle", regAttemptsInCycle);
    // Dropped before the result is looked at, so a payload that fails cannot leave lines of an
    // earlier one to be sent back.
    held_[0] = HeldLine();
    held_[1] = HeldLine();
    if (valid) {
        // Both lines are parsed before the results are joined; a direct && would skip the second
        // account whenever the first fails, and its good line would not be held.
        const bool first = accounts[0].FromAccountLine(lines[0]);
        const bool second = accounts[1].FromAccountLine(lines[1]);
        valid = first && second;
        const bool parsed[2] = {first, second};
        for (int i = 0; i < 2; ++i) {
            if (parsed[i]) {
                held_[i] = HeldLine{true, lines[i], accounts[i]};
            }
        }
    }
}

std::string ApiSipSettings::AccountLine(int index, bool lenient) const {
    const HeldLine& held = held_[index];
    // The comparison is by fields, so a value changed and then set back still returns the held
    // line. The lenient flag matters only for a line that is rebuilt.
    if (held.read && accounts[index].SameFields(held.account)) {
        return held.line;
    }
    return accounts[index].ToAccountLine(lenient);
}

std::string ApiSipSettings::ToMqttJson(bool lenient) const {
    JsonStringBuilder json;
    json.AddString("account0", AccountLine(0, lenient))
        .AddString("account1", AccountLine(1, lenient))
        .AddInt("regTimeout", regTimeout)
        .AddInt("regCycleInterval", regCycleInterval)
        .AddInt("regAttemptsInCycle", regAttemptsInCycle);
    return json.Finish();
}

bool ApiSipSettings::ApplyKeyValue(const ParamMap& pairs, std::string& failedKey) {
    const std::map<std::string, std::string> ordered(pairs.begin(), pairs.end());
    for (const auto& [key, value] : ordered) {
        // Set before the pair is tried, so every early return leaves the failing key here; only a
        // full pass clears it.
        failedKey = key;
        if (key.compare(0, 4, "Acc1") == 0 || key.compare(0, 4, "Acc2") == 0) {
            // The prefix test leaves only '1' or '2' in key[3], which gives index 0 or 1:
            // "Acc2Login" goes to accounts[1] as "Login".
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
        // The number is checked in a local first, so a refused value does not reach the field;
        // pairs applied earlier stay applied.
        if (!ParseIntChecked(value, number) || number < reg->low || number > reg->high) {
            return false;
        }
        this->*reg->field = number;
    }
    failedKey.clear();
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
        // A member that is absent or no object is passed over and its account stays as it was;
        // only an object that fails to read is an error.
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
        // Each object names its own account, so the two parts of one request may change different
        // accounts. A part that is present but no object is refused here, unlike in FromRestJson.
        bool ok = GetObject(params, names[part], object) && object.GetInt("sip_account_id", id) &&
                  (id == 1 || id == 2);
        if (ok) {
            ApiSipAccount& account = accounts[id - 1];
            ok = part == 0 ? account.FromRestSeparateServerJson(object, error)
                           : account.FromRestSeparateAccountJson(object, error);
        }
        if (!ok) {
            // Added to whatever text is there: a bad sip_account_id leaves the incoming text
            // alone, giving "parse error in 'servers_settings'".
            error += std::string(" in '") + names[part] + "'";
            return false;
        }
    }
    return ReadRegValues(*this, params, error);
}
