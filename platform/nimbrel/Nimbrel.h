// The shared-memory library: named POSIX segments that outlive the processes using them. Segment
// names get the prefix of PANEL_SHM_PREFIX (empty on the device).
#pragma once

#include <cstddef>

// Opaque id of an open segment; 0 is never a valid handle. Ids are not reused within a process,
// so a closed handle fails cleanly instead of reaching another segment.
using IpcSharedMemHandle = int;

// Opens the segment, creating it zero-filled with size bytes when it does not exist (an existing
// one keeps its size). 0 on failure (bad name, absent segment with size 0, system error).
IpcSharedMemHandle OpenIpcSharedMem(const char* name, size_t size);
// Non-zero on success, with the mapping's address and the segment's size.
int RetreiveIpcSharedMemAddress(IpcSharedMemHandle handle, void** address, size_t* size);
// Unmaps and releases the handle (set to 0); the segment stays. Non-zero on success.
int CloseIpcSharedMem(IpcSharedMemHandle* handle);
// Removes the segment, unmaps and releases the handle (set to 0). Non-zero on success.
int DestroyIpcSharedMem(IpcSharedMemHandle* handle);
// The segment's size in bytes, -1 when it does not exist; never creates it.
long GetSharedMemAllocSize(const char* name);
