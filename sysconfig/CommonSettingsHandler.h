// Follows the common, cloud and syslog sections the intercom program publishes: keeps the
// in-memory main record current, restarts the system log daemon on a new log size and hands new
// remote syslog settings to the sender; asks for the RTSP user list after every connect.
#pragma once

#include "common/runtime/MqttHandler.h"

class MqttConnection;
class SettingsStorage;

class CommonSettingsHandler : public MqttHandler {
public:
    CommonSettingsHandler(MqttConnection& connection, SettingsStorage& store);
    ~CommonSettingsHandler() override;

    int OnMessage(const char* topic, const char* payload, int length) override;
    void OnConnected() override;

private:
    int OnCommon(const char* payload, int length);
    int OnIotCloud(const char* payload, int length);
    int OnSyslog(const char* payload, int length);

    MqttConnection& connection_;
    SettingsStorage& store_;
};
