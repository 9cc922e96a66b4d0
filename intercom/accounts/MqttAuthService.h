// Owns the panel users inside the intercom program: keeps the default accounts, writes the broker's
// password and ACL files from a list of users, makes the root password follow the administrator
// and restarts the broker after each change. The broker files are its only state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "intercom/accounts/BrokerAccountsStore.h"

class PeriphBoardManagementService;

class MqttAuthService : public BrokerAccountsStore {
public:
    static constexpr int kTextLimit = 65535;
    static constexpr uint32_t kHardResetDevice = 0x17007082;

    // The board service (may be null) is asked for a hard reset when the start-up write fails.
    MqttAuthService(GeneralSettingsService* settings, PeriphBoardManagementService* board);

    // Start-up: waits for the device data, renews the programs' passwords when needed, recreates
    // the default accounts, writes both files and restarts the broker when anything changed.
    void Init();

    virtual void AddUser(const BrokerUserModel& user);
    // A user from a backup: an account of that name takes its role and rights and keeps its
    // password (an administrator stays as it is); a new one is created locked, whatever its role.
    virtual void RestoreUser(const BrokerUserModel& user, bool restart);
    // Name, role and rights change; the password stays.
    virtual void UpdateUser(const char* oldName, const BrokerUserModel& user);
    // Sets the password the user object carries, without the password rule.
    virtual void UpdateUserPassword(const BrokerUserModel& user, bool restart);
    virtual void DeleteUser(const char* name, bool restart);
    virtual void SetUserPassword(const char* name, const char* oldPassword,
                                 const char* newPassword);
    // Temporary file, synced, renamed over the target; mode 0600. Nonzero when written.
    virtual int WriteFile(const char* path, const char* text, size_t length);

    void CommitChanges(BrokerUsersList& users, bool restart);
    bool WritePasswordFile(const BrokerUsersList& users);
    bool WriteAclFile(const BrokerUsersList& users);
    bool ValidatePassword(const char* password);
    std::string GetAdminPassword();
    int RecreateDefaultAccount(BrokerUsersList& users);
    int RecreateDefaultRtspAccount(BrokerUsersList& users);
    int RecreateDefaultApiAccount(BrokerUsersList& users);
    // After a failed start-up write: removes the rotated system logs and asks a hard reset.
    void ReduceLogs();

    // 1 to 64 letters, digits, "-" or "_", not ending in "_lcl" (any letter case).
    static bool ValidateUserName(const char* name);
    // The default password of a role from the factory-defaults file; empty for other roles.
    static std::string DefaultPassword(int role);

private:
    // The file texts; false when a program account does not fit. Users that do not fit are left
    // out, and allUsers tells whether any was.
    bool BuildPasswordText(const BrokerUsersList& users, std::string& text, bool* allUsers);
    bool BuildAclText(const BrokerUsersList& users, std::string& text, bool* allUsers);
    // Whether every user of the list gets its lines in both files.
    bool FitsFiles(const BrokerUsersList& users);
    int RecreateAccount(BrokerUsersList& users, int role, const char* name, const char* line);
    void SetRootPassword();

    PeriphBoardManagementService* const board_;
};
