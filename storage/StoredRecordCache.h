// The checked body of one record file as this process last read or wrote it, with the stamp of
// that file: while the file still bears the stamp, a load takes the body from here instead of
// reading and checking the file again. Anything that replaces or rewrites the file (a restore, a
// downgrade, another program) changes the stamp.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ostrel/FileStorageRecords.h"

class StoredRecordCache {
public:
    explicit StoredRecordCache(const char* name) : name_(name) {}

    // The body held for the file as it is now, or null; stamp (when given) receives the file's
    // present stamp either way, info its header.
    const std::vector<uint8_t>* Current(FileStorageInfo* info, FileStorageStamp* stamp);
    // Keeps the body when the file, as it is now, holds exactly it under that version (its
    // header's checksum matches); false otherwise (and nothing is held).
    bool Keep(uint32_t version, const uint8_t* body, uint32_t size);
    void Forget();
    bool Held() const { return held_; }
    const std::vector<uint8_t>& Body() const { return body_; }
    uint32_t Version() const { return version_; }

private:
    const char* name_;
    bool held_ = false;
    uint32_t version_ = 0;
    FileStorageStamp stamp_;
    std::vector<uint8_t> body_;
};
