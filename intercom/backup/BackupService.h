// The intercom program's broker service for backups and restores: backup requests, restores from
// an FTP server or from the message itself, the caller alias file in chunks both ways, and the
// reboot once the aliases of a readable restore have stopped arriving. Whatever waits on an FTP
// server runs on the service's one worker, never on the broker's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
#include "common/text/BackupWaits.h"
#include "intercom/backup/BackupConfiguration.h"
#include "json/JsonObject.h"

class OneShotTimer;

// "device/backup/request".
class BackupRequestModel : public JsonObject {
public:
    BackupRequestModel();
    // "name" is the model designation and the interface is 6, 9 or 10.
    bool IsValid() const;

    JsonStringField* name;
    JsonBoolField* callerAliases;
    JsonBoolField* gateAliases;
    JsonBoolField* decryptFileConfig;
    JsonUIntField* whichIsInterface;
    JsonStringField* whoIsUser;
};

// The server and file of a restore from FTP.
class FtpRestoreRequestModel : public JsonObject {
public:
    FtpRestoreRequestModel();

    JsonStringField* fileName;
    JsonStringField* address;
    JsonStringField* user;
    JsonStringField* password;
    JsonStringField* dir;
};

// "device/backup/set"; "data" is the caller's object (a document or an FTP request).
class RestoreRequestModel : public JsonObject {
public:
    explicit RestoreRequestModel(JsonObject* data);
    bool IsValid() const;
    // Points "data" at another object; ownership stays with the caller.
    void SetData(JsonObject* data);

    JsonStringField* name;
    JsonBoolField* isIgnoreNetworkSettings;
    JsonUIntField* whichIsInterface;
    JsonStringField* whoIsUser;
    JsonStringField* fileName;
};

class BackupService : public MqttHandler {
public:
    static constexpr uint32_t kAliasesRebootDelayMs = 80000;
    static constexpr size_t kChunkSize = 65536;
    // The Base64 text of the largest alias file the panel keeps (every record at its longest),
    // and the chunks of kChunkSize it takes: an import past either is refused.
    static const size_t kAliasTextLimit;
    static const unsigned kAliasChunkLimit;
    // What a backup request is answered while another backup or restore runs.
    static constexpr const char* kBackupBusy = "Backup request busy";

    // The connection in the collaborators is required. The waits bound the transfers: each
    // ends before the client that asked gives up.
    explicit BackupService(const BackupCollaborators& with,
                           uint32_t aliasesRebootDelayMs = kAliasesRebootDelayMs,
                           const BackupWaits& waits = BackupWaits());
    // Stops a transfer under way and waits for the worker.
    ~BackupService() override;

    int OnMessage(const char* topic, const char* payload, int length) override;

    int BackupRestoreFromFtp(const char* payload, int length);
    int BackupRestoreFromWeb(const char* payload, int length);
    static void OnAliasesRestoreTimer(void* service);
    // Whether a backup or restore runs on the worker.
    bool Working();

private:
    int OnBackupRequest(const char* payload, int length);
    int OnAliasChunk(const char* payload, int length);
    // Drops the imported chunks and gives their memory back.
    void DropChunks();
    void Notify(const char* text);
    // The collaborators for a restore made on behalf of the request's user.
    BackupCollaborators For(const RestoreRequestModel& request) const;
    static void PublishAliasChunk(void* service, const char* text, int length);
    // Runs the job on the worker, its publications under the calling request's tag; false (and
    // nothing run) while another job runs.
    bool StartJob(std::function<void()> job);
    // The worker's part of a restore from FTP: download, read, restore, answer.
    void RestoreFromFtp(const std::string& payload);
    // The document's text, or the answer that says why there is none.
    bool Download(FtpRestoreRequestModel& request, std::string& text, std::string& answer);
    // The restore of a downloaded text; the answer is published by the caller.
    std::string RestoreText(const std::string& text, RestoreRequestModel& request,
                            FtpRestoreRequestModel& ftp);

    BackupCollaborators with_;
    BackupWaits waits_;
    std::string chunks_;
    // The number of the last chunk imported (0: none).
    unsigned lastChunk_ = 0;
    bool aliasRestore_ = false;
    OwnedTimer<OneShotTimer> aliasTimer_;
    // The worker: one job at a time; raised when the service goes, it ends a transfer at once.
    std::mutex workerLock_;
    std::thread worker_;
    bool working_ = false;  // guarded by workerLock_
    std::atomic<bool> stopping_{false};
};
