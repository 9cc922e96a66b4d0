/*
 * Carries out the requests of the users topics and publishes two user lists, one with masked
 * passwords and one with plain ones. OnMessage parses a payload into a request model, turns away
 * texts too long for their field and calls the account service, which does the storing. After a
 * commit that service calls the listener set in the constructor, and both lists go out, as they do
 * on a new connection. No users are cached here: a publication or a rights update reads the
 * accounts anew.
 */
#include "intercom/accounts/UsersRightsService.h"

#include <cstring>
#include <vector>

#include "common/runtime/MqttConnection.h"
#include "common/text/SecretMask.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/accounts/MqttAuthService.h"
#include "intercom/accounts/UserRequestModels.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"

UsersRightsService::UsersRightsService(MqttConnection& connection, MqttAuthService& auth,
                                       GeneralSettingsService& settings)
    : connection_(connection), auth_(auth), settings_(settings) {
    for (TopicId id : {TOPIC_USERS_LIST_RETRIEVE, TOPIC_USERS_LIST_RETRIEVE_RTSP, TOPIC_USERS_ADD,
                       TOPIC_USERS_UPDATE, TOPIC_USERS_DELETE, TOPIC_USERS_SET_PASSWORD,
                       TOPIC_USERS_LIST_RIGHTS}) {
        topics_.insert(Topic(id));
    }
    connection_.AddHandler(this);
    // Without a broker restart nobody reconnects after a change: the lists go out once the
    // account files hold it.
    auth_.SetCommitListener([this] {
        PublishUsersList();
        PublishRtspUsersList();
    });
}

UsersRightsService::~UsersRightsService() {
    // The listener captures this object, so it goes first: once the call returns, a publication in
    // progress has ended and no commit can start another on an object being destroyed.
    auth_.SetCommitListener(nullptr);
    connection_.RemoveHandler(this);
}

// The result tells whether the topic was one of these, not whether the request succeeded: a
// malformed payload or a refused change still gives 1.
int UsersRightsService::OnMessage(const char* topic, const char* payload, int length) {
    if (strcmp(topic, Topic(TOPIC_USERS_LIST_RETRIEVE)) == 0) {
        PublishUsersList();
    } else if (strcmp(topic, Topic(TOPIC_USERS_LIST_RETRIEVE_RTSP)) == 0) {
        PublishRtspUsersList();
    } else if (strcmp(topic, Topic(TOPIC_USERS_ADD)) == 0) {
        BrokerUserModel user;
        UserTextsModel texts;
        // The second parse, with roomier text fields, shows the lengths as sent. A password of
        // kPasswordSize characters is already refused; kPasswordSize - 1 is the longest that
        // passes.
        if (user.FromJsonString(payload, length) && texts.FromJsonString(payload, length)) {
            // A text longer than its field is refused, never stored cut.
            if (strlen(texts.password->value) >= BrokerUserModel::kPasswordSize) {
                Log("[E] AddUser. Password is invalid");
            } else if (strlen(texts.name->value) >= BrokerUserModel::kNameSize) {
                Log("[E] AddUser. Username is invalid");
            } else {
                auth_.AddUser(user);
            }
        }
    } else if (strcmp(topic, Topic(TOPIC_USERS_UPDATE)) == 0) {
        UserUpdateRequestModel request;
        UserUpdateTextsModel texts;
        if (request.FromJsonString(payload, length) && texts.FromJsonString(payload, length)) {
            // Only the name is measured: UpdateUser leaves the password alone, so its length does
            // not matter here.
            if (strlen(texts.user.name->value) >= BrokerUserModel::kNameSize) {
                Log("[E] UpdateUser. Username is invalid");
            } else {
                auth_.UpdateUser(request.oldName->value, request.user);
            }
        }
    } else if (strcmp(topic, Topic(TOPIC_USERS_DELETE)) == 0) {
        UserDeleteRequestModel request;
        if (request.FromJsonString(payload, length)) {
            auth_.DeleteUser(request.oldName->value, true);
        }
    } else if (strcmp(topic, Topic(TOPIC_USERS_SET_PASSWORD)) == 0) {
        UserPasswordRequestModel request;
        if (request.FromJsonString(payload, length)) {
            auth_.SetUserPassword(request.name->value, request.oldPass->value,
                                  request.newPass->value, request.whoIsUser->value);
        }
    } else if (strcmp(topic, Topic(TOPIC_USERS_LIST_RIGHTS)) == 0) {
        // False also covers a request that changes nothing, so the line appears when the rights
        // sent equal the stored ones.
        if (!UpdateUsersRights(payload, length)) {
            Log("[E] No updated users rights");
        }
    } else {
        return 0;
    }
    return 1;
}

