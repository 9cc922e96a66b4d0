// How long Quenta waits for the backup service's answer to a backup or a restore, and how long the
// service's own transfers may take within that: the service gives its verdict before the client
// gives up, so that a client is told what happened rather than that nothing came.
#pragma once

#include <cstdint>

#include "common/text/WaitPair.h"

struct BackupWaits {
    static constexpr int32_t kBackupMs = 25000;
    static constexpr int32_t kRestoreMs = 120000;

    int32_t backupMs = kBackupMs;
    int32_t restoreMs = kRestoreMs;

    // Three quarters of the client's wait: the rest is for storing and answering.
    int32_t BackupTransferMs() const { return backupMs / 4 * 3; }
    int32_t RestoreTransferMs() const { return restoreMs / 4 * 3; }

    // PANEL_BACKUP_WAITS=<backup ms>,<restore ms> shortens both programs' waits alike for tests;
    // unset on the device.
    static BackupWaits FromEnvironment() {
        BackupWaits waits;
        int backup = 0;
        int restore = 0;
        if (ReadWaitPair("PANEL_BACKUP_WAITS", backup, restore)) {
            waits.backupMs = backup;
            waits.restoreMs = restore;
        }
        return waits;
    }
};
