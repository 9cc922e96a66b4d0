/*
 * Keeps the MQTT broker's password and ACL files in step with the accounts, the rights table in
 * the settings and the device's root password. Init runs at start: it seeds the random engine,
 * recreates default accounts when no administrator is stored, rewrites both files and either asks
 * for a broker reload or, on failure, resets the device. Later changes read the current users into
 * a list of their own, edit that list and hand it to CommitChanges, which replaces both files,
 * then the rights table, then the root password, and goes back to the old state when one of these
 * steps cannot follow. Both texts start with the built-in program accounts and continue with the
 * users, under one size limit per file.
 */
#include "intercom/accounts/MqttAuthService.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/system/AtomicFile.h"
#include "common/system/DeviceData.h"
#include "common/system/RandomEngine.h"
#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/SecretMask.h"
#include "intercom/accounts/BrokerAccountTable.h"
#include "intercom/accounts/BrokerTopicRules.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "log/Log.h"
#include "platform/os/DevicePath.h"
#include "platform/saffrel/Saffrel.h"
#include "storage/FactoryDefaults.h"

namespace {

constexpr size_t kCredentialSize = 64;
// Init reads eight bytes of the device data from here as part of the random seed.
constexpr size_t kUuidSeedOffset = 69;
// Each character carries 6 random bits, so 43 of them give 258 bits.
constexpr int kLockedRandomCharacters = 43;
const char kPasswordSymbols[] = "$!%*?&_-";

void ShortPause() {
    // usleep counts microseconds, so this waits at least 0.1 ms, not 100 ms.
    usleep(100);
}

// A password nobody can type or log in with: "#" never passes the password rule.
std::string LockedPassword() {
    // Exactly 64 characters (26 + 26 + 10 + 2), so a 6-bit index reaches each of them equally
    // often and never runs past the end. Adding or removing one breaks the mask below.
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text = "#";
    uint64_t bits = 0;
    int left = 0;
    // The extra 1 is for the leading "#", so the result is 44 characters long.
    while (static_cast<int>(text.size()) < kLockedRandomCharacters + 1) {
        if (left == 0) {
            if (!NextSecureRandom64(&bits)) {
                bits = NextRandomNumber();
            }
            // A 64-bit number yields ten 6-bit indexes and its last 4 bits go unused. The 43
            // characters therefore take five draws: four full ones and three characters from the
            // fifth.
            left = 10;
        }
        text += kAlphabet[bits & 63];
        bits >>= 6;
        --left;
    }
    return text;
}

}  // namespace

// Either pointer may be null. Without settings the password rule checks only the characters and no
// rights table is stored; without a board, ReduceLogs ends with no reset.
MqttAuthService::MqttAuthService(GeneralSettingsService* settings,
                                 PeriphBoardManagementService* board)
    : BrokerAccountsStore(settings), board_(board) {}

// Only the three roles listed have a factory password; another role gets an empty string.
std::string MqttAuthService::DefaultPassword(int role) {
    const char* key = role == kRoleAdmin      ? "admin_password"
                      : role == kRoleRtspUser ? "rtsp_password"
                      : role == kRoleApiUser  ? "api_user_password"
                                              : nullptr;
    return key != nullptr ? FactoryDefault(key, BrokerUserModel::kPasswordSize) : std::string();
}

bool MqttAuthService::ValidateUserName(const char* name) {
    return BrokerUserModel::IsValidName(name);
}

