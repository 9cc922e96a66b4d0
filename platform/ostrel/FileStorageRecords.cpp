#include "platform/ostrel/FileStorageRecords.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"
#include "platform/os/DevicePath.h"

namespace {

constexpr uint8_t kMagic0 = 'O';
constexpr uint8_t kMagic1 = 'R';
constexpr uint8_t kFormat = 1;
constexpr size_t kChunk = 65536;

struct Header {
    uint8_t kind = 0;
    uint32_t version = 0;
    uint32_t size = 0;
    uint32_t crc = 0;
};

bool ValidName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    std::string n(name);
    return n != "." && n.find('/') == std::string::npos && n.find("..") == std::string::npos;
}

std::string StorageFolder() {
    return DevicePath("/storage0");
}

bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly size bytes; false on error or early end of file.
bool ReadAll(int fd, void* data, size_t size) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = read(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFolder(const std::string& folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Reads and checks a record file; the body is kept only when asked for.
bool LoadRecord(const char* name, Header* header, std::vector<uint8_t>* body) {
    if (!ValidName(name)) {
        return false;
    }
    std::string path = StorageFolder() + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = false;
    struct stat st {};
    uint8_t raw[kFileStorageHeaderSize];
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= off_t{kFileStorageHeaderSize} &&
        ReadAll(fd, raw, sizeof raw) && raw[0] == kMagic0 && raw[1] == kMagic1 &&
        raw[2] == kFormat) {
        header->kind = raw[3];
        header->version = GetLe32(raw + 4);
        header->size = GetLe32(raw + 8);
        header->crc = GetLe32(raw + 12);
        if (static_cast<uint64_t>(st.st_size) == kFileStorageHeaderSize + uint64_t{header->size}) {
            uint32_t crc = crc32(0, raw, 12);
            if (body != nullptr) {
                body->resize(header->size);
                ok = ReadAll(fd, body->data(), body->size());
                crc = crc32(crc, body->data(), body->size());
            } else {
                std::vector<uint8_t> chunk(kChunk);
                ok = true;
                for (uint32_t left = header->size; ok && left > 0;) {
                    size_t n = left < kChunk ? left : kChunk;
                    ok = ReadAll(fd, chunk.data(), n);
                    crc = crc32(crc, chunk.data(), n);
                    left -= static_cast<uint32_t>(n);
                }
            }
            ok = ok && crc == header->crc;
        }
    }
    close(fd);
    return ok;
}

// A record's temporary file is ".<name>.<pid>.<count>.tmp" in the record's folder.
std::string TempName(const char* name) {
    static std::atomic<unsigned> counter{0};
    return std::string(".") + name + "." + std::to_string(getpid()) + "." +
           std::to_string(counter.fetch_add(1)) + ".tmp";
}

// Temporary files this process is writing right now: never stale, whatever their name says.
std::mutex g_liveMutex;
std::set<std::string> g_liveTemps;

class LiveTemp {
public:
    explicit LiveTemp(std::string name) : name_(std::move(name)) {
        std::lock_guard<std::mutex> guard(g_liveMutex);
        g_liveTemps.insert(name_);
    }
    ~LiveTemp() {
        std::lock_guard<std::mutex> guard(g_liveMutex);
        g_liveTemps.erase(name_);
    }
    LiveTemp(const LiveTemp&) = delete;
    LiveTemp& operator=(const LiveTemp&) = delete;

private:
    std::string name_;
};

// Reads a run of decimal digits; false when there is none or it does not fit.
bool ParseNumber(const char*& p, uint64_t* value) {
    const char* start = p;
    *value = 0;
    while (*p >= '0' && *p <= '9') {
        if (p - start >= 19) {
            return false;
        }
        *value = *value * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    return p != start;
}

// The writer's process id when `entry` is one of the record's own temporary files. The pattern is
// exact, so the temporaries of a record whose name merely starts with this one never match.
bool OwnTempOf(const char* entry, const std::string& name, pid_t* pid) {
    if (entry[0] != '.' || strncmp(entry + 1, name.c_str(), name.size()) != 0 ||
        entry[1 + name.size()] != '.') {
        return false;
    }
    const char* p = entry + 2 + name.size();
    uint64_t writer = 0;
    uint64_t count = 0;
    if (!ParseNumber(p, &writer) || *p++ != '.' || !ParseNumber(p, &count) ||
        strcmp(p, ".tmp") != 0 || writer == 0 || writer > INT32_MAX) {
        return false;
    }
    *pid = static_cast<pid_t>(writer);
    return true;
}

bool ProcessAlive(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Removes what a writer killed between creating its temporary file and the rename left behind. A
// file of this process is stale unless it is being written now (the id may be an earlier
// process's, reused after a restart); another process's only once that process is gone.
void RemoveStaleTemps(const std::string& folder, const char* name) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return;
    }
    const std::string record(name);
    const pid_t self = getpid();
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(dir)) {
        pid_t writer = 0;
        if (!OwnTempOf(entry->d_name, record, &writer)) {
            continue;
        }
        if (writer == self) {
            std::lock_guard<std::mutex> guard(g_liveMutex);
            if (g_liveTemps.count(entry->d_name) != 0) {
                continue;
            }
        } else if (ProcessAlive(writer)) {
            continue;
        }
        stale.emplace_back(entry->d_name);
    }
    closedir(dir);
    for (const std::string& file : stale) {
        unlink((folder + "/" + file).c_str());
    }
}

}  // namespace

