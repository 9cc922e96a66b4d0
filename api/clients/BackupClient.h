// The REST API's client of the intercom program's backup service: asks for a backup to the backup
// FTP server or a restore from an FTP server and waits for the service's answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "api/clients/BusyTurn.h"
#include "api/clients/ReplySlot.h"
#include "api/clients/SettingsVerdict.h"
#include "common/runtime/MqttHandler.h"
#include "common/text/BackupWaits.h"

class MqttConnection;

class BackupClient : public MqttHandler {
public:
    static constexpr int32_t kBackupWaitMs = BackupWaits::kBackupMs;
    static constexpr int32_t kRestoreWaitMs = BackupWaits::kRestoreMs;

    explicit BackupClient(std::shared_ptr<MqttConnection> connection,
                          int32_t backupWaitMs = kBackupWaitMs,
                          int32_t restoreWaitMs = kRestoreWaitMs);
    ~BackupClient() override;
    BackupClient(const BackupClient&) = delete;
    BackupClient& operator=(const BackupClient&) = delete;

    int OnMessage(const char* topic, const char* payload, int length) override;

    // One request at a time (the scheduled backup shares the client with the REST handlers), so
    // that each gets the answer to its own request. With busySeconds, a request under way is not
    // waited for: false, and how long it may still take (0 when this one was sent; 1 when the
    // service was busy with a backup or restore of another client). Taken on the service's
    // success; refused on any other answer; not sent when it could not go out (or waited behind
    // another); no verdict when it went out and nothing came in time.
    SettingsVerdict RequestBackup(bool callerAliases, bool gateAliases, bool decryptFileConfig,
                                  const std::string& userName, int32_t* busySeconds = nullptr);
    // Judged as above; the answer is handed back in every case: empty when the request could not
    // be sent, or after a time-out.
    SettingsVerdict RestoreBackup(bool isIgnoreNetworkSettings, const std::string& userName,
                                  const std::string& fileName, const std::string& address,
                                  const std::string& user, const std::string& password,
                                  const std::string& dir, std::string& answer,
                                  int32_t* busySeconds = nullptr);

private:
    static SettingsVerdict Judged(bool sent, const std::string& answer, bool done);
    // The answer to the request; "" at once when it could not be published (sent false).
    std::string Exchange(const char* topic, const std::string& text, int32_t waitMs,
                         int32_t* busySeconds, bool* sent = nullptr);

    std::shared_ptr<MqttConnection> connection_;
    ReplySlot answer_;
    BusyTurn requestTurn_;
    int32_t backupWaitMs_;
    int32_t restoreWaitMs_;
};