bool MqttAuthService::ValidatePassword(const char* password) {
    if (!BrokerUserModel::HasPasswordCharacters(password)) {
        return false;
    }
    const size_t length = strlen(password);
    bool complexity = false;
    int minLength = 0;
    // The settings lock is held just long enough to copy both values. With no settings the initial
    // values stand, so neither a minimum length nor a mix of characters is asked for.
    if (settings_ != nullptr) {
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        complexity = settings_->Record().security.pwdComplexity != 0;
        minLength = settings_->Record().security.pwdMinLength;
    }
    // Zero or less switches the length check off. The sign is tested first because a negative
    // number cast to size_t would become a huge minimum.
    if (minLength > 0 && length < static_cast<size_t>(minLength)) {
        return false;
    }
    if (!complexity) {
        return true;
    }
    bool upper = false, lower = false, digit = false, symbol = false;
    for (size_t i = 0; i < length; ++i) {
        char c = password[i];
        upper = upper || (c >= 'A' && c <= 'Z');
        lower = lower || (c >= 'a' && c <= 'z');
        digit = digit || (c >= '0' && c <= '9');
        // strchr also matches the terminating zero, but the loop ends before it, so an ordinary
        // letter is never taken for a symbol.
        symbol = symbol || strchr(kPasswordSymbols, c) != nullptr;
    }
    // The bools add up as integers, and three of the four kinds are enough: "Abcdef12" has upper,
    // lower and digit, which makes 3 and passes, while "abcdef12" makes 2 and fails.
    return static_cast<int>(upper) + lower + digit + symbol >= 3;
}

// Writes one "name:password" line per account. Returns false only when the program accounts cannot
// be written in full; users that no longer fit are left out and reported through allUsers alone,
// so a caller that passes null is not told.
bool MqttAuthService::BuildPasswordText(const BrokerUsersList& users, std::string& text,
                                        bool* allUsers) {
    text.clear();
    for (const BrokerAccountRow& row : BrokerAccountTable) {
        char user[kCredentialSize + 1] = {};
        char password[kCredentialSize + 1] = {};
        if (BuildMqttLocalAccountCredentials(row.account, "_lcl", user, password) == 0 ||
            strlen(user) > 64 || strlen(password) > 64) {
            return false;
        }
        text += user;
        text += ':';
        text += password;
        text += '\n';
        memset(password, 0, sizeof password);
        if (text.size() >= static_cast<size_t>(kTextLimit)) {
            return false;
        }
    }
    bool all = true;
    for (size_t i = 0; i < users.Count(); ++i) {
        const BrokerUserModel* user = users.At(i);
        size_t name = strlen(user->name->value);
        size_t password = strlen(user->password->value);
        // The 3 covers the colon, the newline and one spare byte. A name of 5 and a password of 8
        // add 15 bytes and are counted as 16, which keeps the text below the limit.
        if (text.size() + name + password + 3 >= static_cast<size_t>(kTextLimit)) {
            // Stops at the first user that does not fit, even if a shorter one comes later, so the
            // file holds an unbroken run from the start of the list.
            all = false;
            break;
        }
        text.append(user->name->value, name).append(1, ':');
        text.append(user->password->value, password).append(1, '\n');
    }
    if (allUsers != nullptr) {
        *allUsers = all;
    }
    return true;
}

// Follows the same contract as BuildPasswordText: false for a failure among the program accounts,
// allUsers for users left out.
bool MqttAuthService::BuildAclText(const BrokerUsersList& users, std::string& text,
                                   bool* allUsers) {
    text.clear();
    for (const BrokerAccountRow& row : BrokerAccountTable) {
        char user[kCredentialSize + 1] = {};
        if (BuildMqttLocalAccountCredentials(row.account, "_lcl", user, nullptr) == 0) {
            return false;
        }
        const std::string rules = ProgramAclRules(row.account, row.acl);
        // The builder below is not told the size of this buffer, so the 16 spare bytes must cover
        // whatever it adds around the name and the rules. Raise them if that framing grows.
        std::vector<char> block(strlen(user) + rules.size() + 16);
        int length = BuildMqttLocalAccountAcl(user, rules.c_str(), block.data());
        text.append(block.data(), static_cast<size_t>(length));
        if (text.size() >= static_cast<size_t>(kTextLimit)) {
            return false;
        }
    }
    bool all = true;
    for (size_t i = 0; i < users.Count(); ++i) {
        const BrokerUserModel* user = users.At(i);
        // A custom user's rules follow its rights, so a change of rights rewrites the file.
        const std::string acl = RoleAclRules(user->role->value, user->rights->value);
        // A role that may not log in gets no block here, yet BuildPasswordText still writes its
        // line, so the account itself stays in the password file.
        if (acl.empty()) {
            continue;
        }
        size_t name = strlen(user->name->value);
        // Deliberately counts more than is written: the password does not go into this file, and
        // "user " with the three newlines takes 8 of the 12 bytes. A user accepted here therefore
        // fits with room to spare.
        if (text.size() + name + strlen(user->password->value) + acl.size() + 12 >
            static_cast<size_t>(kTextLimit)) {
            all = false;
            break;
        }
        text.append("user ").append(user->name->value, name).append(1, '\n');
        text.append(acl).append("\n\n");
    }
    if (allUsers != nullptr) {
        *allUsers = all;
    }
    return true;
}

