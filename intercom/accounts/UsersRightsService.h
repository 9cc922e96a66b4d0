// The users topics of the intercom program: hands user changes to the account service, publishes
// the users list (passwords masked) and the list for the programs that check logins themselves
// (passwords plain) on every connection and after every committed change, and keeps the users'
// rights in the settings record.
#pragma once

#include "common/runtime/MqttHandler.h"

class GeneralSettingsService;
class MqttAuthService;
class MqttConnection;

class UsersRightsService : public MqttHandler {
public:
    static constexpr int kListBufferSize = 65536;

    UsersRightsService(MqttConnection& connection, MqttAuthService& auth,
                       GeneralSettingsService& settings);
    ~UsersRightsService() override;

    // 1 for its own topics, 0 for any other.
    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override;

    void PublishUsersList();
    void PublishRtspUsersList();
    // True when some stored user's rights changed (the record is stored, the broker asked to
    // reload).
    bool UpdateUsersRights(const char* payload, int length);

private:
    MqttConnection& connection_;
    MqttAuthService& auth_;
    GeneralSettingsService& settings_;
};
