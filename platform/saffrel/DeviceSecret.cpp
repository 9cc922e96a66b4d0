/*
 * Keeps one fixed-size secret in a file and lets several processes settle on the same bytes
 * without a shared service. Installing reads first and writes only when the file is missing or has
 * the wrong size, so the caller supplies fresh bytes that may go unused. A write goes to a
 * temporary file that is flushed and then linked or renamed into place, which is why readers never
 * meet a half-written secret. Creation is settled by link() failing on an existing name,
 * replacement by a file lock followed by a second read.
 */
#include "platform/saffrel/DeviceSecret.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "log/Log.h"
#include "platform/os/DevicePath.h"

namespace saffrel {
namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/storage0/Saffrel.key" gives "/storage0", "/a" gives "/" and a bare "a" gives ".".
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as failure too, otherwise a write that makes no progress would loop forever.
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Flushing a file does not flush its directory entry, so without this a power cut could lose the
// new name. Failure is ignored because the secret is already in place.
void SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

SecretStatus ReadDeviceSecret(uint8_t key[kDeviceSecretSize]) {
    std::string path = DevicePath(kDeviceSecretPath);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing, since that status lets the installer create a file.
        return errno == ENOENT ? SecretStatus::kMissing : SecretStatus::kUnreadable;
    }
    // One byte more than the secret tells a longer file from a good one.
    uint8_t buffer[kDeviceSecretSize + 1];
    size_t total = 0;
    bool failed = false;
    // Short reads are joined until end of file or 33 bytes: a 40-byte file stops at 33 and an
    // empty one at 0, both damaged.
    while (total < sizeof(buffer)) {
        ssize_t n = read(fd, buffer + total, sizeof(buffer) - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        failed = n < 0;
        if (n <= 0) {
            break;
        }
        total += static_cast<size_t>(n);
    }
    close(fd);
    if (failed) {
        return SecretStatus::kUnreadable;
    }
    if (total != kDeviceSecretSize) {
        return SecretStatus::kDamaged;
    }
    // `key` is written only on kGood; for every other status it keeps its old content.
    for (size_t i = 0; i < kDeviceSecretSize; ++i) {
        key[i] = buffer[i];
    }
    return SecretStatus::kGood;
}

bool WriteDeviceSecret(const uint8_t key[kDeviceSecretSize], bool replace) {
    std::string path = DevicePath(kDeviceSecretPath);
    std::string folder = FolderOf(path);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    // Same folder as the target, because rename() and link() cannot cross file systems.
    std::string temp = path + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        return false;
    }
    bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, key, kDeviceSecretSize) && fsync(fd) == 0;
    // close() comes first in the expression so that the descriptor is released even after a failed
    // step.
    ok = close(fd) == 0 && ok;
    if (ok) {
        // link() never replaces, so two processes creating the secret at once agree on one.
        ok = replace ? rename(temp.c_str(), path.c_str()) == 0
                     : link(temp.c_str(), path.c_str()) == 0;
    }
    // Drops the spare name after link() and the leftover after a failure; after a rename() it
    // finds nothing.
    unlink(temp.c_str());
    if (ok) {
        SyncFolder(folder);
    }
    return ok;
}

namespace {

// Replaces a secret of the wrong size. Under a lock on the file, so that programs starting together
// agree on one new secret: whoever comes second finds it mended and takes it.
bool ReplaceDamagedSecret(const uint8_t fresh[kDeviceSecretSize], uint8_t key[kDeviceSecretSize],
                          bool* made) {
    std::string path = DevicePath(kDeviceSecretPath);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Log("[E] Device secret '%s' cannot be read: %s", kDeviceSecretPath, strerror(errno));
        return false;
    }
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    bool ok = false;
    struct stat info {};
    // Read again by path, not through `fd`: after another process's rename, `fd` still refers to
    // the old file.
    switch (ReadDeviceSecret(key)) {
        case SecretStatus::kGood:
            ok = true;
            break;
        case SecretStatus::kDamaged:
            stat(path.c_str(), &info);
            Log("[E] Device secret '%s' has %lld bytes instead of %zu: making a new one",
                kDeviceSecretPath, static_cast<long long>(info.st_size), kDeviceSecretSize);
            ok = WriteDeviceSecret(fresh, true);
            if (ok) {
                memcpy(key, fresh, kDeviceSecretSize);
                *made = true;
            } else {
                Log("[E] Device secret '%s' cannot be replaced", kDeviceSecretPath);
            }
            break;
        case SecretStatus::kMissing:
        case SecretStatus::kUnreadable:
            Log("[E] Device secret '%s' cannot be read", kDeviceSecretPath);
            break;
    }
    // Closing also releases the lock, so it has to follow the replacement.
    close(fd);
    return ok;
}

}  // namespace

bool InstallDeviceSecret(const uint8_t fresh[kDeviceSecretSize], uint8_t key[kDeviceSecretSize],
                         bool* made) {
    bool wrote = false;
    bool ok = false;
    SecretStatus status = SecretStatus::kMissing;
    // A second look covers a secret that another process created between the two steps.
    for (int attempt = 0; attempt < 2 && !ok && status == SecretStatus::kMissing; ++attempt) {
        // If the file is missing and link() then loses to another process, status stays kMissing
        // and the second pass reads the winner's secret.
        status = ReadDeviceSecret(key);
        if (status == SecretStatus::kGood) {
            ok = true;
        } else if (status == SecretStatus::kMissing && WriteDeviceSecret(fresh, false)) {
            memcpy(key, fresh, kDeviceSecretSize);
            ok = wrote = true;
        } else if (status == SecretStatus::kDamaged) {
            ok = ReplaceDamagedSecret(fresh, key, &wrote);
        }
    }
    if (status == SecretStatus::kUnreadable) {
        Log("[E] Device secret '%s' cannot be read", kDeviceSecretPath);
    } else if (!ok && status == SecretStatus::kMissing) {
        Log("[E] Device secret '%s' cannot be created", kDeviceSecretPath);
    }
    if (made != nullptr) {
        *made = wrote;
    }
    return ok;
}

bool RandomBytes(uint8_t* out, size_t size) {
    while (size > 0) {
        // May deliver fewer bytes than asked, hence the loop; after a failure `out` can be partly
        // filled.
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