// A dry run: builds both texts, writes nothing and tells whether the whole list would be kept.
// Callers that let the list grow use it before CommitChanges, which does not report users left
// out.
bool MqttAuthService::FitsFiles(const BrokerUsersList& users) {
    std::string text;
    bool all = false;
    if (!BuildPasswordText(users, text, &all) || !all) {
        return false;
    }
    // The builder clears the text first, so one buffer serves both files, and it sets the flag
    // anew whenever it succeeds.
    return BuildAclText(users, text, &all) && all;
}

bool MqttAuthService::WritePasswordFile(const BrokerUsersList& users) {
    std::string text;
    bool ok = BuildPasswordText(users, text, nullptr) &&
              WriteFile(PasswordFilePath(), text.data(), text.size()) != 0;
    // The passwords are overwritten in memory whether or not the write succeeded.
    std::fill(text.begin(), text.end(), '\0');
    return ok;
}

bool MqttAuthService::WriteAclFile(const BrokerUsersList& users) {
    std::string text;
    return BuildAclText(users, text, nullptr) &&
           WriteFile(AclFilePath(), text.data(), text.size()) != 0;
}

int MqttAuthService::WriteFile(const char* path, const char* text, size_t length) {
    // Mode 0600 lets only the owner read or write the file.
    return ReplaceFileAtomically(path, text, length, 0600) ? 1 : 0;
}

std::string MqttAuthService::GetAdminPassword() {
    std::unique_ptr<BrokerUsersList> users = ReadUsers();
    return AdminPasswordOf(users.get());
}

// Picks the password that root takes over. An administrator named exactly "admin" with a non-empty
// password wins wherever it stands in the list; otherwise the first administrator counts, and the
// factory password is used only when there is none or the list is null.
std::string MqttAuthService::AdminPasswordOf(const BrokerUsersList* users) {
    const BrokerUserModel* first = nullptr;
    for (size_t i = 0; users != nullptr && i < users->Count(); ++i) {
        const BrokerUserModel* user = users->At(i);
        if (user->role->value != kRoleAdmin) {
            continue;
        }
        if (strcmp(user->name->value, "admin") == 0 && user->password->value[0] != '\0') {
            return user->password->value;
        }
        if (first == nullptr) {
            first = user;
        }
    }
    return first != nullptr ? first->password->value : DefaultPassword(kRoleAdmin);
}

void MqttAuthService::SetRootPassword() {
    if (!SystemHelper::SetRootPassword(GetAdminPassword().c_str())) {
        Log("[E] MqttAuthService::Error set password for telnet");
    }
}

// Decides by the stored accounts, not by the list passed in, and adds to that list only when none
// of them has the role. A failed read counts as no account. Returns 1 when it added one.
int MqttAuthService::RecreateAccount(BrokerUsersList& users, int role, const char* name,
                                     const char* line) {
    std::unique_ptr<BrokerUsersList> stored = ReadUsers();
    if (stored != nullptr) {
        // The filter drops the other roles from this separate copy, so the caller's list keeps
        // them.
        stored->FilterByRoles(BrokerUsersList::FilterMode::kKeep, {role});
        if (stored->Count() > 0) {
            return 0;
        }
    }
    Log("%s", line);
    users.Add(new BrokerUserModel(name, DefaultPassword(role).c_str(), role));
    return 1;
}

