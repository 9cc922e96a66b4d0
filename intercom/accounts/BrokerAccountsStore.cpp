/*
 * Rebuilds the list of panel users from the text of the broker's two files. ReadUsers loads the
 * password file first and adds an entry without a role for each line that parses; AssignRoles then
 * walks the ACL file and gives roles to the entries it finds by name. Entries still without a role
 * are dropped, and rights from the main settings record are applied last, because they are checked
 * against a user's position in the filtered list. AssignRoles searches with strstr, so it needs
 * the NUL that ReadFile puts after the bytes.
 */
#include "intercom/accounts/BrokerAccountsStore.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "intercom/accounts/BrokerAccountTable.h"
#include "intercom/settings/GeneralSettingsService.h"
#include "platform/ostrel/FileStorage.h"

namespace {

constexpr size_t kWordMax = 64;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool EndsWord(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

// Calls visit(line, lineEnd) for each line; the walk stops once the next line would start at or
// after the text's last character.
template <class Visit>
void ForEachLine(const char* text, size_t length, Visit visit) {
    size_t at = 0;
    while (at < length) {
        const char* newline = static_cast<const char*>(memchr(text + at, '\n', length - at));
        size_t end = newline != nullptr ? static_cast<size_t>(newline - text) : length;
        // visit returns the offset to go on from, so a caller can jump over several lines. It must
        // lie past at, or the walk would not end; end + 1 steps over the newline, and on a last
        // line without one it gives length + 1, which stops the walk.
        size_t next = visit(at, end);
        if (next + 1 >= length) {
            break;
        }
        at = next;
    }
}

// "name:password" with blanks allowed around the name and after the colon.
bool ParsePasswordLine(const char* line, size_t size, std::string& name, std::string& password) {
    const char* end = line + size;
    const char* colon = static_cast<const char*>(memchr(line, ':', size));
    if (colon == nullptr) {
        return false;
    }
    const char* p = line;
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    const char* nameStart = p;
    while (p < end && *p != ':' && !EndsWord(*p)) {
        ++p;
    }
    size_t nameLength = static_cast<size_t>(p - nameStart);
    if (nameLength == 0 || nameLength > kWordMax || nameStart >= colon) {
        return false;
    }
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    // Only blanks may stand between the name and the colon: "ann : x" passes, while in "ann b:x"
    // the scan stops at the b and the line is refused.
    if (p != colon) {
        return false;
    }
    ++p;
    while (p < end && IsBlank(*p)) {
        ++p;
    }
    const char* passwordStart = p;
    while (p < end && !EndsWord(*p)) {
        ++p;
    }
    size_t passwordLength = static_cast<size_t>(p - passwordStart);
    // An empty password is accepted, so "ann:" still yields a user; a word over kWordMax refuses
    // the line instead of being cut.
    if (passwordLength > kWordMax) {
        return false;
    }
    name.assign(nameStart, nameLength);
    password.assign(passwordStart, passwordLength);
    return true;
}

// "user <name>" (no blank needed after "user"): the name, else false.
bool ParseUserLine(const char* line, const char* end, std::string& name) {
    while (line < end && IsBlank(*line)) {
        ++line;
    }
    if (end - line < 4 || memcmp(line, "user", 4) != 0) {
        return false;
    }
    line += 4;
    while (line < end && IsBlank(*line)) {
        ++line;
    }
    const char* start = line;
    while (line < end && !EndsWord(*line)) {
        ++line;
    }
    size_t length = static_cast<size_t>(line - start);
    if (length == 0 || length > kWordMax) {
        return false;
    }
    name.assign(start, length);
    return true;
}

// Compares by prefix, and the first match in the table wins, so a comment that begins with another
// one has to stand before it in RoleComments.
int RoleOfComment(const char* line, const char* end) {
    while (line < end && IsBlank(*line)) {
        ++line;
    }
    for (const RoleComment& role : RoleComments) {
        size_t size = strlen(role.comment);
        if (static_cast<size_t>(end - line) >= size && memcmp(line, role.comment, size) == 0) {
            return role.role;
        }
    }
    return kRoleNone;
}

void AssignRoles(const char* text, size_t length, BrokerUsersList& users) {
    std::string current;
    ForEachLine(text, length, [&](size_t at, size_t end) -> size_t {
        const char* line = text + at;
        const char* lineEnd = text + end;
        if (at == end) {
            return end + 1;
        }
        std::string name;
        if (ParseUserLine(line, lineEnd, name)) {
            current = name;
            return end + 1;
        }
        int role = RoleOfComment(line, lineEnd);
        if (role == kRoleNone) {
            return end + 1;
        }
        BrokerUserModel* user = current.empty() ? nullptr : users.FindByName(current.c_str());
        if (user != nullptr) {
            user->role->value = role;
        }
        // One role per user line: a second role comment without a new user line changes nobody.
        current.clear();
        // The rest of the block is rules: go on after its blank line.
        const char* blank = strstr(line, "\n\n");
        // Lands on the second newline, which is an empty line: with "\n\n" at offset 29 the walk
        // goes on at 30, then at 31 with the next block.
        return blank != nullptr ? static_cast<size_t>(blank - text) + 1 : end + 1;
    });
}

}  // namespace

BrokerAccountsStore::BrokerAccountsStore(GeneralSettingsService* settings) : settings_(settings) {}

int BrokerAccountsStore::ReadFile(const char* path, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) {
        return -1;
    }
    FileStorage file(path, true);
    if (!file.IsOpen() || !file.SetCurrentPosition(0)) {
        return -1;
    }
    // One byte stays free for the NUL, so a file longer than size - 1 is cut there without an
    // error.
    int64_t count = file.Read(buffer, static_cast<size_t>(size - 1));
    if (count < 0) {
        return -1;
    }
    buffer[count] = '\0';
    return static_cast<int>(count);
}

