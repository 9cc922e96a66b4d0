/*
 * Holds one record body in memory and hands it out only while the file's present header stamp
 * equals the one remembered. Keep fills the cache after proving the body against the file's
 * checksum, Current compares stamps on each call, and Forget empties it.
 */
#include "storage/StoredRecordCache.h"

#include <cstring>

#include "platform/os/ByteOrder.h"
#include "platform/os/Crc.h"

// The returned pointer is to the cache's own vector, so a later Keep or Forget ends its use.
const std::vector<uint8_t>* StoredRecordCache::Current(FileStorageInfo* info,
                                                       FileStorageStamp* stamp) {
    FileStorageInfo localInfo{};
    FileStorageStamp now;
    GetFileStorageHeader(name_, &localInfo, &now);
    if (info != nullptr) {
        *info = localInfo;
    }
    if (stamp != nullptr) {
        *stamp = now;
    }
    if (!held_ || localInfo.present == 0 || now != stamp_) {
        return nullptr;
    }
    return &body_;
}

// The old body is freed first, so body must not point into Body().
bool StoredRecordCache::Keep(uint32_t version, const uint8_t* body, uint32_t size) {
    Forget();
    FileStorageInfo info{};
    FileStorageStamp now;
    if (!GetFileStorageHeader(name_, &info, &now) || info.present == 0 || info.size != size ||
        info.version != version) {
        return false;
    }
    // The checksum in the header covers the body: the file holds these very bytes.
    uint32_t crc = crc32(0, now.header, 12);
    // The sum runs on from the first 12 header bytes into the body; the expected value is the
    // header's next word.
    crc = crc32(crc, body, size);
    if (crc != GetLe32(now.header + 12)) {
        return false;
    }
    if (size > 0) {
        body_.assign(body, body + size);
    }
    version_ = version;
    stamp_ = now;
    held_ = true;
    return true;
}

void StoredRecordCache::Forget() {
    held_ = false;
    version_ = 0;
    stamp_ = FileStorageStamp{};
    // Swapping with an empty vector releases the memory, which clear() need not do.
    std::vector<uint8_t>().swap(body_);
}
