// Replaces a device file in one step: a temporary file beside it, synced, renamed over it.
#pragma once

#include <sys/types.h>

#include <cstddef>

// devicePath goes through DevicePath; true when the new contents are in place.
bool ReplaceFileAtomically(const char* devicePath, const char* data, size_t length, mode_t mode);