int MqttAuthService::RecreateDefaultAccount(BrokerUsersList& users) {
    // An administrator of any name ends the work here. The other two defaults are looked at only
    // when there is none, so an rtsp or api account deleted on purpose does not return at the next
    // start.
    if (RecreateAccount(users, kRoleAdmin, "admin", "[W] Recreate default account") == 0) {
        return 0;
    }
    RecreateDefaultRtspAccount(users);
    RecreateDefaultApiAccount(users);
    return 1;
}

int MqttAuthService::RecreateDefaultRtspAccount(BrokerUsersList& users) {
    return RecreateAccount(users, kRoleRtspUser, "rtsp", "[W] Recreate default rtsp account");
}

int MqttAuthService::RecreateDefaultApiAccount(BrokerUsersList& users) {
    return RecreateAccount(users, kRoleApiUser, "api_user", "[W] Recreate default api account");
}

void MqttAuthService::Init() {
    uint8_t data[kDeviceDataSize];
    if (SystemHelper::WaitDeviceData(data)) {
        uint64_t uuidBytes = 0;
        // Copied byte by byte because offset 69 is not aligned for a 64-bit read. Adding the clock
        // gives the same device a different seed at each start.
        memcpy(&uuidBytes, data + kUuidSeedOffset, sizeof uuidBytes);
        SeedRandomEngine(uuidBytes + DateTimeHelper::GetMicroseconds());
    }
    // A copy of the root password file left by a write cut short holds the root hash too.
    SystemHelper::RemoveRootPasswordTemps();
    // Comes after the seeding because it draws from the same random engine. A non-zero result
    // makes the broker reload below.
    bool reload = StoreLocalAccountsPassword(NextRandomNumber()) != 0;
    std::unique_ptr<BrokerUsersList> users = ReadUsers();
    if (users == nullptr) {
        // An unreadable list becomes an empty one, so the defaults can be added and both files
        // written again.
        users = std::make_unique<BrokerUsersList>();
    }
    if (RecreateDefaultAccount(*users) != 0) {
        reload = true;
    }
    bool passwordWritten = WritePasswordFile(*users);
    // Rules that changed with this program (the files of an older one) need the broker to reload.
    std::vector<char> oldAcl(kFileBufferSize);
    // Must be read before WriteAclFile replaces the file, or there would be nothing to compare
    // with.
    const int oldAclLength = ReadFile(AclFilePath(), oldAcl.data(), kFileBufferSize);
    bool aclWritten = WriteAclFile(*users);
    std::vector<char> newAcl(kFileBufferSize);
    const int newAclLength = ReadFile(AclFilePath(), newAcl.data(), kFileBufferSize);
    // The bytes are compared only when the lengths are equal. If both reads failed with the same
    // negative length, max turns it into 0, memcmp compares nothing and this test asks for no
    // reload.
    if (aclWritten && (oldAclLength != newAclLength ||
                       memcmp(oldAcl.data(), newAcl.data(),
                              static_cast<size_t>(std::max(newAclLength, 0))) != 0)) {
        reload = true;
    }
    if (settings_ != nullptr) {
        settings_->SetUsers(*users);
    }
    // Reads the accounts again to find the administrator's password, so it has to follow the
    // writing of the files.
    SetRootPassword();
    users.reset();
    ShortPause();
    // Both files must exist and both writes must have succeeded; an old file left in place by a
    // failed write is not enough. Otherwise control falls through to ReduceLogs, which resets the
    // device.
    if (SystemHelper::FileExists(PasswordFilePath()) && SystemHelper::FileExists(AclFilePath()) &&
        passwordWritten && aclWritten) {
        if (reload) {
            SystemHelper::ReloadPostrel();
        }
        return;
    }
    ReduceLogs();
}

