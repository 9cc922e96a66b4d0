/*
 * Restarts the system log daemon when the wanted size differs from the last one requested. The old
 * process gets a plain kill and time to leave, then a forced one, before the new daemon starts in
 * the background. The last size lives in one atomic that both entry points go through.
 */
#include "sysconfig/SyslogSettings.h"
#include "shared/settings/FieldRules.h"

#include <atomic>
#include <mutex>
#include <string>

#include "common/system/SystemHelper.h"
#include "log/Log.h"
#include "shared/settings/CommonSettingsModel.h"
#include "storage/SettingsStorage.h"
#include "sysconfig/ShellCommands.h"
#include "sysconfig/SysconfigClock.h"

namespace {
constexpr uint32_t kAfterKillMs = 100;
constexpr uint32_t kPidFileGraceMs = 1000;
constexpr unsigned kRotations = 7;

std::atomic<int32_t> g_lastSize{0};
}  // namespace

void InitSyslogd(SettingsStorage& store) {
    int32_t size;
    {
        // The lock covers only the check and the copy of the size, so the waits in StartSyslogd do
        // not hold up other users of the store.
        std::lock_guard<std::recursive_mutex> guard(store.Lock());
        CommonSettingsModel model(&store.Record().common);
        if (!CheckModelRules(model)) {
            return;
        }
        size = model.logBufSize->value;
    }
    StartSyslogd(size);
}

void StartSyslogd(int32_t size) {
    // Exchanging in one step lets only one of two simultaneous calls with the same new size go on.
    // The value starts at 0, so a first request for size 0 does nothing.
    if (g_lastSize.exchange(size) == size) {
        return;
    }
    Log("[C] start syslogd, size:%d", size);
    RunShellCommand({"killall", "syslogd"});
    Clock().SleepMs(kAfterKillMs);
    if (SystemHelper::IsSyslogdRunning()) {
        Clock().SleepMs(kPidFileGraceMs);
        if (SystemHelper::IsSyslogdRunning()) {
            RunShellCommand({"killall", "-9", "syslogd"});
            RunShellCommand({"rm", "-f", "/var/run/syslogd.pid"});
        }
    }
    std::string blocks;
    // Whole-number division drops the remainder: a size of 1604 gives 200.
    if (!FormatWithin(blocks, 255, "%u", static_cast<unsigned>(size / 8))) {
        return;
    }
    RunShellCommand({"mkdir", "-p", "/storage0/log"});
    StartShellCommand({"/sbin/syslogd", "-O", "/storage0/log/messages", "-s", blocks, "-b",
                       std::to_string(kRotations), "-S", "-m", "0"});
}

void ResetSyslogdSize() {
    g_lastSize.store(0);
}
