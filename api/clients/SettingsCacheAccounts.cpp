// The settings cache's account requests: the users list, an account added, its rights, its
// password and its removal, each ended by the accounts service's answer line or the new list.
#include "api/clients/SettingsCache.h"

#include <algorithm>

#include "api/server/JsonStringBuilder.h"
#include "api/server/RequestParams.h"
#include "api/server/TextUtilities.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/TagScope.h"
#include "common/text/TopicCatalogue.h"
#include "platform/os/DevicePath.h"

namespace {

constexpr int32_t kAdminRole = 255;

const ApiUserAccount* FindUser(const ApiUserList& users, const std::string& name) {
    for (const ApiUserAccount& user : users) {
        if (user.name == name) {
            return &user;
        }
    }
    return nullptr;
}

// The accounts service's error lines (the "m" text of the intercom's answer lines) that end a
// request of the account routes without the change.
constexpr char kAddUserInvalid[] = "[E] AddUser. Username is invalid";
constexpr char kAddPasswordInvalid[] = "[E] AddUser. Password is invalid";
constexpr char kAddUserFull[] = "[E] AddUser. Account files are full";
constexpr char kPasswordError[] = "[E] SetUserPassword error";
constexpr char kPasswordErrorAgain[] = "[E] SetUserPassword error 0";
constexpr char kNoSuchUser[] = "[E] SetUserPassword. No such user";
constexpr char kLastAdmin[] = "[E] DeleteUser. The last admin cannot be deleted";
constexpr char kRightsNotUpdated[] = "[E] No updated users rights";
constexpr char kRightsNotStored[] =
    "[E] UpdateUsersRights. Rights table not stored, nothing changed";
// The rights table keeps no rights for the account at its place in the list, or under its name.
constexpr char kRightsNotKept[] = "[E] UpdateUsersRights. Rights cannot be kept, nothing changed";
constexpr char kCommitRightsNotKept[] =
    "[E] MqttAuthService::CommitChanges. Rights cannot be kept, nothing changed";
constexpr char kAccountPasswordFile[] = "/storage0/Postrel.passwd";
// The lines of a change the storage refused: the account files or the rights table could not be
// written, and nothing changed.
constexpr char kFilesNotWritten[] =
    "[E] MqttAuthService::CommitChanges. Account files not written, nothing changed";
constexpr char kTableNotStored[] =
    "[E] MqttAuthService::CommitChanges. Rights table not stored, nothing changed";

// The text of an answer line; "" for anything else.
std::string AccountLine(const std::string& payload) {
    std::string line;
    RequestParams(payload).GetString("m", line);
    return line;
}

bool IsStoreFailure(const std::string& line) {
    return line == kFilesNotWritten || line == kTableNotStored || line == kRightsNotStored;
}

// A line saying that the operation's change could not be stored or its accounts read.
bool IsCommitFailure(const std::string& line, const char* operation) {
    return line.rfind("[E] MqttAuthService::CommitChanges. ", 0) == 0 ||
           line == std::string("[E] ") + operation + ". Accounts cannot be read";
}

}  // namespace

ApiUserList SettingsCache::RequestUserList() {
    std::lock_guard<std::mutex> one(usersListTurn_);
    // Only an answer to this request counts: a list left from before (say with the broker down)
    // would be taken for one.
    bool sent = false;
    {
        const TagScope tag(usersListSlot_.Open());
        sent = Publish(Topic(TOPIC_USERS_LIST_RETRIEVE), UnixTimeText(), 0) == 0;
    }
    // A request that did not go out on a connection not yet started (the controller asks before
    // the program starts it) has nobody to answer it: no wait. The connection asks again once it
    // is up. A connection under way asks at its connect, so that wait can end.
    if (!sent && !connection_->IsStarted()) {
        return ApiUserList();
    }
    if (!sent) {
        // The list asked at the connect is the one to come, whatever it answers.
        usersListSlot_.Clear();
    }
    std::string text = usersListSlot_.Wait(kUserListWaitMs);
    return text.empty() ? ApiUserList() : ParseUserList(text);
}

SettingsVerdict::Kind SettingsCache::SendAccountRequest(TopicId topic, const std::string& text,
                                                        const AccountWatch::Judge& judge) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    accountWatch_.Open();
    // Account requests are never retained: the broker would keep the password and hand the
    // request to the accounts service again at its next connection.
    if (PublishOnce(Topic(topic), text) != 0) {
        accountWatch_.Close();
        return SettingsVerdict::kNotSent;
    }
    // The service takes requests in order, so the list asked now comes after the change, as does
    // the one the service publishes once the account files hold it.
    PublishOnce(Topic(TOPIC_USERS_LIST_RETRIEVE), UnixTimeText());
    const bool decided = accountWatch_.Wait(accountVerdictWaitMs_, judge);
    accountWatch_.Close();
    return decided ? SettingsVerdict::kTaken : SettingsVerdict::kNoVerdict;
}

