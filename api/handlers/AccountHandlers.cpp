// The account and password policy routes: the broker accounts listed, created, deleted, their
// passwords and custom rights changed through the accounts service, and the cached policy.
#include <cstring>
#include <string>

#include "api/handlers/ApiController.h"
#include "api/handlers/HandlerReplies.h"
#include "api/server/ApiErrors.h"
#include "api/server/JsonStringBuilder.h"
#include "api/server/PathHelpers.h"
#include "api/server/StaticTables.h"
#include "api/server/TextUtilities.h"
#include "shared/settings/BrokerUserModel.h"

namespace {

constexpr int32_t kAdminRole = 255;
constexpr uint32_t kMinPasswordLength = 4;
constexpr uint32_t kMaxPasswordLength = 64;
constexpr uint32_t kMaxAutoLogoutMinutes = 10080;

constexpr int kUnavailable = 503;

// The intercom's own account rules: what it would refuse is refused here, before anything is
// sent; a text longer than its account field is refused, never stored cut.
// The broker's rules for names and passwords; passwordKey names the password the body sent.
bool FitsAccountRules(const ApiUserAccount& account, const char* passwordKey, RefusedKey& refused) {
    return refused.Check(account.name.size() == strlen(account.name.c_str()) &&
                             BrokerUserModel::IsValidName(account.name.c_str()),
                         "account") &&
           refused.Check(account.password.size() == strlen(account.password.c_str()) &&
                             BrokerUserModel::HasPasswordCharacters(account.password.c_str()),
                         passwordKey);
}

// The key that set rights a list position cannot keep: the template, or the first right given.
std::string RightsKey(const RequestParams& body) {
    if (body.Has("sample")) {
        return "sample";
    }
    for (const char* key : kUserRightKeys) {
        bool on = false;
        if (body.GetBool(key, on) && on) {
            return key;
        }
    }
    return "sample";
}

// 2xx only on the intercom's word (the shared mapping): a failed publish is 503, silence 504, a
// change its storage refused 507; rights the intercom cannot keep are the caller's to change, 400
// as when seen here first, and its other refusals (account files with no place for another
// account, say) are its own failure, 500.
HttpResponse AccountReply(HttpResponse& response, const SettingsVerdict& verdict) {
    if (verdict.kind == SettingsVerdict::kRefused && verdict.field != "rights") {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    const int32_t status = VerdictOutcome(verdict, response.status).status;
    if (status == response.status) {
        return EmptyReply(response, status);
    }
    return FailReply(response, status,
                     status == 400 ? API_ERROR_WRONG_PARAMETERS : API_ERROR_INTERNAL);
}

// The policy the intercom keeps; before its section arrives nothing is refused.
bool MeetsPolicy(const ApiPasswordPolicy& policy, const std::string& password) {
    if (policy.pwdMinLength > 0 && password.size() < static_cast<size_t>(policy.pwdMinLength)) {
        return false;
    }
    return !policy.pwdComplexity || IsComplexPassword(password);
}

}  // namespace

HttpResponse ApiController::OnGetAccounts(HttpRequest& request) {
    HttpResponse response = StartReply(200);
    AuditRequest(request);
    const ApiUserList users = settingsCache_->RequestUserList();
    if (users.empty()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    JsonStringBuilder list(true);
    for (const ApiUserAccount& user : users) {
        // An account of a role without a name has no REST form ("") and is left out.
        list.AddItem(user.ToRestJson());
    }
    response.SetBody(list.Finish());
    return response;
}

HttpResponse ApiController::OnAddAccount(HttpRequest& request) {
    const RequestTurn::Hold turn = settingsCache_->TakeAccountTurn();
    HttpResponse response = StartReply(201);
    ApiUserAccount account;
    RefusedKey refused;
    if (!account.FromRestJson(request.body, refused)) {
        return RefusalOrEmptyReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (account.role == kAdminRole) {
        return FailReply(response, 403, API_ERROR_ADMINISTRATOR_ACCOUNT);
    }
    if (!FitsAccountRules(account, "password", refused)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // A new account meets the same policy as a changed password.
    if (!MeetsPolicy(settingsCache_->GetSecuritySettings(), account.password)) {
        return FailReply(response, 400, API_ERROR_PASSWORD_NOT_SECURE);
    }
    // A new account comes last in the list: rights the table cannot keep there are refused
    // before anything is sent (without a list, the intercom's refusal tells).
    if (account.rights != 0) {
        const ApiUserList users = settingsCache_->RequestUserList();
        if (!users.empty() &&
            !BrokerUsersList::RightsKept(users.size(), account.name.c_str(), account.rights)) {
            return RefusalReply(response, API_ERROR_WRONG_PARAMETERS,
                                RightsKey(RequestParams(request.body)));
        }
    }
    return AccountReply(response, settingsCache_->AddUser(account));
}

HttpResponse ApiController::OnDeleteAccount(HttpRequest& request) {
    const RequestTurn::Hold turn = settingsCache_->TakeAccountTurn();
    HttpResponse response = StartReply(204);
    RequestParams body;
    if (!body.Parse(request.body) || body.Has("")) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string name;
    RefusedKey refused;
    if (!refused.NeedText(body, "account", name)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    switch (settingsCache_->DeleteUser(name)) {
        case SettingsCache::kUserDeleted:
            return response;
        case SettingsCache::kDeleteNoList:
            return FailReply(response, 500, API_ERROR_INTERNAL);
        case SettingsCache::kDeleteNoSuchUser:
            return FailReply(response, 404, API_ERROR_ACCOUNT_NOT_FOUND);
        case SettingsCache::kDeleteAdmin:
            return FailReply(response, 403, API_ERROR_ADMINISTRATOR_ACCOUNT);
        case SettingsCache::kDeleteNotSent:
            return FailReply(response, kUnavailable, API_ERROR_INTERNAL);
        case SettingsCache::kDeleteNotStored:
            return FailReply(response, 507, API_ERROR_INTERNAL);
        case SettingsCache::kDeleteRefused:
        case SettingsCache::kDeleteNoVerdict:
            break;
    }
    return FailReply(response, 500, API_ERROR_INTERNAL);
}

HttpResponse ApiController::OnChangePassword(HttpRequest& request) {
    const RequestTurn::Hold turn = settingsCache_->TakeAccountTurn();
    HttpResponse response = StartReply(500);
    RequestParams body;
    if (!body.Parse(request.body) || body.Has("")) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string name;
    std::string current;
    std::string next;
    RefusedKey refused;
    if (!refused.NeedText(body, "account", name) ||
        !refused.NeedText(body, "current_password", current) ||
        !refused.NeedText(body, "new_password", next)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    // An account without a password anybody knows (locked by a restore) is an administrator's to
    // set on the broker, never through an api login.
    if (current.empty()) {
        refused.Refuse("current_password");
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    ApiUserAccount changed;
    changed.name = name;
    changed.password = next;
    if (!FitsAccountRules(changed, "new_password", refused)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    switch (settingsCache_->SetUserPassword(name, current, next,
                                            GetBasicAuthUserName(request.authorization))) {
        case SettingsCache::kPasswordChanged:
            return EmptyReply(response, 204);
        case SettingsCache::kPasswordNotSent:
            return FailReply(response, kUnavailable, API_ERROR_INTERNAL);
        case SettingsCache::kPasswordInsecure:
            return FailReply(response, 400, API_ERROR_PASSWORD_NOT_SECURE);
        case SettingsCache::kPasswordNoSuchUser:
            return FailReply(response, 404, API_ERROR_ACCOUNT_NOT_FOUND);
        case SettingsCache::kPasswordRefused:
            return FailReply(response, 400, API_ERROR_PASSWORD_MISMATCH);
        case SettingsCache::kPasswordNotStored:
            return FailReply(response, 507, API_ERROR_INTERNAL);
        case SettingsCache::kPasswordNoList:
        case SettingsCache::kPasswordRefusedAgain:
        case SettingsCache::kPasswordFailed:
        case SettingsCache::kPasswordNoVerdict:
            break;
    }
    return FailReply(response, 500, API_ERROR_INTERNAL);
}

HttpResponse ApiController::OnChangeRights(HttpRequest& request) {
    const RequestTurn::Hold turn = settingsCache_->TakeAccountTurn();
    HttpResponse response = StartReply(500);
    RequestParams body;
    if (!body.Parse(request.body) || body.Has("")) {
        return ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body);
    }
    std::string name;
    RefusedKey refused;
    if (!refused.NeedText(body, "account", name)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    const ApiUserList users = settingsCache_->RequestUserList();
    if (users.empty()) {
        return FailReply(response, 500, API_ERROR_INTERNAL);
    }
    size_t index = 0;
    while (index < users.size() && users[index].name != name) {
        ++index;
    }
    if (index == users.size()) {
        return FailReply(response, 404, API_ERROR_ACCOUNT_NOT_FOUND);
    }
    const ApiUserAccount* found = &users[index];
    ApiUserAccount account = *found;
    if (account.role != kCustomUserRole) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, "account");
    }
    if (!account.RightsFromRestJson(body, refused)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused);
    }
    if (!BrokerUsersList::RightsKept(index, account.name.c_str(), account.rights)) {
        return RefusalReply(response, API_ERROR_WRONG_PARAMETERS, RightsKey(body));
    }
    response.status = 204;
    // Rights as they are: nothing to change, nothing sent.
    if (account.rights == found->rights) {
        return EmptyReply(response, 204);
    }
    return AccountReply(response, settingsCache_->SetUserRights(account));
}

SectionChange ApiController::OnSetPasswordPolicy(HttpRequest& request) {
    HttpResponse response = StartReply(500);
    RequestParams body;
    if (!body.Parse(request.body) || body.Has("")) {
        return SectionChange::Refused(ParseFailReply(response, API_ERROR_WRONG_JSON_FORMAT, body));
    }
    ApiPasswordPolicy policy;
    RefusedKey refused;
    if (!refused.NeedBool(body, "pwdComplexity", policy.pwdComplexity) ||
        !refused.NeedInt(body, "pwdMinLength", policy.pwdMinLength) ||
        !refused.NeedInt(body, "autoLogout", policy.autoLogout)) {
        return SectionChange::Refused(RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused));
    }
    const uint32_t length = static_cast<uint32_t>(policy.pwdMinLength);
    if (!refused.Check(length >= kMinPasswordLength && length <= kMaxPasswordLength,
                       "pwdMinLength") ||
        !refused.Check(static_cast<uint32_t>(policy.autoLogout) <= kMaxAutoLogoutMinutes,
                       "autoLogout")) {
        return SectionChange::Refused(RefusalReply(response, API_ERROR_WRONG_PARAMETERS, refused));
    }
    return SectionChange::InTurn(
        [this, policy, response](const HttpRequest& asked, LaterVerdict& later) {
            const SettingsVerdict verdict = settingsCache_->SetSecuritySettings(
                policy, later.By(GetBasicAuthUserName(asked.authorization)));
            return later.Answer(verdict, VerdictAnswer(response, 204, API_ERROR_WRONG_PARAMETERS));
        });
}
