#include "api/converters/ApiUserAccount.h"

#include "api/server/JsonStringBuilder.h"
#include "api/server/RefusedKey.h"
#include "api/server/RequestParams.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"

const char* const kUserRightKeys[kUserRightCount] = {
    "watch",
    "door_access",
    "audio_settings",
    "video_all_control_items",
    "network_all_control_items",
    "sip_accounts_all_control_items",
    "alarm_all_control_items",
    "intercom_kkm_addressing",
    "intercom_analog_line_diagnostic",
    "intercom_settings_analog_levels",
    "intercom_settings_call_settings",
    "intercom_settings_concierge_apartment",
    "intercom_settings_service_codes",
    "intercom_settings_other_settings",
    "intercom_alarm",
    "intercom_apartments_all_items_without_rfids_codes",
    "intercom_apartments_rfids_codes",
    "intercom_rfids_settings",
    "intercom_display",
    "intercom_gate",
    "notify",
    "rtsp",
    "onvif",
    "system_information",
    "system_date_time",
    "system_users",
    "system_update",
    "system_reset_settings",
    "system_reboot",
    "system_syslog",
    "system_remote_syslog",
};

uint32_t UserRightsTemplate(int32_t sample) {
    switch (sample) {
        case 1:
            return 49283075u;
        case 2:
            return 47418247u;
        case 3:
            return 47221639u;
        default:
            return 0;
    }
}

std::string ApiUserAccount::ToRestJson() const {
    const CodeNameTable& roles = RoleTable();
    auto found = roles.find(role);
    if (found == roles.end()) {
        return "";
    }
    JsonStringBuilder json;
    json.AddString("account", name).AddString("role", found->second);
    if (role == kCustomUserRole) {
        for (int bit = 0; bit < kUserRightCount; ++bit) {
            json.AddBool(kUserRightKeys[bit], (rights & (1u << bit)) != 0);
        }
    }
    return json.Finish();
}

std::string ApiUserAccount::ToMqttJson() const {
    JsonStringBuilder json;
    json.AddString("name", name)
        .AddString("password", password)
        .AddInt("role", role)
        .AddUInt("rights", rights);
    return json.Finish();
}

bool ApiUserAccount::FromRestJson(const std::string& text) {
    RefusedKey ignored;
    return FromRestJson(text, ignored);
}

bool ApiUserAccount::FromRestJson(const std::string& text, RefusedKey& refused) {
    RequestParams body;
    if (!refused.Parse(body, text) || body.Has("")) {
        return false;
    }
    std::string roleName;
    if (!refused.NeedText(body, "account", name) || !refused.NeedText(body, "password", password) ||
        !refused.NeedText(body, "role", roleName)) {
        return false;
    }
    // -1 is both "none" and the code of a name the table lacks.
    role = FindCodeByName(roleName, RoleTable());
    if (role == -1) {
        return refused.Refuse("role");
    }
    if (role == kCustomUserRole) {
        return RightsFromRestJson(body, refused);
    }
    rights = 0;
    return true;
}

bool ApiUserAccount::RightsFromRestJson(const RequestParams& body) {
    RefusedKey ignored;
    return RightsFromRestJson(body, ignored);
}

bool ApiUserAccount::RightsFromRestJson(const RequestParams& body, RefusedKey& refused) {
    // Rights belong to custom users only: the caller names what it asked of.
    if (role != kCustomUserRole) {
        return false;
    }
    if (body.Has("sample")) {
        int32_t sample = 0;
        if (!refused.NeedInt(body, "sample", sample) ||
            !refused.Check(UserRightsTemplate(sample) != 0, "sample")) {
            return false;
        }
        rights = UserRightsTemplate(sample);
        return true;
    }
    uint32_t next = 0;
    for (int bit = 0; bit < kUserRightCount; ++bit) {
        if (!body.Has(kUserRightKeys[bit])) {
            continue;
        }
        bool on = false;
        if (!refused.NeedBool(body, kUserRightKeys[bit], on)) {
            return false;
        }
        if (on) {
            next |= 1u << bit;
        }
    }
    rights = next;
    return true;
}
