// A plain file of the device opened by path, read and written byte for byte (record files
// included, header and all).
#pragma once

#include <cstddef>
#include <cstdint>

class FileStorage {
public:
    // readOnly opens for reading; otherwise the file is opened for reading and writing and
    // created (mode 0644) when missing, keeping its contents.
    FileStorage(const char* path, bool readOnly);
    ~FileStorage();
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // -1 when the file is not open.
    int64_t GetTotalSize() const;
    int64_t GetCurrentPosition() const;
    bool SetCurrentPosition(int64_t offset);
    // Bytes read (fewer only at the end of the file), -1 on error.
    int64_t Read(void* buffer, size_t length);
    // True when every byte was written.
    bool Write(const void* data, size_t length);
    // Cuts (or extends) the file to length bytes; the position stays where it is.
    bool SetLength(int64_t length);

private:
    int fd_ = -1;
    bool readOnly_ = true;
};
