/*
 * Owns one file descriptor from constructor to destructor and offers reads, writes and resizing on
 * it. A failed open leaves fd_ at -1, which the other methods report as failure. Reads and writes
 * share the descriptor's single position, so their order matters.
 */
#include "platform/ostrel/FileStorage.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/DevicePath.h"

FileStorage::FileStorage(const char* path, bool readOnly) : readOnly_(readOnly) {
    if (path == nullptr) {
        return;
    }
    std::string real = DevicePath(path);
    int flags = readOnly ? O_RDONLY : O_RDWR | O_CREAT;
    do {
        fd_ = open(real.c_str(), flags | O_CLOEXEC, 0644);
    } while (fd_ < 0 && errno == EINTR);
}

FileStorage::~FileStorage() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

int64_t FileStorage::GetTotalSize() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) {
        return -1;
    }
    return st.st_size;
}

int64_t FileStorage::GetCurrentPosition() const {
    if (fd_ < 0) {
        return -1;
    }
    return lseek(fd_, 0, SEEK_CUR);
}

bool FileStorage::SetCurrentPosition(int64_t offset) {
    // An offset past the end is accepted; the file grows only when something is written there.
    return fd_ >= 0 && offset >= 0 && lseek(fd_, offset, SEEK_SET) == offset;
}

int64_t FileStorage::Read(void* buffer, size_t length) {
    if (fd_ < 0 || (buffer == nullptr && length > 0)) {
        return -1;
    }
    auto* p = static_cast<char*>(buffer);
    size_t done = 0;
    // read may deliver less than asked, so only 0 counts as the end. An error midway returns -1
    // although the position has already moved.
    while (done < length) {
        ssize_t n = read(fd_, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

bool FileStorage::Write(const void* data, size_t length) {
    if (fd_ < 0 || readOnly_ || (data == nullptr && length > 0)) {
        return false;
    }
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = write(fd_, p, length);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Bytes written before the error stay in the file.
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool FileStorage::SetLength(int64_t length) {
    // ftruncate fills an extension with zero bytes.
    return fd_ >= 0 && !readOnly_ && length >= 0 && ftruncate(fd_, length) == 0;
}
