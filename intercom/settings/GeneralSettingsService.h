// The intercom program's owner of the main settings record: takes section changes from the set
// topics, publishes every changed section retained on its get topic and stores the record after a
// burst of changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/MqttHandler.h"
#include "intercom/settings/SettingsSection.h"
#include "storage/SettingsStorage.h"

class MqttConnection;
class OneShotTimer;

// One broker account as the record's user table keeps it.
struct SettingsUser {
    std::string name;
    uint32_t rights = 0;
};

class GeneralSettingsService : public SettingsStorage, public MqttHandler {
public:
    static constexpr uint32_t kBrokerRestartDelayMs = 7500;
    static constexpr int kUserCount = 10;
    // Far above the largest valid section text.
    static constexpr int kMaxSetPayload = 128 * 1024;

    // Loads the record and registers with the connection. The delays are shortened by tests.
    explicit GeneralSettingsService(MqttConnection& connection,
                                    uint32_t storeDelayMs = kStoreDelayMs,
                                    uint32_t brokerRestartDelayMs = kBrokerRestartDelayMs);
    ~GeneralSettingsService() override;

    // 1 when the message was a set of a known section and was taken into the record.
    int OnMessage(const char* topic, const char* payload, int length) override;
    // Publishes every section after each (re)connection.
    void OnConnected() override;

    // Publishes the sections that differ from the last published record (all when forced); true
    // when anything was published.
    bool PublishAllSettings(bool force);
    // For services that changed the record themselves.
    void PublishAllIfConnected(bool force);
    // Reads the record again (after a restore).
    void ReloadSettings();
    // Rewrites the record's user table (first kUserCount users) and stores the record at once.
    void SetUsers(const std::vector<SettingsUser>& users);
    // (Re)starts the countdown to the local broker restart.
    void RestartPostrelDelayed();

    int Store() override;

private:
    static void OnBrokerRestartTimer(void* service);
    bool PublishSection(const SettingsSection& section, bool force);
    // Seam for the peripheral board transfer: the board link is not wired in this program yet.
    void ScheduleSettingsTransfer() {}

    MqttConnection& connection_;
    std::unique_ptr<OneShotTimer> brokerRestartTimer_;
    SettingsOrigin origin_;  // guarded by Lock()
    // Set while a change waits for the delayed store or its write failed, so that stopping the
    // program stores it.
    std::atomic<bool> unstored_{false};
};
