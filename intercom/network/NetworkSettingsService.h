// The intercom program's owner of the network settings record: takes changes from
// "settings/lan/set", publishes the record retained on "settings/lan/get" (from which the system
// configuration program sets up the network) and stores it after a burst of changes; it also takes
// the ping and traceroute requests of the network utilities.
#pragma once

#include <cstdint>

#include "common/runtime/MqttHandler.h"
#include "storage/NetworkSettingsStorage.h"

class MqttConnection;

class NetworkSettingsService : public NetworkSettingsStorage, public MqttHandler {
public:
    // Loads the record and registers with the connection; tests shorten the store delay.
    explicit NetworkSettingsService(MqttConnection& connection,
                                    uint32_t storeDelayMs = kStoreDelayMs);
    ~NetworkSettingsService() override;

    int Load() override;

    // Always 1 for a utility request; for a settings change 1 when it was taken.
    int OnMessage(const char* topic, const char* payload, int length) override;
    // Publishes the whole record after each (re)connection.
    void OnConnected() override;

    // Unless forced, publishes only when the record differs from the last published one, and
    // logs the changes; true when it published.
    bool PublishSettings(bool force);

private:
    int TakeSettings(const char* payload, int length);
    int TakeUtilityRequest(const char* payload, int length);

    MqttConnection& connection_;
};