// Takes the complete new list, since both files are rebuilt from it: an account missing from the
// list is gone afterwards. With reload false the files change but the broker is not told, while
// the listener still is.
bool MqttAuthService::CommitChanges(BrokerUsersList& users, bool reload) {
    Log("[I] MqttAuthService::CommitChanges");
    // Refused before anything is written: rights the table cannot keep would read back as 0.
    if (settings_ != nullptr && !users.RightsKept()) {
        Log("[E] MqttAuthService::CommitChanges. Rights cannot be kept, nothing changed");
        return false;
    }
    std::string passwords;
    std::string acls;
    // The old texts, to go back to when the rights table or the root password cannot follow.
    std::vector<char> oldPasswords(kFileBufferSize);
    std::vector<char> oldAcls(kFileBufferSize);
    // The old state has to be read before the files are replaced, as the way back depends on it.
    const int oldPasswordsLength =
        ReadFile(PasswordFilePath(), oldPasswords.data(), kFileBufferSize);
    const int oldAclsLength = ReadFile(AclFilePath(), oldAcls.data(), kFileBufferSize);
    // The users as they are, to put the rights table back from.
    std::unique_ptr<BrokerUsersList> oldUsers = ReadUsers();
    const std::string oldAdminPassword = AdminPasswordOf(oldUsers.get());
    const std::string adminPassword = AdminPasswordOf(&users);
    // Null instead of a flag means that a user who does not fit is left out without failing the
    // commit; AddUser and the restores call FitsFiles beforehand for that reason. The two files
    // are replaced in one call so that names and rules stay matched.
    bool written =
        BuildPasswordText(users, passwords, nullptr) && BuildAclText(users, acls, nullptr) &&
        ReplaceFilesTogether({{PasswordFilePath(), &passwords}, {AclFilePath(), &acls}}, 0600);
    std::fill(passwords.begin(), passwords.end(), '\0');
    if (!written) {
        std::fill(oldPasswords.begin(), oldPasswords.end(), '\0');
        Log("[E] MqttAuthService::CommitChanges. Account files not written, nothing changed");
        return false;
    }
    // Works once only: it wipes the saved passwords at the end, so a second call would write
    // zeros. The paths that use it return straight afterwards. Without both old files it writes
    // nothing and returns false, which leads to the restart message.
    auto putFilesBack = [&]() {
        bool back = false;
        if (oldPasswordsLength >= 0 && oldAclsLength >= 0) {
            passwords.assign(oldPasswords.data(), static_cast<size_t>(oldPasswordsLength));
            acls.assign(oldAcls.data(), static_cast<size_t>(oldAclsLength));
            back = ReplaceFilesTogether({{PasswordFilePath(), &passwords}, {AclFilePath(), &acls}},
                                        0600);
            std::fill(passwords.begin(), passwords.end(), '\0');
        }
        std::fill(oldPasswords.begin(), oldPasswords.end(), '\0');
        return back;
    };
    if (settings_ != nullptr && !settings_->SetUsers(users)) {
        const bool back = putFilesBack();
        Log("[E] MqttAuthService::CommitChanges. Rights table not stored, nothing changed");
        if (!back) {
            Log("[E] ---- Please restart system!!! ----");
        }
        return false;
    }
    // The telnet login follows the administrator: when its password changes and the root password
    // cannot follow, the change is undone.
    if (!SystemHelper::SetRootPassword(adminPassword.c_str())) {
        Log("[E] MqttAuthService::Error set password for telnet");
        // If the administrator's password did not change, for instance when a guest is added, a
        // failure to set the root password is logged and the commit goes on.
        if (adminPassword != oldAdminPassword) {
            bool back = putFilesBack();
            if (settings_ != nullptr) {
                // "back" stands last so that the rights table is put back even when the files
                // could not be.
                back = oldUsers != nullptr && settings_->SetUsers(*oldUsers) && back;
            }
            Log("[E] MqttAuthService::CommitChanges. Root password not set, nothing changed");
            if (!back) {
                Log("[E] ---- Please restart system!!! ----");
            }
            return false;
        }
    }
    std::fill(oldPasswords.begin(), oldPasswords.end(), '\0');
    if (!reload) {
        NotifyCommitted();
        return true;
    }
    ShortPause();
    bool password = SystemHelper::FileExists(PasswordFilePath());
    if (password && SystemHelper::FileExists(AclFilePath())) {
        // Only the account files changed: a reload applies them without dropping any client.
        SystemHelper::ReloadPostrel();
        NotifyCommitted();
        return true;
    }
    // The flag tells which file is missing: if the password file was found, it is the ACL file.
    Log("[E] ---- No exist mqtt %s file ----", password ? "acl" : "password");
    Log("[E] ---- Please restart system!!! ----");
    return false;
}

