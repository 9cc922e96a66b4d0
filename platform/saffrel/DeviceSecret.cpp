#include "platform/saffrel/DeviceSecret.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/os/DevicePath.h"

namespace saffrel {
namespace {

const char kSecretPath[] = "/storage0/Saffrel.key";

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

SecretStatus ReadDeviceSecret(uint8_t key[kDeviceSecretSize]) {
    std::string path = DevicePath(kSecretPath);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? SecretStatus::kMissing : SecretStatus::kDamaged;
    }
    // One byte more than the secret tells a longer file from a good one.
    uint8_t buffer[kDeviceSecretSize + 1];
    size_t total = 0;
    while (total < sizeof(buffer)) {
        ssize_t n = read(fd, buffer + total, sizeof(buffer) - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    if (total != kDeviceSecretSize) {
        return SecretStatus::kDamaged;
    }
    for (size_t i = 0; i < kDeviceSecretSize; ++i) {
        key[i] = buffer[i];
    }
    return SecretStatus::kGood;
}

bool WriteDeviceSecret(const uint8_t key[kDeviceSecretSize], bool replace) {
    std::string path = DevicePath(kSecretPath);
    std::string folder = FolderOf(path);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, key, kDeviceSecretSize) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) {
        // link() never replaces, so two processes creating the secret at once agree on one.
        ok = replace ? rename(temp.c_str(), path.c_str()) == 0
                     : link(temp.c_str(), path.c_str()) == 0;
    }
    unlink(temp.c_str());
    if (ok) {
        SyncFolder(folder);
    }
    return ok;
}

bool RandomBytes(uint8_t* out, size_t size) {
    while (size > 0) {
        ssize_t n = getrandom(out, size, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        out += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace saffrel
