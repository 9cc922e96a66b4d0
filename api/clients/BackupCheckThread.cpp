/*
 * Matches a weekly or monthly schedule against the current local minute, and runs a thread that
 * asks a check function and, on a yes, calls a backup function. The constructor starts Run, which
 * goes round check, action and sleep. Stop sets the flag that Run reads, wakes the sleep and
 * joins.
 */
#include "api/clients/BackupCheckThread.h"

#include <exception>

#include "log/Log.h"

namespace {

// The month counts from 0 as in tm_mon: 1 is February, and 3, 5, 8 and 10 are the months of 30
// days.
int LastDayOfMonth(int month, int year) {
    switch (month) {
        case 1:
            return year % 4 == 0 ? 29 : 28;
        case 3:
        case 5:
        case 8:
        case 10:
            return 30;
        default:
            return 31;
    }
}

}  // namespace

bool IsBackupDue(const ApiFtpBackupSettings& schedule, time_t now) {
    if (schedule.recurrenceMode != 1 && schedule.recurrenceMode != 2) {
        return false;
    }
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr) {
        return false;
    }
    if (local.tm_hour != schedule.hours || local.tm_min != schedule.minutes) {
        return false;
    }
    if (schedule.recurrenceMode == 1) {
        const bool days[7] = {schedule.sun, schedule.mon, schedule.tue, schedule.wed,
                              schedule.thu, schedule.fri, schedule.sat};
        return days[local.tm_wday];
    }
    // -1 stands for the last day of the month: in April (tm_mon 3) that is the 30th.
    if (schedule.dayOfMonth != -1) {
        return local.tm_mday == schedule.dayOfMonth;
    }
    return local.tm_mday == LastDayOfMonth(local.tm_mon, local.tm_year + 1900);
}

BackupCheckThread::BackupCheckThread(Check isDue, Action backup, std::chrono::milliseconds interval)
    : isDue_(std::move(isDue)),
      backup_(std::move(backup)),
      interval_(interval),
      nextCheck_(std::chrono::steady_clock::now()) {
    thread_ = std::thread(&BackupCheckThread::Run, this);
}

BackupCheckThread::~BackupCheckThread() {
    Stop();
}

void BackupCheckThread::Stop() {
    {
        // Set under the lock, or the notify could fall between the sleeper's look at the flag and
        // its sleep, and the join would then last until the next check.
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void BackupCheckThread::Run() {
    try {
        while (!stop_) {
            if (nextCheck_ < std::chrono::steady_clock::now()) {
                if (isDue_()) {
                    Log("[I] will backup settings to FTP now");
                    backup_();
                }
                // Counted from the end of the check and of any backup, so a long backup is not
                // followed at once by another check.
                nextCheck_ = std::chrono::steady_clock::now() + interval_;
            }
            // Asleep until the next check is due or the stop comes, not in one-second steps.
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait_until(guard, nextCheck_, [this] { return stop_.load(); });
        }
    } catch (const std::exception& e) {
        Log("[W] error in backup check thread: %s", e.what());
    }
}