void MqttAuthService::SetCommitListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(listenerLock_);
    listener_ = std::move(listener);
}

void MqttAuthService::NotifyCommitted() {
    // The listener runs on the committing thread with this lock held. The mutex is not recursive,
    // so a listener must not call SetCommitListener or start another commit.
    std::lock_guard<std::mutex> guard(listenerLock_);
    if (listener_) {
        listener_();
    }
}

// A null result means the caller must stop. Going on with an empty list would make CommitChanges
// write away all the users.
std::unique_ptr<BrokerUsersList> MqttAuthService::ReadUsersFor(const char* operation) {
    std::unique_ptr<BrokerUsersList> users = ReadUsers();
    if (users == nullptr) {
        Log("[E] %s. Accounts cannot be read", operation);
    }
    return users;
}

bool MqttAuthService::AddUser(const BrokerUserModel& user) {
    if (!ValidatePassword(user.password->value)) {
        Log("[E] AddUser. Password is invalid");
        return false;
    }
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("AddUser");
    if (users == nullptr) {
        return false;
    }
    if (!ValidateUserName(user.name->value) || users->FindByName(user.name->value) != nullptr) {
        Log("[E] AddUser. Username is invalid");
        return false;
    }
    auto* added = new BrokerUserModel();
    added->CloneFrom(const_cast<BrokerUserModel*>(&user));
    users->Add(added);
    // Refused before writing: a user left out of the files would be lost at the next read.
    if (!FitsFiles(*users)) {
        Log("[E] AddUser. Account files are full");
        return false;
    }
    return CommitChanges(*users, true);
}

// Changes only the list in memory; the caller checks the size and commits. True means the name is
// in the list afterwards, either untouched or newly added, and false means the entry was refused.
bool MqttAuthService::ApplyRestoredUser(BrokerUsersList& users, const BrokerUserModel& user,
                                        bool mayAddAdmin) {
    if (!ValidateUserName(user.name->value)) {
        Log("[E] RestoreUser. Username is invalid");
        return false;
    }
    // An account that exists stays as it is: a document anybody can edit never sets a password
    // anybody knows, nor raises a role or rights.
    if (BrokerUserModel* found = users.FindByName(user.name->value)) {
        if (found->role->value == kRoleAdmin) {
            Log("[E] RestoreUser. Username exist");
            return false;
        }
        if (found->role->value != BrokerUserModel::NormaliseRole(user.role->value) ||
            found->rights->value != user.rights->value) {
            Log("[W] RestoreUser. %s keeps its role and rights", found->name->value);
        }
        return true;
    }
    // No more than the requester may create directly.
    if (!mayAddAdmin && BrokerUserModel::NormaliseRole(user.role->value) == kRoleAdmin) {
        Log("[E] RestoreUser. %s: only an administrator restores an administrator",
            user.name->value);
        return false;
    }
    // One it creates is locked, whatever its role, until a password is set.
    auto* restored = new BrokerUserModel();
    restored->CloneFrom(const_cast<BrokerUserModel*>(&user));
    // Has to follow CloneFrom, so that the password in the restored document does not survive.
    restored->password->SetValue(LockedPassword().c_str());
    users.Add(restored);
    return true;
}

bool MqttAuthService::RestoreUser(const BrokerUserModel& user, bool reload) {
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("RestoreUser");
    // Called by the panel itself, never on a request's behalf.
    if (users == nullptr || !ApplyRestoredUser(*users, user, true)) {
        return false;
    }
    if (!FitsFiles(*users)) {
        Log("[E] RestoreUser. Account files are full");
        return false;
    }
    return CommitChanges(*users, reload);
}

