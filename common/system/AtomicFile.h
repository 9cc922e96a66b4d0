// Replaces a device file in one step: a temporary file beside it, synced, renamed over it.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

// devicePath goes through DevicePath; true when the new contents are in place, else false with
// errno telling why.
bool ReplaceFileAtomically(const char* devicePath, const char* data, size_t length, mode_t mode);

struct FileReplacement {
    const char* devicePath;
    const std::string* data;
};
// Files that only make sense together: each is written whole beside its target first, and none
// is replaced unless all were written. True when all the new contents are in place.
bool ReplaceFilesTogether(const std::vector<FileReplacement>& files, mode_t mode);