SettingsVerdict SettingsCache::AddUser(const ApiUserAccount& account) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    SettingsVerdict verdict;
    verdict.kind = SendAccountRequest(
        TOPIC_USERS_ADD, account.ToMqttJson(),
        [&](AccountWatch::Kind kind, const std::string& text) {
            if (kind == AccountWatch::Kind::kLine) {
                const std::string line = AccountLine(text);
                if (line == kAddUserInvalid || line == kAddPasswordInvalid) {
                    verdict.field = line == kAddUserInvalid ? "account" : "password";
                    verdict.reason = line;
                    return true;
                }
                if (line == kAddUserFull || IsCommitFailure(line, "AddUser")) {
                    verdict.field = line == kCommitRightsNotKept ? "rights" : "";
                    verdict.reason = line;
                    return true;
                }
                return false;
            }
            // A list from before the change lacks the account: only one that has it counts.
            const ApiUserList list = ParseUserList(text);
            const ApiUserAccount* user = FindUser(list, account.name);
            return user != nullptr && user->role == account.role && user->rights == account.rights;
        });
    if (verdict.kind == SettingsVerdict::kTaken && !verdict.reason.empty()) {
        verdict.kind =
            IsStoreFailure(verdict.reason) ? SettingsVerdict::kNotKept : SettingsVerdict::kRefused;
    }
    return verdict;
}

SettingsVerdict SettingsCache::SetUserRights(const ApiUserAccount& account) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    JsonStringBuilder list(true);
    list.AddItem(account.ToMqttJson());
    SettingsVerdict verdict;
    verdict.kind = SendAccountRequest(
        TOPIC_USERS_LIST_RIGHTS, list.Finish(),
        [&](AccountWatch::Kind kind, const std::string& text) {
            if (kind == AccountWatch::Kind::kLine) {
                const std::string line = AccountLine(text);
                if (line == kRightsNotKept) {
                    verdict.field = "rights";
                }
                if (line == kRightsNotKept || line == kRightsNotUpdated || IsStoreFailure(line)) {
                    verdict.reason = line;
                    return true;
                }
                return false;
            }
            const ApiUserList users = ParseUserList(text);
            const ApiUserAccount* user = FindUser(users, account.name);
            return user != nullptr && user->rights == account.rights;
        });
    if (verdict.kind == SettingsVerdict::kTaken && !verdict.reason.empty()) {
        verdict.kind =
            IsStoreFailure(verdict.reason) ? SettingsVerdict::kNotKept : SettingsVerdict::kRefused;
    }
    return verdict;
}

SettingsCache::DeleteUserResult SettingsCache::DeleteUser(const std::string& name) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    const ApiUserList users = RequestUserList();
    if (users.empty()) {
        return kDeleteNoList;
    }
    const ApiUserAccount* user = FindUser(users, name);
    if (user == nullptr) {
        return kDeleteNoSuchUser;
    }
    if (user->role == kAdminRole) {
        return kDeleteAdmin;
    }
    JsonStringBuilder json;
    json.AddString("old_name", name);
    bool refused = false;
    bool notStored = false;
    const SettingsVerdict::Kind kind = SendAccountRequest(
        TOPIC_USERS_DELETE, json.Finish(), [&](AccountWatch::Kind k, const std::string& text) {
            if (k == AccountWatch::Kind::kLine) {
                const std::string line = AccountLine(text);
                refused = line == kLastAdmin || IsCommitFailure(line, "DeleteUser");
                notStored = IsStoreFailure(line);
                return refused;
            }
            ApiUserList list;
            return ReadUserList(text, list) && FindUser(list, name) == nullptr;
        });
    if (kind == SettingsVerdict::kNotSent) {
        return kDeleteNotSent;
    }
    if (kind != SettingsVerdict::kTaken) {
        return kDeleteNoVerdict;
    }
    if (!refused) {
        return kUserDeleted;
    }
    return notStored ? kDeleteNotStored : kDeleteRefused;
}

SettingsCache::PasswordResult SettingsCache::SetUserPassword(const std::string& name,
                                                             const std::string& oldPassword,
                                                             const std::string& newPassword,
                                                             const std::string& requester) {
    const RequestTurn::Hold turn = accountTurn_.Take();
    const ApiPasswordPolicy policy = security_.Get();
    if (newPassword.size() < static_cast<size_t>(std::max<int32_t>(policy.pwdMinLength, 0)) ||
        (policy.pwdComplexity && !IsComplexPassword(newPassword))) {
        return kPasswordInsecure;
    }
    const ApiUserList users = RequestUserList();
    if (users.empty()) {
        return kPasswordNoList;
    }
    if (FindUser(users, name) == nullptr) {
        return kPasswordNoSuchUser;
    }
    JsonStringBuilder json;
    json.AddString("name", name)
        .AddString("old_pass", oldPassword)
        .AddString("new_pass", newPassword)
        .AddString("whoIsUser", requester);
    PasswordResult result = kPasswordChanged;
    const std::string passwordFile = DevicePath(kAccountPasswordFile);
    const SettingsVerdict::Kind kind = SendAccountRequest(
        TOPIC_USERS_SET_PASSWORD, json.Finish(),
        [&](AccountWatch::Kind k, const std::string& text) {
            if (k == AccountWatch::Kind::kLine) {
                const std::string line = AccountLine(text);
                if (line == kPasswordError) {
                    result = kPasswordRefused;
                } else if (line == kPasswordErrorAgain) {
                    result = kPasswordRefusedAgain;
                } else if (line == kNoSuchUser) {
                    result = kPasswordNoSuchUser;
                } else if (IsCommitFailure(line, "SetUserPassword")) {
                    result = IsStoreFailure(line) ? kPasswordNotStored : kPasswordFailed;
                } else {
                    return false;
                }
                return true;
            }
            // The list hides passwords; the file the logins are checked against
            // holds it.
            return LookupPasswdFileEntry(passwordFile, name) == newPassword;
        });
    if (kind == SettingsVerdict::kNotSent) {
        return kPasswordNotSent;
    }
    return kind == SettingsVerdict::kTaken ? result : kPasswordNoVerdict;
}