namespace {
std::atomic<bool> g_frozen{false};

// The folder a store writes in, or the one the store makes it in when it is not there yet: a
// folder this process may write. Root passes access() on any folder unless its file system is
// read-only.
bool FolderWritable(const std::string& folder, std::string* existing) {
    struct stat st {};
    std::string path = folder;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            return false;
        }
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
        if (stat(path.c_str(), &st) != 0) {
            return false;
        }
    }
    *existing = path;
    return S_ISDIR(st.st_mode) && access(path.c_str(), W_OK | X_OK) == 0;
}
}  // namespace

void FreezeFileStorage() {
    g_frozen.store(true);
}

bool FileStorageFrozen() {
    return g_frozen.load();
}

int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size,
                       int kind) {
    if (g_frozen.load() || !ValidName(name) || (data == nullptr && size > 0)) {
        return 0;
    }
    std::string folder = StorageFolder();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);

    uint8_t raw[kFileStorageHeaderSize] = {kMagic0, kMagic1, kFormat, static_cast<uint8_t>(kind)};
    SetLe32(raw + 4, version);
    SetLe32(raw + 8, size);
    uint32_t crc = crc32(0, raw, 12);
    SetLe32(raw + 12, crc32(crc, data, size));

    // The new record goes to a file of its own and replaces the old one only once it is on disk,
    // so a crash leaves either the old or the new record, never a mix.
    RemoveStaleTemps(folder, name);
    const std::string tempName = TempName(name);
    LiveTemp live(tempName);
    std::string temp = folder + "/" + tempName;
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return 0;
    }
    bool ok = WriteAll(fd, raw, sizeof raw) && WriteAll(fd, data, size) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), (folder + "/" + name).c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    SyncFolder(folder);
    return 1;
}

bool FileStorageHasRoomFor(uint32_t size, uint32_t alsoWritten) {
    struct statvfs room {};
    if (statvfs(StorageFolder().c_str(), &room) != 0 || room.f_frsize == 0) {
        return true;
    }
    // Files take whole blocks; root may also write the blocks kept back for it.
    const uint64_t block = room.f_frsize;
    auto blocks = [block](uint64_t bytes) { return (bytes + block - 1) / block * block; };
    const uint64_t needed = blocks(uint64_t{kFileStorageHeaderSize} + size) + blocks(alsoWritten);
    const uint64_t free = geteuid() == 0 ? room.f_bfree : room.f_bavail;
    return free * block >= needed;
}

