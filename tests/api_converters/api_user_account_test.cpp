/*
 * Checks how a user account record moves between the REST form, the broker form and its own
 * fields. A REST body gives name, password and role name, and the role becomes a number; the
 * rights bit mask is filled from a numbered template or from single boolean keys, and only when
 * the role is the custom user's. The tests then run the other way, from the record to REST text
 * without the password, and to broker text with it. Most cases are rows of a table, and a failing
 * row prints its body.
 */
#include "api/converters/ApiUserAccount.h"

#include <gtest/gtest.h>

#include <string>

#include "api/server/RequestParams.h"

namespace {

// Holds 31 keys, so a full read must set bits 0 to 30, which is 0x7FFFFFFF. A right added to the
// key table needs its key here as well.
const char kAllRightsOn[] =
    R"({"watch":true,"door_access":true,"audio_settings":true,"video_all_control_items":true,)"
    R"("network_all_control_items":true,"sip_accounts_all_control_items":true,)"
    R"("alarm_all_control_items":true,"intercom_kkm_addressing":true,)"
    R"("intercom_analog_line_diagnostic":true,"intercom_settings_analog_levels":true,)"
    R"("intercom_settings_call_settings":true,"intercom_settings_concierge_apartment":true,)"
    R"("intercom_settings_service_codes":true,"intercom_settings_other_settings":true,)"
    R"("intercom_alarm":true,"intercom_apartments_all_items_without_rfids_codes":true,)"
    R"("intercom_apartments_rfids_codes":true,"intercom_rfids_settings":true,)"
    R"("intercom_display":true,"intercom_gate":true,"notify":true,"rtsp":true,"onvif":true,)"
    R"("system_information":true,"system_date_time":true,"system_users":true,)"
    R"("system_update":true,"system_reset_settings":true,"system_reboot":true,)"
    R"("system_syslog":true,"system_remote_syslog":true})";

// Sets the custom user role because RightsFromRestJson refuses a record with another role before
// it touches the rights.
ApiUserAccount CustomUser(uint32_t rights) {
    ApiUserAccount account;
    account.name = "cu";
    account.password = "p";
    account.role = kCustomUserRole;
    account.rights = rights;
    return account;
}

TEST(ApiUserAccountTest, NewRecordHasNoRoleAndNoRights) {
    ApiUserAccount account;
    EXPECT_EQ(account.role, -1);
    EXPECT_EQ(account.rights, 0u);
    EXPECT_TRUE(account.name.empty() && account.password.empty());
}

TEST(ApiUserAccountTest, RoleNamesBecomeCodesAndOnlyCustomUsersKeepRights) {
    struct Case {
        const char* body;
        bool ok;
        int32_t role;
        uint32_t rights;
    };
    // A refused role name or a missing text leaves the role at -1. A refused sample fails later,
    // when the role is already 500, so a caller must go by the return value and not by the role.
    // The viewer row shows that rights keys in the body are ignored for a fixed role.
    const Case cases[] = {
        {R"({"account":"v","password":"p","role":"viewer","watch":true,"sample":1})", true, 0, 0},
        {R"({"account":"o","password":"p","role":"operator"})", true, 100, 0},
        {R"({"account":"a","password":"p","role":"admin"})", true, 255, 0},
        {R"({"account":"c","password":"p","role":"custom_user","sample":2})", true, 500, 47418247},
        {R"({"account":"c","password":"p","role":"custom_user"})", true, 500, 0},
        {R"({"account":"n","password":"p","role":"none"})", false, -1, 0},
        {R"({"account":"n","password":"p","role":"Viewer"})", false, -1, 0},
        {R"({"account":"n","password":"p","role":"superuser"})", false, -1, 0},
        {R"({"account":"n","password":"p","role":0})", false, -1, 0},
        {R"({"account":"n","role":"viewer"})", false, -1, 0},
        {R"({"password":"p","role":"viewer"})", false, -1, 0},
        {R"({"account":"c","password":"p","role":"custom_user","sample":4})", false, 500, 0},
        {R"({"account":"c","password":"p","role":"custom_user","sample":"2"})", false, 500, 0},
        {R"({"account":"c","password":"p","role":"custom_user","sample":2.0})", false, 500, 0},
    };
    for (const Case& c : cases) {
        ApiUserAccount account;
        EXPECT_EQ(account.FromRestJson(c.body), c.ok) << c.body;
        EXPECT_EQ(account.role, c.role) << c.body;
        EXPECT_EQ(account.rights, c.rights) << c.body;
    }
}

TEST(ApiUserAccountTest, CustomUserFromSampleTwoWritesTheBrokerForm) {
    ApiUserAccount account;
    ASSERT_TRUE(
        account.FromRestJson(R"({"account":"cu","password":"p","role":"custom_user","sample":2})"));
    EXPECT_EQ(account.ToMqttJson(), R"({"name":"cu","password":"p","role":500,"rights":47418247})");
}

TEST(ApiUserAccountTest, TemplatesHoldTheirRights) {
    // Written as bits, this is the 49283075 that the sample 1 row of the next test expects.
    // Template 3 is likewise 47418247 - 65536 - 131072 = 47221639.
    EXPECT_EQ(UserRightsTemplate(1),
              (1u << 0 | 1u << 1 | 1u << 20 | 1u << 21 | 1u << 22 | 1u << 23 | 1u << 25));
    EXPECT_EQ(UserRightsTemplate(3),
              UserRightsTemplate(2) & ~(1u << 16) & ~(1u << 17));  // without the rfid rights
    EXPECT_EQ(UserRightsTemplate(0), 0u);
    EXPECT_EQ(UserRightsTemplate(4), 0u);
}

TEST(ApiUserAccountTest, RightsAreExactlyTheKeysPresentAndTrue) {
    struct Case {
        const char* body;
        bool ok;
        uint32_t rights;
    };
    // A mixed bit pattern that no row would produce by reading, so a refused body that wrote even
    // part of its rights would show up.
    const uint32_t before = 0x5A5A5A5Au & 0x7FFFFFFFu;
    // A sample key decides alone: with sample 3 the wrongly typed watch is not looked at, and with
    // sample 0 the valid watch does not help. Without a sample, absent or false keys clear their
    // bits, so {} gives 0. 4294967297 is 2^32 + 1 and would become template 1 if it were cut to 32
    // bits.
    const Case cases[] = {
        {R"({"watch":true,"notify":true})", true, 1048577},
        {R"({"watch":true,"notify":true,"rtsp":false})", true, 1048577},
        {"{}", true, 0},
        {R"({"system_remote_syslog":true,"unknown":true})", true, 1u << 30},
        {kAllRightsOn, true, 0x7FFFFFFFu},
        {R"({"sample":3,"watch":"true"})", true, 47221639},
        {R"({"sample":1})", true, 49283075},
        {R"({"watch":"true","notify":true})", false, before},
        {R"({"watch":true,"notify":1})", false, before},
        {R"({"watch":true,"system_remote_syslog":null})", false, before},
        {R"({"sample":0,"watch":true})", false, before},
        {R"({"sample":4294967297})", false, before},
    };
    for (const Case& c : cases) {
        ApiUserAccount account = CustomUser(before);
        EXPECT_EQ(account.RightsFromRestJson(RequestParams(c.body)), c.ok) << c.body;
        EXPECT_EQ(account.rights, c.rights) << c.body;
    }
}

TEST(ApiUserAccountTest, RightsOfAnotherRoleAreRefused) {
    // The start value 7 must survive, which shows the role check comes before the rights are
    // replaced.
    for (int32_t role : {-1, 0, 30, 40, 100, 255}) {
        ApiUserAccount account = CustomUser(7);
        account.role = role;
        EXPECT_FALSE(account.RightsFromRestJson(RequestParams(R"({"sample":1})"))) << role;
        EXPECT_EQ(account.rights, 7u);
    }
}

TEST(ApiUserAccountTest, RestFormNamesTheRoleAndListsACustomUsersRightsInBitOrder) {
    ApiUserAccount op;
    op.name = "op";
    op.password = "secret";
    op.role = 100;
    // Rights on an operator are set on purpose: they must not appear in the REST text, which ends
    // after the role.
    op.rights = 3;
    EXPECT_EQ(op.ToRestJson(), R"({"account":"op","role":"operator"})");

    const ApiUserAccount custom = CustomUser(1048577);
    const std::string json = custom.ToRestJson();
    EXPECT_EQ(json.find("password"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(json.rfind(R"({"account":"cu","role":"custom_user","watch":true,)", 0), 0u) << json;
    EXPECT_NE(json.find(R"("notify":true,"rtsp":false,)"), std::string::npos);
    const std::string tail = R"("system_syslog":false,"system_remote_syslog":false})";
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
    // Each right key once, in bit order.
    size_t at = 0;
    // Each search starts behind the previous match, so a key written earlier than its bit order
    // allows is not found. The quotes and the colon keep one key from matching inside a longer
    // one.
    for (int bit = 0; bit < kUserRightCount; ++bit) {
        const std::string key = std::string("\"") + kUserRightKeys[bit] + "\":";
        const size_t found = json.find(key, at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found + key.size();
    }
    // Every key written by the REST form reads back to the same bits.
    ApiUserAccount back = CustomUser(0);
    // 0x2AAAAAAA sets the odd bits 1 to 29, so neighbouring rights differ and a key shifted by one
    // bit would change the result. The account and role members in the same text are unknown keys
    // to this reader and are skipped.
    ASSERT_TRUE(back.RightsFromRestJson(RequestParams(CustomUser(0x2AAAAAAAu).ToRestJson())));
    EXPECT_EQ(back.rights, 0x2AAAAAAAu);
}

TEST(ApiUserAccountTest, RoleWithoutNameHasNoRestForm) {
    ApiUserAccount account = CustomUser(1);
    account.role = 7;
    // A role number without a name gives an empty string instead of a partial object, so callers
    // have to test for it.
    EXPECT_EQ(account.ToRestJson(), "");
}

TEST(ApiUserAccountTest, BrokerFormEscapesTextsAndKeepsSignedRole) {
    ApiUserAccount account;
    account.name = "a\"b";
    account.password = "p\\q";
    EXPECT_EQ(account.ToMqttJson(), R"({"name":"a\"b","password":"p\\q","role":-1,"rights":0})");
}

}  // namespace
