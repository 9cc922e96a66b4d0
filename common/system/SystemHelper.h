// Operating-system helpers shared by every program: the device data segment, memory and CPU
// figures, free space, file tests, the broker restart, clearing folders and the root password.
// Paths given to these helpers are device paths ("/storage0/..."); they are mapped through
// DevicePath here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "common/system/DeviceData.h"

class SystemHelper {
public:
    static constexpr std::chrono::milliseconds kReadyPollInterval{200};

    // Copies the device data record (kDeviceDataSize bytes) out of the shared segment, also when
    // it is not ready; true when the ready marker is present. Without a complete segment: false
    // and the buffer is left alone. Never creates the segment.
    static bool ReadDeviceData(uint8_t* data);
    // Stores the record and then the ready marker; null removes the segment instead.
    static void WriteDeviceData(const uint8_t* data);
    // Polls ReadDeviceData until the record is ready (true) or CancelWaitDeviceData is called
    // (false); logs "[I] waiting for device data ready" after every 21 unsuccessful polls.
    static bool WaitDeviceData(uint8_t* data,
                               std::chrono::milliseconds pollInterval = kReadyPollInterval);
    // Ends every running WaitDeviceData at its next poll and every later one at once (a stop
    // asked before a wait began is not lost); safe in a signal handler.
    static void CancelWaitDeviceData();

    // values[0] = MemFree, values[1] = MemTotal in kB; -1 for a value not found.
    static void GetMemoryInfo(int32_t values[2]);
    // CPU load since the previous call in tenths of a percent; -1 when it cannot be read.
    static int32_t GetCpuLoad();
    // Free space of the file system holding mountPath in percent, as text; "obtaining..." and
    // false when its statistics cannot be read.
    static bool GetFreeSpacePercent(const char* mountPath, char* text, size_t size);
    static bool FileExists(const char* path);
    static bool IsSyslogdRunning();
    // Ends the local broker so that it starts again with its current password and ACL files.
    static void RestartPostrel();
    // Asks the local broker to read its password and ACL files again; its clients stay connected.
    static void ReloadPostrel();
    // Removes what the folder holds, never following symbolic links. Without keep names the
    // folder and its own entries whose names start with "." stay. With keep names, entries of
    // those names stay at every depth and the folder itself is removed when nothing was kept.
    // Refuses relative paths, the root and paths with "..".
    static void RemoveDirectoryContents(const char* path, int keepCount,
                                        const char* const* keepNames);
    // Replaces "/storage0/passwd" with the root line holding the SHA-512 crypt hash; an empty
    // password locks root ("*").
    static bool SetRootPassword(const char* password);
    // Removes the temporary copies of "/storage0/passwd" that a write cut short left beside it;
    // for the start, before anything writes the file again.
    static void RemoveRootPasswordTemps();
};