std::unique_ptr<BrokerUsersList> BrokerAccountsStore::ReadUsers() {
    std::vector<char> buffer(kFileBufferSize);
    int length = ReadFile(PasswordFilePath(), buffer.data(), kFileBufferSize);
    if (length < 0) {
        return nullptr;
    }
    auto users = std::make_unique<BrokerUsersList>();
    const char* text = buffer.data();
    ForEachLine(text, static_cast<size_t>(length), [&](size_t at, size_t end) -> size_t {
        std::string name;
        std::string password;
        if (ParsePasswordLine(text + at, end - at, name, password)) {
            users->Add(new BrokerUserModel(name.c_str(), password.c_str(), kRoleNone));
        }
        return end + 1;
    });

    length = ReadFile(AclFilePath(), buffer.data(), kFileBufferSize);
    if (length < 0) {
        return nullptr;
    }
    AssignRoles(buffer.data(), static_cast<size_t>(length), *users);
    // Accounts without a role comment go here, before the rights loop, whose index i must be the
    // position among the users that remain.
    users->FilterByRoles(BrokerUsersList::FilterMode::kRemove, {kRoleNone});

    if (settings_ != nullptr) {
        // record is a reference into the service, so the lock is held until the loop has finished
        // with it.
        std::lock_guard<std::recursive_mutex> guard(settings_->Lock());
        const MainSettingsRecord& record = settings_->Record();
        for (size_t i = 0; i < users->Count(); ++i) {
            BrokerUserModel* user = users->At(i);
            for (const UserEntry& entry : record.users) {
                // An entry left from another order of the files gives no rights to a user past
                // the table: the next commit could not keep them, and would be refused.
                if (strncmp(entry.name, user->name->value, sizeof entry.name) == 0 &&
                    entry.name[0] != '\0' &&
                    BrokerUsersList::RightsKept(i, user->name->value, entry.rights)) {
                    user->rights->value = entry.rights;
                }
            }
        }
    }
    return users;
}
