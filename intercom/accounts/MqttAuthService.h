// Owns the panel users inside the intercom program: keeps the default accounts, writes the broker's
// password and ACL files from a list of users, makes the root password follow the administrator
// and has the broker reload them after each change. The broker files are its only state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "intercom/accounts/BrokerAccountsStore.h"

class PeriphBoardManagementService;

class MqttAuthService : public BrokerAccountsStore {
public:
    static constexpr int kTextLimit = 65535;
    static constexpr uint32_t kHardResetDevice = 0x17007082;

    // The board service (may be null) is asked for a hard reset when the start-up write fails.
    MqttAuthService(GeneralSettingsService* settings, PeriphBoardManagementService* board);

    // Start-up: waits for the device data, renews the programs' passwords when needed, recreates
    // the default accounts, writes both files and has the broker reload them when anything changed.
    void Init();

    // Each user operation gives true once its change is in both files (and the rights table);
    // a refused or unstored change logs its error line and leaves the accounts as they were.
    virtual bool AddUser(const BrokerUserModel& user);
    // A user from a backup: an account of that name keeps its password, role and rights (an
    // administrator stays as it is); a new one is created locked, whatever its role.
    virtual bool RestoreUser(const BrokerUserModel& user, bool reload);
    // The accounts of a backup in one commit: every account they do not name goes, the
    // administrators excepted, and each of theirs is restored as RestoreUser does, except that
    // a new administrator is created only for an administrator requester. True when committed;
    // a user refused on its own is logged and left out.
    bool RestoreUsers(const std::vector<const BrokerUserModel*>& restored, bool reload,
                      const char* requester);
    // Name, role and rights change; the password stays.
    virtual bool UpdateUser(const char* oldName, const BrokerUserModel& user);
    // Sets the password the user object carries, without the password rule.
    virtual bool UpdateUserPassword(const BrokerUserModel& user, bool reload);
    virtual bool DeleteUser(const char* name, bool reload);
    // The old password must match the stored one. A locked account (created by a restore) has
    // none anybody knows: its first password is set with an empty old one, and only on an
    // administrator's own request: requester names the account a program asks for (an
    // administrator's), or is empty for a request the broker took from an account that may
    // write the topic itself.
    virtual bool SetUserPassword(const char* name, const char* oldPassword, const char* newPassword,
                                 const char* requester = "");
    // Temporary file, synced, renamed over the target; mode 0600. Nonzero when written.
    virtual int WriteFile(const char* path, const char* text, size_t length);

    // Both files replaced together, then the rights table, the root password and the broker
    // reload; false, with the error line, the files and the table as they were and no reload,
    // when something could not be stored: rights the table cannot keep, or a new administrator
    // password the root password could not follow.
    bool CommitChanges(BrokerUsersList& users, bool reload);
    // Called after each committed change, once both files are written and the reload asked (an
    // empty one removes it); the call in progress, if any, ends before this returns.
    void SetCommitListener(std::function<void()> listener);
    bool WritePasswordFile(const BrokerUsersList& users);
    bool WriteAclFile(const BrokerUsersList& users);
    bool ValidatePassword(const char* password);
    std::string GetAdminPassword();
    // The password the root password follows: the administrator "admin"'s when not empty, else
    // the first administrator's; the default when the list (may be null) has none.
    static std::string AdminPasswordOf(const BrokerUsersList* users);
    int RecreateDefaultAccount(BrokerUsersList& users);
    int RecreateDefaultRtspAccount(BrokerUsersList& users);
    int RecreateDefaultApiAccount(BrokerUsersList& users);
    // After a failed start-up write: removes the rotated system logs and asks a hard reset.
    void ReduceLogs();

    // 1 to 63 letters, digits, "-" or "_", not ending in "_lcl" (any letter case).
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
    // The users as stored; null, with "[E] <operation>. Accounts cannot be read", when the files
    // cannot be read.
    std::unique_ptr<BrokerUsersList> ReadUsersFor(const char* operation);
    // RestoreUser's change on a list in memory; false when refused (logged).
    bool ApplyRestoredUser(BrokerUsersList& users, const BrokerUserModel& user, bool mayAddAdmin);
    int RecreateAccount(BrokerUsersList& users, int role, const char* name, const char* line);
    void SetRootPassword();
    void NotifyCommitted();

    PeriphBoardManagementService* const board_;
    std::mutex listenerLock_;
    std::function<void()> listener_;
};
