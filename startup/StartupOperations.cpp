/*
 * Gives programs their common start-up steps: opening the log, waiting for device data and naming
 * the host for remote syslog. The waits share one atomic flag, g_mayWait, which StopRunning clears
 * so that a running or later poll gives up.
 */
#include "startup/StartupOperations.h"

#include <atomic>
#include <cstring>

#include "common/runtime/LogSinks.h"
#include "common/runtime/RemoteSyslog.h"
#include "common/system/DeviceData.h"
#include "common/system/DeviceIdentity.h"
#include "common/system/ReadyWait.h"
#include "common/system/SystemHelper.h"
#include "log/Log.h"

namespace {
// Cleared once by StopRunning and never set again by a wait.
std::atomic<bool> g_mayWait{true};
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");
}  // namespace

void OpenProgramLog(const char* ident, const char* program, bool brokerLog) {
    // The sinks must be open before the banner is logged, or it would miss them.
    StartLogSinks(ident, brokerLog);
    Log("[C] \n\n/*************    %s start    ***********************/", program);
}

void StopRunning() {
    g_mayWait.store(false);
    // Waits of the shared helpers (device name and the like) end too.
    SystemHelper::CancelWaitDeviceData();
}

bool StopRequested() {
    return !g_mayWait.load();
}

void ResetStopRunning() {
    g_mayWait.store(true);
}

bool WaitDeviceDataUnlessStopped(uint8_t* data, std::chrono::milliseconds pollInterval) {
    if (data == nullptr) {
        return false;
    }
    // The poll gets the flag itself, so a stop during the wait can end it.
    return PollUntilReady([data] { return SystemHelper::ReadDeviceData(data); }, g_mayWait,
                          pollInterval, "[I] waiting for device data ready");
}

void LogDeviceUuid(std::chrono::milliseconds pollInterval) {
    uint8_t data[kDeviceDataSize] = {};
    char text[kUuidTextSize];
    // The order matters: text is uninitialised until FormatUuidText has filled it, so strlen may
    // run only after that succeeded. Any failure falls back to the zero text, so a line is logged
    // in every case.
    if (!WaitDeviceDataUnlessStopped(data, pollInterval) ||
        !FormatUuidText(data + DeviceDataField::kUuid, text) || strlen(text) != 36) {
        memcpy(text, kZeroUuidText, kUuidTextSize);
    }
    Log("[C] Device UUID %s", text);
}

void SetHostTagFromDeviceData(const uint8_t* data) {
    // The name field need not end with a NUL.
    char name[kBoardRevisionTextSize + 1] = {};
    memcpy(name, data + DeviceDataField::kBoardRevisionText, kBoardRevisionTextSize);
    RemoteSyslog::SetHostTag(name, data + DeviceDataField::kMac);
}

void SetHostTagFromCurrentDeviceData() {
    uint8_t data[kDeviceDataSize] = {};
    // One attempt without waiting; the buffer starts zeroed, so it has defined content whatever
    // the read returns.
    SystemHelper::ReadDeviceData(data);
    SetHostTagFromDeviceData(data);
}
