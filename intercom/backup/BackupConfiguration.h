// One backup: builds the readable or packed document from the current records, files, users,
// sounds and display picture, and sends its text to the backup FTP server (aliases appended in a
// second transfer) or publishes it on "device/backup/get".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/system/FtpClient.h"

class BrokerUsersList;
class DisplayImageTransfer;
class GeneralSettingsService;
class MqttAuthService;
class MqttConnection;
class NetworkSettingsService;
class PeriphBoardManagementService;
class TimeSettingsService;
struct FtpBackupBlock;

// What backups and restores work with; none of it is owned.
struct BackupCollaborators {
    GeneralSettingsService* general = nullptr;
    NetworkSettingsService* network = nullptr;
    TimeSettingsService* time = nullptr;
    MqttConnection* connection = nullptr;
    MqttAuthService* auth = nullptr;
    PeriphBoardManagementService* board = nullptr;
    DisplayImageTransfer* image = nullptr;
    // The account a restore is made for: what it may create is capped by that account's role.
    std::string requester;
};

class BackupConfiguration {
public:
    // An alias file this long travels outside the document.
    static constexpr int64_t kSeparateAliasesSize = 17;

    enum Outcome {
        kDelivered,  // the document and any alias append arrived
        kFtpFailed,  // "The configuration was not sent to the FTP server" was answered
        kFailed,
    };

    BackupConfiguration(const BackupCollaborators& with, bool callerAliases, bool gateAliases,
                        bool decryptFileConfig, const char* user, unsigned interface);

    Outcome Backup();
    // The FTP transfers end by the deadline, or at once when cancel is raised.
    void SetTransferBounds(std::chrono::steady_clock::time_point deadline,
                           const std::atomic<bool>* cancel);

    // Base64 of the whole file; empty for a missing or empty file.
    static std::string ReadFileToBase64(const char* path);
    // Base64 of the picture model's JSON text while the display shows the custom picture.
    static std::string GetCustomImage(uint8_t welcomeDisplay, DisplayImageTransfer* image);
    // The users with a known role, passwords masked.
    static void ExportUsers(MqttAuthService* auth, BrokerUsersList& users);

    bool OnDocumentText(const char* text, int length);
    bool SendToFtp(const char* text, int length);
    // The alias bytes produced; appendOk tells whether the server took them.
    int AppendAliasesToFtp(bool& appendOk);

    const std::string& FileName() const { return fileName_; }

private:
    static bool OnText(void* self, const char* text, int length);
    bool Connect(FtpClient& client, const FtpBackupBlock& ftp, const char* parseError);
    FtpBackupBlock ReadFtpSettings() const;
    // Writes what waits for the delayed stores of the three settings records; false when one
    // could not be written.
    bool FlushDelayedStores() const;
    Outcome BackupReadable();
    Outcome BackupPacked();
    Outcome Finish(int length, int aliasSize);

    BackupCollaborators with_;
    bool callerAliases_;
    bool gateAliases_;
    bool readable_;
    char user_[31] = {};
    unsigned interface_;
    std::string fileName_;
    // Whether the aliases follow the uploaded text in a second transfer: decided once, so that
    // the cut of the document's tail and the append always go together.
    bool appendAliases_ = false;
    FtpClient::Options ftpOptions_;
};
