/*
 * Opens named POSIX shared-memory segments, maps them whole and hands out integer handles for the
 * mappings. Opening resolves the name, sizes a segment that is still empty, maps it and records it
 * in a mutex-guarded table. Look-up, close and destroy work from that table, while the size query
 * goes by name and needs no handle. Each successful open adds its own mapping and handle, even for
 * a name already open.
 */
#include "platform/nimbrel/Nimbrel.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

namespace {

struct Segment {
    std::string name;
    void* address = nullptr;
    size_t size = 0;
};

std::mutex tableMutex;
std::map<IpcSharedMemHandle, Segment> table;
// Only rises, so a closed handle never comes to name a later segment; the first one is 1, which
// leaves 0 to mean failure.
IpcSharedMemHandle lastHandle = 0;

// The system-wide name, or empty when the name cannot be a segment name.
std::string SegmentName(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return {};
    }
    const char* prefix = getenv("PANEL_SHM_PREFIX");
    std::string full = std::string("/") + (prefix != nullptr ? prefix : "") + name;
    // The search starts after the leading slash: "a/b" without a prefix becomes "/a/b" and is
    // turned down. The length limit counts the slash and the prefix too.
    if (full.find('/', 1) != std::string::npos || full.size() > NAME_MAX) {
        return {};
    }
    return full;
}

int OpenSegment(const std::string& name, int flags) {
    int fd;
    do {
        fd = shm_open(name.c_str(), flags | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void Unmap(const Segment& segment) {
    if (segment.address != nullptr) {
        munmap(segment.address, segment.size);
    }
}

}  // namespace

IpcSharedMemHandle OpenIpcSharedMem(const char* name, size_t size) {
    std::string full = SegmentName(name);
    if (full.empty()) {
        return 0;
    }
    // With size 0 only an existing segment is opened, never a new one made.
    int fd = OpenSegment(full, O_RDWR | (size > 0 ? O_CREAT : 0));
    if (fd < 0) {
        return 0;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    // A segment of size 0 has just been created (here or by a racing opener that has not sized it
    // yet): give it the asked size. One that has a size keeps it. fallocate only grows, so two
    // racing creators never shrink the segment under each other's mapping.
    if (ok && st.st_size == 0 && size > 0) {
        // The second fstat picks up the real size: asking for 4096 bytes while a racing opener got
        // 8192 maps 8192.
        ok = posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0 && fstat(fd, &st) == 0;
    }
    Segment segment{full, nullptr, ok ? static_cast<size_t>(st.st_size) : 0};
    if (ok && segment.size > 0) {
        void* address = mmap(nullptr, segment.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (address != MAP_FAILED) {
            segment.address = address;
        }
    }
    // The mapping outlives the descriptor.
    close(fd);
    if (segment.address == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(tableMutex);
    if (lastHandle == INT_MAX) {
        Unmap(segment);
        return 0;
    }
    IpcSharedMemHandle handle = ++lastHandle;
    table.emplace(handle, std::move(segment));
    return handle;
}

// The lock covers only the look-up; the address handed out is good until this handle is closed or
// destroyed.
int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, void** address, size_t* size) {
    std::lock_guard<std::mutex> lock(tableMutex);
    auto it = table.find(handle);
    if (it == table.end()) {
        return 0;
    }
    if (address != nullptr) {
        *address = it->second.address;
    }
    if (size != nullptr) {
        *size = it->second.size;
    }
    return 1;
}

int CloseIpcSharedMem(IpcSharedMemHandle* handle) {
    if (handle == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(tableMutex);
    // The caller's handle is zeroed even when unknown, so closing it twice just returns 0.
    auto it = table.find(*handle);
    *handle = 0;
    if (it == table.end()) {
        return 0;
    }
    Unmap(it->second);
    table.erase(it);
    return 1;
}

int DestroyIpcSharedMem(IpcSharedMemHandle* handle) {
    if (handle == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(tableMutex);
    auto it = table.find(*handle);
    *handle = 0;
    if (it == table.end()) {
        return 0;
    }
    // Unlinking removes only the name; other mappings of the segment live on. A name already gone
    // counts as removed, and the handle is dropped even if unlinking fails.
    bool removed = shm_unlink(it->second.name.c_str()) == 0 || errno == ENOENT;
    Unmap(it->second);
    table.erase(it);
    return removed ? 1 : 0;
}

// Gives -1 on failure, and 0 for a segment created but not yet sized.
long GetSharedMemAllocSize(const char* name) {
    std::string full = SegmentName(name);
    if (full.empty()) {
        return -1;
    }
    int fd = OpenSegment(full, O_RDONLY);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    long size = fstat(fd, &st) == 0 ? static_cast<long>(st.st_size) : -1;
    close(fd);
    return size;
}
