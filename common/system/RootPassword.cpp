// SystemHelper::SetRootPassword: the SHA-512 crypt hash is made in this process (the password
// never appears on a command line) and the password file is replaced in one step.
#include <crypt.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/system/RandomEngine.h"
#include "common/system/SystemHelper.h"
#include "platform/os/DevicePath.h"

namespace {

// Writes length characters and a terminator, so salt needs length + 1 bytes. Each 64-bit draw
// supplies eight characters, one per byte: 16 characters take two draws.
bool MakeSalt(char* salt, size_t length) {
    static const char kAlphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    static_assert(sizeof kAlphabet == 65, "64 salt characters");
    for (size_t i = 0; i < length; i += 8) {
        uint64_t bits = 0;
        if (!NextSecureRandom64(&bits)) {
            return false;
        }
        for (size_t j = i; j < length && j < i + 8; ++j, bits >>= 8) {
            // 256 is a multiple of 64, so the low six bits of a random byte pick every character
            // equally often.
            salt[j] = kAlphabet[bits & 63];
        }
    }
    salt[length] = '\0';
    return true;
}

bool HashPassword(const char* password, std::string* hash) {
    char setting[3 + 16 + 1] = "$6$";
    if (!MakeSalt(setting + 3, 16)) {
        return false;
    }
    // The work area is large, hence the heap; make_unique also zeroes it, as crypt_r expects
    // before its first use.
    auto data = std::make_unique<struct crypt_data>();
    const char* result = crypt_r(password, setting, data.get());
    // Failures give null or a text starting with "*".
    if (result == nullptr || strncmp(result, setting, strlen(setting)) != 0 ||
        strpbrk(result, ":\n") != nullptr) {
        // A good hash repeats the setting at its start, and a ':' or line break in it would split
        // the password line.
        return false;
    }
    // Copied because result points into data, which is freed on return.
    hash->assign(result);
    return true;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Shared by the write and the clean-up, so that both mean the same temporary names.
constexpr char kRootPasswordName[] = "passwd";

// The names mkostemp gives a temporary of `name`: "." name "." and six more characters.
bool IsTemporaryOf(const char* entry, const char* name) {
    // For "passwd" the length is 6: ".passwd.a1B2c3" has its second dot at index 7 and six
    // characters from index 8. Each test passes only if the text reaches the next index, so
    // nothing is read past its end.
    const size_t length = strlen(name);
    return entry[0] == '.' && strncmp(entry + 1, name, length) == 0 && entry[1 + length] == '.' &&
           strlen(entry + 2 + length) == 6;
}

// Temporary file beside the target, synced, then renamed over it.
bool ReplaceFile(const std::string& folder, const char* name, const std::string& text,
                 mode_t mode) {
    std::string target = folder + "/" + name;
    // In the same folder, because rename replaces the target in one step only within one file
    // system.
    std::string temporary = folder + "/." + name + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Mode and contents are complete and synced before the rename, so the target name never shows
    // a half-written file.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // close stands first so that it runs even when an earlier step failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temporary.c_str(), target.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    // Syncing the folder makes the rename itself last through a power cut. Its result is not
    // reported, since the new file is already in place.
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return true;
}

}  // namespace

bool SystemHelper::SetRootPassword(const char* password) {
    std::string hash;
    if (password == nullptr) {
        return false;
    }
    // An empty password locks the account ("*" matches no password) instead of opening it.
    if (password[0] == '\0') {
        hash = "*";
    } else if (!HashPassword(password, &hash)) {
        return false;
    }
    char line[512];
    int length = snprintf(line, sizeof line, "root:%s:0:0::/root:/bin/sh\n", hash.c_str());
    // A line cut short by the buffer is refused rather than stored.
    if (length < 0 || static_cast<size_t>(length) >= sizeof line) {
        return false;
    }
    return ReplaceFile(DevicePath("/storage0"), kRootPasswordName, line, 0600);
}

void SystemHelper::RemoveRootPasswordTemps() {
    const std::string folder = DevicePath("/storage0");
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        if (IsTemporaryOf(entry->d_name, kRootPasswordName)) {
            stale.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    // Deleted only after the listing is closed, so that removing does not disturb it. A temporary
    // still being written would match too, and its rename would then fail.
    for (const std::string& name : stale) {
        unlink((folder + "/" + name).c_str());
    }
}