// Makes the non-administrator accounts match the given list in one commit. With admin, desk and
// guest stored and guest and lobby restored, desk is erased, guest stays as it is, lobby is added
// locked and admin remains though it is not named.
bool MqttAuthService::RestoreUsers(const std::vector<const BrokerUserModel*>& restored, bool reload,
                                   const char* requester) {
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("RestoreUsers");
    if (users == nullptr) {
        return false;
    }
    const BrokerUserModel* asking = users->FindByName(requester != nullptr ? requester : "");
    // Settled from the stored role before the loop below, which may erase the requester's own
    // account.
    const bool admin = asking != nullptr && asking->role->value == kRoleAdmin;
    auto named = [&restored](const char* name) {
        for (const BrokerUserModel* user : restored) {
            // Case is ignored, so "Desk" in the document keeps the stored "desk".
            if (strcasecmp(user->name->value, name) == 0) {
                return true;
            }
        }
        return false;
    };
    // Runs backwards so that an erase does not shift the entries still to be visited. The test
    // comes before the decrement, so three users give 2, 1, 0 and the unsigned index stops there.
    for (size_t i = users->Count(); i-- > 0;) {
        const BrokerUserModel* user = users->At(i);
        if (user->role->value != kRoleAdmin && !named(user->name->value)) {
            users->Erase(users->At(i));
        }
    }
    for (const BrokerUserModel* user : restored) {
        // The result is ignored on purpose of the set: a refused entry is skipped and the others
        // are still restored.
        ApplyRestoredUser(*users, *user, admin);
    }
    if (!FitsFiles(*users)) {
        Log("[E] RestoreUser. Account files are full");
        return false;
    }
    return CommitChanges(*users, reload);
}

// Replaces the name, role and rights of an account but keeps its password, whatever the given user
// carries.
bool MqttAuthService::UpdateUser(const char* oldName, const BrokerUserModel& user) {
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("UpdateUser");
    if (users == nullptr) {
        return false;
    }
    const char* newName = user.name->value;
    BrokerUserModel* holder = users->FindByName(newName);
    // A name already in use is allowed only when it is the account's own, ignoring case: "Desk"
    // may become "desk", but not "guest" if that exists.
    bool free = holder == nullptr || (oldName != nullptr && strcasecmp(newName, oldName) == 0);
    if (!ValidateUserName(newName) || !free) {
        Log("[E] UpdateUser. Username is invalid");
        return false;
    }
    Log("[I] UpdateUser. %s->%s", oldName != nullptr ? oldName : "", newName);
    BrokerUserModel* found = users->FindByName(oldName);
    if (found != nullptr) {
        if (found->role->value == kRoleAdmin &&
            BrokerUserModel::NormaliseRole(user.role->value) != kRoleAdmin) {
            // A second list is read because the filter removes the other roles; filtering the
            // working list would delete those users at the commit.
            std::unique_ptr<BrokerUsersList> admins = ReadUsers();
            if (admins != nullptr) {
                admins->FilterByRoles(BrokerUsersList::FilterMode::kKeep, {kRoleAdmin});
                if (admins->Count() < 2) {
                    Log("[E] UpdateUser. Last admin cannot be downgraded ");
                    return false;
                }
            }
        }
        // Copied out first, since CloneFrom overwrites the field.
        std::string password = found->password->value;
        found->CloneFrom(const_cast<BrokerUserModel*>(&user));
        found->password->SetValue(password.c_str());
        // A longer name or wider rights can make the texts grow, so the size is checked here as
        // well.
        if (!FitsFiles(*users)) {
            Log("[E] UpdateUser. Account files are full");
            return false;
        }
    }
    return CommitChanges(*users, true);
}

