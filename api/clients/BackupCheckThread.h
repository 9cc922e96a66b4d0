// The scheduled backup: whether the FTP backup schedule names a local minute, and the thread that
// checks the schedule once a minute and asks for a backup when it is due.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>

#include "api/clients/CacheRecords.h"

// True when the schedule names the local minute of `now` (the process's time zone).
bool IsBackupDue(const ApiFtpBackupSettings& schedule, time_t now);

class BackupCheckThread {
public:
    using Check = std::function<bool()>;
    using Action = std::function<void()>;

    // Starts the thread: the first check at once, then one check per interval; between checks it
    // sleeps until the next one is due or it is stopped.
    BackupCheckThread(Check isDue, Action backup,
                      std::chrono::milliseconds interval = std::chrono::seconds(60));
    // Stops and joins: waits for a backup request under way, never for the next check.
    ~BackupCheckThread();
    BackupCheckThread(const BackupCheckThread&) = delete;
    BackupCheckThread& operator=(const BackupCheckThread&) = delete;

    void Stop();

private:
    void Run();

    Check isDue_;
    Action backup_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stop_{false};
    std::chrono::steady_clock::time_point nextCheck_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::thread thread_;
};
