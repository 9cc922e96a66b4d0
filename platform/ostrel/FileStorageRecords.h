// Named records kept as files "/storage0/<name>": a 16-byte header (layout version, record kind,
// body size, checksum) followed by the body bytes. Stores replace the file atomically through a
// temporary file ".<name>.<pid>.<count>.tmp"; the ones a killed writer left behind are removed
// when the record is next stored or read.
#pragma once

#include <cstdint>

struct FileStorageInfo {
    uint32_t present;  // non-zero when an intact record of that name is stored
    uint32_t size;     // body bytes
    uint32_t version;  // layout version it was stored under
};

// Header at the start of every record file, little-endian:
//   0  2  magic 'O' 'R'
//   2  1  format (1)
//   3  1  record kind (low byte; written, not checked on read)
//   4  4  layout version
//   8  4  body size
//  12  4  CRC-32 of header bytes 0..11 followed by the body
constexpr uint32_t kFileStorageHeaderSize = 16;

// Non-zero on success. Refuses names that are empty or contain '/' or "..".
int StoreToFileStorage(uint32_t version, const char* name, const void* data, uint32_t size,
                       int kind);
// True when the storage has room for a new copy of a record of that body size beside the copy it
// replaces (a store writes the whole new file before the old one goes), and for a file of
// alsoWritten bytes written with it (0: none); also true when the room cannot be told, the store
// then finds out itself.
bool FileStorageHasRoomFor(uint32_t size, uint32_t alsoWritten = 0);
// Whether a store of a record of that body size (and a file of alsoWritten bytes beside it) can
// succeed now, as far as the system tells before writing: the storage folder (or, before it
// exists, the folder it is made in) is a folder this process may write, on a file system mounted
// writable, with room (FileStorageHasRoomFor) and a free file entry for each file. With the
// record's own last write (a store that failed must succeed again first), this decides whether a
// change to the record is taken.
bool FileStorageCanStore(uint32_t size, uint32_t alsoWritten = 0);
// Copies the stored body into buffer; fails (0) when the record is absent or damaged, was stored
// under another version, or is larger than size.
int ReadFromFileStorage(uint32_t version, const char* name, void* buffer, uint32_t size, int kind);
// A damaged record is reported as not present.
void GetFileStorageInfo(const char* name, FileStorageInfo* info, int kind);
// What tells one stored file from another without reading its body: the file's identity and
// times, and its header (whose checksum covers the body).
struct FileStorageStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t fileSize = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    uint8_t header[kFileStorageHeaderSize] = {};

    bool operator==(const FileStorageStamp& other) const;
    bool operator!=(const FileStorageStamp& other) const { return !(*this == other); }
};

// The size lookup from the header alone: present when the header is well-formed and the file
// holds the body size it gives. The body's checksum is checked by ReadFromFileStorage. The stamp
// (when given) is filled whenever the file could be opened; false when it could not.
bool GetFileStorageHeader(const char* name, FileStorageInfo* info, FileStorageStamp* stamp);
// Non-zero when the record is gone afterwards (also when there was none).
int ClearFileStorage(const char* name, int kind);
// From now on every store of this process is refused (0): a factory reset empties the storages
// and nothing may write a record again before the reboot (a delayed store would bring settings
// back).
void FreezeFileStorage();
bool FileStorageFrozen();