// Takes only the name and the password from the given user; its role and rights are not applied.
bool MqttAuthService::UpdateUserPassword(const BrokerUserModel& user, bool reload) {
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("UpdateUserPassword");
    if (users == nullptr) {
        return false;
    }
    BrokerUserModel* found = users->FindByName(user.name->value);
    if (!ValidateUserName(user.name->value) || found == nullptr) {
        Log("[E] UpdateUserPassword. Username is invalid");
        return false;
    }
    Log("[I] UpdateUserPassword. %s", user.name->value);
    found->password->SetValue(user.password->value);
    return CommitChanges(*users, reload);
}

// The last administrator stays, because AdminPasswordOf would otherwise fall back to the factory
// password and root would follow it. An unknown name is no error: the unchanged list is committed
// and that result returned.
bool MqttAuthService::DeleteUser(const char* name, bool reload) {
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("DeleteUser");
    if (users == nullptr) {
        return false;
    }
    BrokerUserModel* found = users->FindByName(name);
    if (found != nullptr && found->role->value == kRoleAdmin) {
        std::unique_ptr<BrokerUsersList> admins = ReadUsers();
        if (admins != nullptr) {
            admins->FilterByRoles(BrokerUsersList::FilterMode::kKeep, {kRoleAdmin});
            // The count includes the account to be deleted, so with two administrators one may go.
            if (admins->Count() <= 1) {
                Log("[E] DeleteUser. The last admin cannot be deleted");
                return false;
            }
        }
    }
    if (found != nullptr) {
        users->Erase(found);
    }
    return CommitChanges(*users, reload);
}

bool MqttAuthService::SetUserPassword(const char* name, const char* oldPassword,
                                      const char* newPassword, const char* requester) {
    if (!ValidatePassword(newPassword)) {
        Log("[E] SetUserPassword error 0");
        return false;
    }
    std::unique_ptr<BrokerUsersList> users = ReadUsersFor("SetUserPassword");
    if (users == nullptr) {
        return false;
    }
    Log("[I] SetUserPassword. %s", name != nullptr ? name : "");
    BrokerUserModel* found = users->FindByName(name);
    if (found == nullptr) {
        Log("[E] SetUserPassword. No such user");
        return false;
    }
    const char* stored = found->password->value;
    const char* old = oldPassword != nullptr ? oldPassword : "";
    const char* asking = requester != nullptr ? requester : "";
    // An empty stored password matches nothing, and a locked one no text: only an administrator
    // unlocks it, with an empty old password.
    bool matches = false;
    if (IsLockedPassword(stored)) {
        const BrokerUserModel* requesterUser = users->FindByName(asking);
        // A null or empty requester counts as the administrator, so a caller acting for a user has
        // to pass that user's name.
        const bool byAdmin = asking[0] == '\0' ||
                             (requesterUser != nullptr && requesterUser->role->value == kRoleAdmin);
        matches = old[0] == '\0' && byAdmin;
    } else {
        // The comparison is exact, including case. A null old password was turned into an empty
        // one, which cannot match here.
        matches = stored[0] != '\0' && strcmp(stored, old) == 0;
    }
    if (!matches) {
        Log("[E] SetUserPassword error");
        return false;
    }
    // From here on "stored" must not be read, as it points into the value being replaced.
    found->password->SetValue(newPassword);
    return CommitChanges(*users, true);
}

// The last resort when Init could not put both files in place: removes up to seven log files,
// messages.6 to messages.0, to free storage, then resets the device.
void MqttAuthService::ReduceLogs() {
    bool removed = false;
    char path[64];
    for (int i = 6; i >= 0; --i) {
        snprintf(path, sizeof path, "/storage0/log/messages.%d", i);
        // Set only when a file was really deleted, so the log line below does not claim a removal
        // that failed.
        if (SystemHelper::FileExists(path) && unlink(DevicePath(path).c_str()) == 0) {
            removed = true;
        }
    }
    Log("[E] ---- Some errors with Postrel acks and passwd files!!! ----");
    Log("[E] ---- Reduce size of syslog!!! ----");
    if (removed) {
        Log("[E] ---- Delete logs!!! ----");
    }
    ShortPause();
    if (board_ != nullptr) {
        board_->SendDeviceHardReset(kHardResetDevice);
    }
}
