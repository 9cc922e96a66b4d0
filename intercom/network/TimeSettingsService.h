// The intercom program's owner of the time settings record: takes changes from
// "settings/time/set", publishes the settings retained on "settings/time/get" and stores the
// record after a burst of changes.
#pragma once

#include <cstdint>

#include "common/runtime/MqttHandler.h"
#include "storage/TimeSettingsStorage.h"

class MqttConnection;

class TimeSettingsService : public TimeSettingsStorage, public MqttHandler {
public:
    // Loads the record (building the first one) and registers with the connection. Tests
    // shorten the store delay.
    explicit TimeSettingsService(MqttConnection& connection, uint32_t storeDelayMs = kStoreDelayMs);
    ~TimeSettingsService() override;

    int Load() override;

    // 1 when the message was a valid set and was taken into the record.
    int OnMessage(const char* topic, const char* payload, int length) override;
    // Publishes the settings in full after each (re)connection.
    void OnConnected() override;

    // Publishes the record when it differs from the last published one (always when forced) and
    // logs the changes (not when forced); true when published.
    bool PublishSettings(bool force);

private:
    MqttConnection& connection_;
};
