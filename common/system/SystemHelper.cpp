// SystemHelper: /proc figures, free space, file tests, the broker restart and folder clearing.
#include "common/system/SystemHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "log/Log.h"
#include "platform/os/CommandRunner.h"
#include "platform/os/DevicePath.h"

namespace {

// Previous /proc/stat figures of GetCpuLoad; one service calls it.
uint64_t g_previousCpuTotal = 0;
uint64_t g_previousCpuIdle = 0;

// The kB value of a "/proc/meminfo" line starting with key, or false.
bool ReadMemValue(const char* line, const char* key, int32_t* value) {
    size_t keyLength = strlen(key);
    if (strncmp(line, key, keyLength) != 0) {
        return false;
    }
    char* end = nullptr;
    long long kb = strtoll(line + keyLength, &end, 10);
    if (end == line + keyLength) {
        return false;
    }
    *value = kb < 0 ? 0 : (kb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kb));
    return true;
}

bool IsKept(const char* name, int keepCount, const char* const* keepNames) {
    for (int i = 0; i < keepCount; ++i) {
        if (keepNames[i] != nullptr && strcmp(keepNames[i], name) == 0) {
            return true;
        }
    }
    return false;
}

// Removes the entries of the open folder dirFd (taken over and closed here) that are not kept;
// sub-folders are emptied the same way and removed when that left them empty. With keepDotEntries
// the folder's own entries whose names start with "." stay (those of its sub-folders do not), as
// the shell's "rm -rf <folder>/*" leaves them. Nothing is ever followed through a symbolic link:
// links are removed as they are.
void RemoveEntries(int dirFd, int keepCount, const char* const* keepNames, bool keepDotEntries) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
        close(dirFd);
        return;
    }
    // Names first, so removing does not disturb the listing.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
            (keepDotEntries && name[0] == '.') || IsKept(name, keepCount, keepNames)) {
            continue;
        }
        names.emplace_back(name);
    }
    int fd = dirfd(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            unlinkat(fd, name.c_str(), 0);
            continue;
        }
        int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child >= 0) {
            RemoveEntries(child, keepCount, keepNames, false);
        }
        // Fails while anything kept is left inside, which keeps the folder too.
        unlinkat(fd, name.c_str(), AT_REMOVEDIR);
    }
    closedir(dir);
}

// An absolute path below the root without ".." components.
bool IsRemovablePath(const char* path) {
    if (path == nullptr || path[0] != '/') {
        return false;
    }
    bool hasName = false;
    for (const char* p = path; *p != '\0';) {
        while (*p == '/') {
            ++p;
        }
        const char* end = p;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        size_t length = static_cast<size_t>(end - p);
        if (length == 2 && p[0] == '.' && p[1] == '.') {
            return false;
        }
        if (length > 0 && !(length == 1 && p[0] == '.')) {
            hasName = true;
        }
        p = end;
    }
    return hasName;
}

}  // namespace

void SystemHelper::GetMemoryInfo(int32_t values[2]) {
    if (values == nullptr) {
        return;
    }
    values[0] = -1;
    values[1] = -1;
    FILE* file = fopen(DevicePath("/proc/meminfo").c_str(), "re");
    if (file == nullptr) {
        return;
    }
    char line[256];
    while ((values[0] < 0 || values[1] < 0) && fgets(line, sizeof line, file) != nullptr) {
        if (!ReadMemValue(line, "MemFree:", &values[0]) &&
            !ReadMemValue(line, "MemTotal:", &values[1])) {
            break;
        }
    }
    fclose(file);
}

int32_t SystemHelper::GetCpuLoad() {
    FILE* file = fopen(DevicePath("/proc/stat").c_str(), "re");
    if (file == nullptr) {
        return -1;
    }
    char line[100];
    bool read = fgets(line, sizeof line, file) != nullptr;
    fclose(file);
    if (!read) {
        return -1;
    }
    uint64_t total = 0;
    uint64_t idle = 0;
    int index = 0;
    char* saved = nullptr;
    // The first word is "cpu"; every further one is a tick count.
    for (char* word = strtok_r(line, " ", &saved); word != nullptr;
         word = strtok_r(nullptr, " ", &saved), ++index) {
        if (index == 0) {
            continue;
        }
        uint64_t ticks = strtoull(word, nullptr, 10);
        total += ticks;
        if (index == 4) {
            idle = ticks;
        }
    }
    int32_t load = 0;
    if (total != g_previousCpuTotal) {
        double totalDelta = static_cast<double>(total) - static_cast<double>(g_previousCpuTotal);
        double idleDelta = static_cast<double>(idle) - static_cast<double>(g_previousCpuIdle);
        load = static_cast<int32_t>((100.0 - 100.0 * idleDelta / totalDelta) * 10.0);
    }
    g_previousCpuTotal = total;
    g_previousCpuIdle = idle;
    return load;
}

bool SystemHelper::GetFreeSpacePercent(const char* mountPath, char* text, size_t size) {
    if (text == nullptr || size == 0) {
        return false;
    }
    struct statvfs st {};
    if (mountPath == nullptr || statvfs(DevicePath(mountPath).c_str(), &st) != 0) {
        snprintf(text, size, "obtaining...");
        return false;
    }
    unsigned long hundredth = static_cast<unsigned long>(st.f_blocks / 100);
    unsigned long percent =
        hundredth == 0 ? 0 : static_cast<unsigned long>(st.f_bavail) / hundredth;
    snprintf(text, size, "%lu", percent);
    return true;
}

bool SystemHelper::FileExists(const char* path) {
    struct stat st {};
    return path != nullptr && stat(DevicePath(path).c_str(), &st) == 0;
}

bool SystemHelper::IsSyslogdRunning() {
    return FileExists("/var/run/syslogd.pid");
}

void SystemHelper::RestartPostrel() {
    Log("[I] SystemHelper::RestartPostrel");
    RunCommand({"killall", "-9", "Postrel"});
}

void SystemHelper::ReloadPostrel() {
    Log("[I] SystemHelper::ReloadPostrel");
    RunCommand({"killall", "-HUP", "Postrel"});
}

void SystemHelper::RemoveDirectoryContents(const char* path, int keepCount,
                                           const char* const* keepNames) {
    if (!IsRemovablePath(path)) {
        Log("[E] SystemHelper::RemoveDirectoryContents. Refused path %s", path ? path : "(null)");
        return;
    }
    bool withKeepList = keepCount > 0 && keepNames != nullptr;
    std::string folder = DevicePath(path);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        RemoveEntries(fd, withKeepList ? keepCount : 0, withKeepList ? keepNames : nullptr,
                      !withKeepList);
    }
    if (withKeepList) {
        rmdir(folder.c_str());
    }
}
