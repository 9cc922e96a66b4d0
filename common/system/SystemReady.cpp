/*
 * Passes one yes-or-no state between programs through a named shared-memory segment: the setter
 * copies a fixed marker in, and a waiter polls until the segment's start equals it. Two flags
 * steer the wait, one for the current wait and one that stays set after a cancel.
 */
#include "common/system/SystemReady.h"

#include <atomic>
#include <cstring>

#include "common/system/ReadyWait.h"
#include "platform/nimbrel/Nimbrel.h"

namespace {

const char kSegmentName[] = "SystemAvailability";
// Same text in every program.
const char kReadyMarker[] = "B71E4C09A3D2658F0E9C7A41D6B3852F";
constexpr size_t kSegmentSize = sizeof kReadyMarker;
static_assert(kSegmentSize == 33, "32 characters and the terminator");

std::atomic<bool> g_waitingForSystem{false};
// A stop asked before the wait began must still end it: the cancel stays for the process.
std::atomic<bool> g_systemWaitCancelled{false};

bool IsSystemReady() {
    if (GetSharedMemAllocSize(kSegmentName) < static_cast<long>(kSegmentSize)) {
        return false;
    }
    IpcSharedMemHandle handle = OpenIpcSharedMem(kSegmentName, 0);
    if (handle == 0) {
        return false;
    }
    void* address = nullptr;
    size_t size = 0;
    // The size is tested before memcmp so that the comparison stays inside the mapped segment.
    bool ready = RetreiveIpcSharedMemAddress(handle, &address, &size) != 0 &&
                 size >= kSegmentSize && memcmp(address, kReadyMarker, kSegmentSize) == 0;
    CloseIpcSharedMem(&handle);
    return ready;
}

}  // namespace

int SetSystemReady(bool ready) {
    IpcSharedMemHandle handle = OpenIpcSharedMem(kSegmentName, kSegmentSize);
    if (handle == 0) {
        return 0;
    }
    if (!ready) {
        return DestroyIpcSharedMem(&handle);
    }
    void* address = nullptr;
    size_t size = 0;
    if (RetreiveIpcSharedMemAddress(handle, &address, &size) != 0 && size >= kSegmentSize) {
        memcpy(address, kReadyMarker, kSegmentSize);
    }
    return CloseIpcSharedMem(&handle);
}

int WaitForSystemReady(std::chrono::milliseconds pollInterval) {
    // Set before the cancel flag is read: a cancel that came earlier is seen there, and a later
    // one clears this flag and ends the polling.
    g_waitingForSystem.store(true);
    if (g_systemWaitCancelled.load()) {
        return 0;
    }
    return PollUntilReady(IsSystemReady, g_waitingForSystem, pollInterval,
                          "[I] waiting for system ready")
               ? 1
               : 0;
}

void CancelWaitForSystemReady() {
    // Stored first: in the other order a wait starting between the two stores could set its flag
    // again, miss the cancel and poll on.
    g_systemWaitCancelled.store(true);
    g_waitingForSystem.store(false);
}
