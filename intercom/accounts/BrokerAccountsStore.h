// Reads the panel users back from the broker's password and ACL files: the files are the only
// store of the users; their rights come from the main settings record's table.
#pragma once

#include <memory>

#include "shared/settings/BrokerUserModel.h"

class GeneralSettingsService;

class BrokerAccountsStore {
public:
    static constexpr int kFileBufferSize = 65536;

    // Without a settings service no rights are applied.
    explicit BrokerAccountsStore(GeneralSettingsService* settings);
    virtual ~BrokerAccountsStore() = default;
    BrokerAccountsStore(const BrokerAccountsStore&) = delete;
    BrokerAccountsStore& operator=(const BrokerAccountsStore&) = delete;

    virtual const char* PasswordFilePath() const { return "/storage0/Postrel.passwd"; }
    virtual const char* AclFilePath() const { return "/storage0/Postrel.acls"; }
    // Reads at most size - 1 bytes and ends them with a NUL; the count, or -1.
    virtual int ReadFile(const char* path, char* buffer, int size);

    // The users that have a role, in password-file order; null when either file cannot be read.
    std::unique_ptr<BrokerUsersList> ReadUsers();

protected:
    GeneralSettingsService* const settings_;
};
