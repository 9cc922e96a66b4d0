// The intercom program's broker service for backups and restores: backup requests, restores from
// an FTP server or from the message itself, the caller alias file in chunks both ways, and the
// reboot once the aliases of a readable restore have stopped arriving.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/runtime/MqttHandler.h"
#include "common/runtime/OwnedTimer.h"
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

    // The connection in the collaborators is required.
    explicit BackupService(const BackupCollaborators& with,
                           uint32_t aliasesRebootDelayMs = kAliasesRebootDelayMs);
    ~BackupService() override;

    int OnMessage(const char* topic, const char* payload, int length) override;

    static bool GetBackupFromFtp(FtpRestoreRequestModel& request, std::string& text);
    int BackupRestoreFromFtp(const char* payload, int length);
    int BackupRestoreFromWeb(const char* payload, int length);
    static void OnAliasesRestoreTimer(void* service);

private:
    int OnBackupRequest(const char* payload, int length);
    int OnAliasChunk(const char* payload, int length);
    void Notify(const char* text);
    // The collaborators for a restore made on behalf of the request's user.
    BackupCollaborators For(const RestoreRequestModel& request) const;
    static void PublishAliasChunk(void* service, const char* text, int length);

    BackupCollaborators with_;
    std::string chunks_;
    bool aliasRestore_ = false;
    OwnedTimer<OneShotTimer> aliasTimer_;
};