void UsersRightsService::OnConnected() {
    PublishUsersList();
    PublishRtspUsersList();
}

void UsersRightsService::PublishUsersList() {
    std::unique_ptr<BrokerUsersList> users = auth_.ReadUsers();
    if (users == nullptr) {
        return;
    }
    users->MaskPasswords();
    std::vector<char> text(kListBufferSize);
    users->ToJsonString(text.data(), kListBufferSize);
    connection_.Publish(Topic(TOPIC_USERS_LIST), text.data(), 1);
}

void UsersRightsService::PublishRtspUsersList() {
    std::unique_ptr<BrokerUsersList> users = auth_.ReadUsers();
    if (users == nullptr) {
        return;
    }
    users->FilterByRoles(
        BrokerUsersList::FilterMode::kKeep,
        {kRoleAdmin, kRoleViewer, kRoleRtspUser, kRoleOperator, kRoleApiUser, kRoleCustomUser});
    // A locked account (created by a restore) has no password the video server may take.
    for (size_t i = users->Count(); i-- > 0;) {
        // Counting down lets an erase move just the users already checked: removing index 2 of 5
        // shifts 3 and 4, and index 1 comes next.
        if (!OpensLogin(users->At(i)->password->value)) {
            users->Erase(users->At(i));
        }
    }
    std::vector<char> text(kListBufferSize);
    users->ToJsonString(text.data(), kListBufferSize);
    connection_.Publish(Topic(TOPIC_USERS_LIST_RTSP), text.data(), 0);
    // This text carried plain passwords, hence the overwrite before the buffer is released.
    std::fill(text.begin(), text.end(), '\0');
}

// Copies rights from the payload into the stored list, matched by name, and commits once for the
// whole list. Names without an account are skipped and the other fields sent are ignored, so a
// payload can neither create a user nor alter a role.
bool UsersRightsService::UpdateUsersRights(const char* payload, int length) {
    BrokerUsersList parsed;
    if (!parsed.FromJsonString(payload, length) || parsed.Count() == 0) {
        return false;
    }
    std::unique_ptr<BrokerUsersList> stored = auth_.ReadUsers();
    if (stored == nullptr) {
        return false;
    }
    bool changed = false;
    for (size_t i = 0; i < parsed.Count(); ++i) {
        BrokerUserModel* user = stored->FindByName(parsed.At(i)->name->value);
        if (user != nullptr && user->rights->value != parsed.At(i)->rights->value) {
            user->rights->value = parsed.At(i)->rights->value;
            changed = true;
        }
    }
    if (!changed) {
        return false;
    }
    // Only the table's first users keep rights, and only under a name it holds whole.
    if (!stored->RightsKept()) {
        Log("[E] UpdateUsersRights. Rights cannot be kept, nothing changed");
        return false;
    }
    // A custom user's broker rules follow its rights: the ACL file is written with the table.
    if (!auth_.CommitChanges(*stored, true)) {
        Log("[E] UpdateUsersRights. Rights table not stored, nothing changed");
        return false;
    }
    return true;
}
