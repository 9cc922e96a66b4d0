/*
 * Replaces files so that a reader opening the path finds either the old contents or the whole new
 * ones. Each new text goes to a uniquely named copy in the target's own folder, is synced there
 * and then renamed over the target; last, the folder is synced so the new name lasts too. A copy
 * that can't be used is unlinked. The group variant splits this into a writing pass and a renaming
 * pass.
 */
#include "common/system/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/os/DevicePath.h"

namespace {

bool WriteAll(int fd, const char* data, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, data + done, length - done);
        // A signal before any byte was written is no failure, so the same range is tried again; a
        // short write just moves done forward.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // A write of 0 bytes sets no errno, so one is chosen here for the caller to read.
                errno = ENOSPC;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A synced copy of the data beside the target; its path, or "" when it could not be written.
std::string WriteBeside(const std::string& target, const char* data, size_t length, mode_t mode) {
    std::string temporary = target + ".XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    // mkostemp creates the file for its owner only, and fchmod sets mode without the umask cutting
    // it. The sync must come before the rename, or a power loss could leave the target's name on
    // unwritten data.
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, data, length) && fsync(fd) == 0;
    // Saved at once, since close and unlink may overwrite errno.
    int failure = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        // The caller tells a full storage from other failures by it.
        errno = failure;
        return "";
    }
    return temporary;
}

void SyncFolderOf(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
}

}  // namespace

bool ReplaceFilesTogether(const std::vector<FileReplacement>& files, mode_t mode) {
    std::vector<std::string> targets;
    std::vector<std::string> temporaries;
    bool ok = true;
    for (const FileReplacement& file : files) {
        if (file.devicePath == nullptr || file.data == nullptr) {
            ok = false;
            break;
        }
        targets.push_back(DevicePath(file.devicePath));
        temporaries.push_back(
            WriteBeside(targets.back(), file.data->data(), file.data->size(), mode));
        if (temporaries.back().empty()) {
            ok = false;
            break;
        }
    }
    // Renames take no room: once every copy is written, they go through.
    for (size_t i = 0; i < temporaries.size(); ++i) {
        // With ok false, no rename is tried and the copies are just removed. The empty path of a
        // failed write is skipped.
        if (!temporaries[i].empty() &&
            (!ok || rename(temporaries[i].c_str(), targets[i].c_str()) != 0)) {
            unlink(temporaries[i].c_str());
            ok = false;
        }
    }
    if (ok) {
        for (const std::string& target : targets) {
            SyncFolderOf(target);
        }
    }
    return ok;
}

bool ReplaceFileAtomically(const char* devicePath, const char* data, size_t length, mode_t mode) {
    if (devicePath == nullptr || (data == nullptr && length > 0)) {
        return false;
    }
    const std::string target = DevicePath(devicePath);
    const std::string temporary = WriteBeside(target, data, length, mode);
    if (temporary.empty()) {
        return false;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int failure = errno;
        unlink(temporary.c_str());
        errno = failure;
        return false;
    }
    SyncFolderOf(target);
    return true;
}
