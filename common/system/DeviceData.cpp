// The device data segment: one writer (the intercom program), readers in every program.
#include <atomic>
#include <cstring>

#include "common/system/DeviceData.h"
#include "common/system/ReadyWait.h"
#include "common/system/SystemHelper.h"
#include "platform/nimbrel/Nimbrel.h"

namespace {

const char kSegmentName[] = "DeviceDataAvailability";
constexpr size_t kSegmentSize = 130;
constexpr size_t kMarkerOffset = kDeviceDataSize;
// Same text in every program; present in full only once the record is complete.
const char kReadyMarker[] = "3F9A61C2D84E07B5A1C6E2937F0D4B58";
static_assert(sizeof kReadyMarker == 33, "32 characters and the terminator");
static_assert(kMarkerOffset + sizeof kReadyMarker == kSegmentSize, "segment layout");

std::atomic<bool> g_waitingForDeviceData{false};
// A stop asked before a wait began must still end it: the cancel stays for the process.
std::atomic<bool> g_deviceDataWaitCancelled{false};

}  // namespace

bool SystemHelper::ReadDeviceData(uint8_t* data) {
    if (data == nullptr || GetSharedMemAllocSize(kSegmentName) < static_cast<long>(kSegmentSize)) {
        return false;
    }
    // Size 0: open only an existing segment, so a reader racing a removal never creates one.
    IpcSharedMemHandle handle = OpenIpcSharedMem(kSegmentName, 0);
    if (handle == 0) {
        return false;
    }
    void* address = nullptr;
    size_t size = 0;
    bool copied = false;
    bool ready = false;
    if (RetreiveIpcSharedMemAddress(handle, &address, &size) != 0 && size >= kSegmentSize) {
        const uint8_t* segment = static_cast<const uint8_t*>(address);
        // Marker first: the writer stores it after the record, so a marker seen here means the
        // record copied below is complete.
        ready = memcmp(segment + kMarkerOffset, kReadyMarker, sizeof kReadyMarker) == 0;
        std::atomic_thread_fence(std::memory_order_acquire);
        memcpy(data, segment, kDeviceDataSize);
        copied = true;
    }
    CloseIpcSharedMem(&handle);
    return copied && ready;
}

void SystemHelper::WriteDeviceData(const uint8_t* data) {
    IpcSharedMemHandle handle = OpenIpcSharedMem(kSegmentName, kSegmentSize);
    if (handle == 0) {
        return;
    }
    if (data == nullptr) {
        DestroyIpcSharedMem(&handle);
        return;
    }
    void* address = nullptr;
    size_t size = 0;
    if (RetreiveIpcSharedMemAddress(handle, &address, &size) != 0 && size >= kSegmentSize) {
        uint8_t* segment = static_cast<uint8_t*>(address);
        memcpy(segment, data, kDeviceDataSize);
        std::atomic_thread_fence(std::memory_order_release);
        memcpy(segment + kMarkerOffset, kReadyMarker, sizeof kReadyMarker);
    }
    CloseIpcSharedMem(&handle);
}

bool SystemHelper::WaitDeviceData(uint8_t* data, std::chrono::milliseconds pollInterval) {
    if (data == nullptr) {
        return false;
    }
    g_waitingForDeviceData.store(true);
    if (g_deviceDataWaitCancelled.load()) {
        return false;
    }
    return PollUntilReady([data] { return ReadDeviceData(data); }, g_waitingForDeviceData,
                          pollInterval, "[I] waiting for device data ready");
}

void SystemHelper::CancelWaitDeviceData() {
    g_deviceDataWaitCancelled.store(true);
    g_waitingForDeviceData.store(false);
}