bool FileStorageCanStore(uint32_t size, uint32_t alsoWritten) {
    std::string existing;
    if (!FolderWritable(StorageFolder(), &existing)) {
        return false;
    }
    struct statvfs room {};
    if (statvfs(existing.c_str(), &room) != 0) {
        return true;  // not to be told: the store finds out itself
    }
    if ((room.f_flag & ST_RDONLY) != 0) {
        return false;
    }
    // A file system without a fixed number of file entries gives none.
    const uint64_t files = alsoWritten > 0 ? 2 : 1;
    const uint64_t freeFiles = geteuid() == 0 ? room.f_ffree : room.f_favail;
    if (room.f_files != 0 && freeFiles < files) {
        return false;
    }
    return FileStorageHasRoomFor(size, alsoWritten);
}

int ReadFromFileStorage(uint32_t version, const char* name, void* buffer, uint32_t size,
                        int /*kind*/) {
    if (ValidName(name)) {
        RemoveStaleTemps(StorageFolder(), name);
    }
    Header header;
    std::vector<uint8_t> body;
    if (!LoadRecord(name, &header, &body) || header.version != version || header.size > size ||
        (buffer == nullptr && header.size > 0)) {
        return 0;
    }
    if (header.size > 0) {
        memcpy(buffer, body.data(), header.size);
    }
    return 1;
}

void GetFileStorageInfo(const char* name, FileStorageInfo* info, int /*kind*/) {
    if (info == nullptr) {
        return;
    }
    *info = FileStorageInfo{0, 0, 0};
    Header header;
    if (LoadRecord(name, &header, nullptr)) {
        *info = FileStorageInfo{1, header.size, header.version};
    }
}

bool FileStorageStamp::operator==(const FileStorageStamp& other) const {
    return device == other.device && inode == other.inode && fileSize == other.fileSize &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs &&
           memcmp(header, other.header, sizeof header) == 0;
}

bool GetFileStorageHeader(const char* name, FileStorageInfo* info, FileStorageStamp* stamp) {
    if (info != nullptr) {
        *info = FileStorageInfo{0, 0, 0};
    }
    if (stamp != nullptr) {
        *stamp = FileStorageStamp{};
    }
    if (!ValidName(name)) {
        return false;
    }
    std::string path = StorageFolder() + "/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    uint8_t raw[kFileStorageHeaderSize] = {};
    bool opened = fstat(fd, &st) == 0;
    bool headerRead = opened && S_ISREG(st.st_mode) &&
                      st.st_size >= off_t{kFileStorageHeaderSize} && ReadAll(fd, raw, sizeof raw);
    close(fd);
    if (!opened) {
        return false;
    }
    if (stamp != nullptr) {
        stamp->device = static_cast<uint64_t>(st.st_dev);
        stamp->inode = static_cast<uint64_t>(st.st_ino);
        stamp->fileSize = static_cast<int64_t>(st.st_size);
        stamp->modifiedNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
        stamp->changedNs = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
        if (headerRead) {
            memcpy(stamp->header, raw, sizeof raw);
        }
    }
    if (info != nullptr && headerRead && raw[0] == kMagic0 && raw[1] == kMagic1 &&
        raw[2] == kFormat &&
        static_cast<uint64_t>(st.st_size) == kFileStorageHeaderSize + uint64_t{GetLe32(raw + 8)}) {
        *info = FileStorageInfo{1, GetLe32(raw + 8), GetLe32(raw + 4)};
    }
    return true;
}

int ClearFileStorage(const char* name, int /*kind*/) {
    if (!ValidName(name)) {
        return 0;
    }
    std::string folder = StorageFolder();
    if (unlink((folder + "/" + name).c_str()) != 0) {
        return errno == ENOENT ? 1 : 0;
    }
    SyncFolder(folder);
    return 1;
}
