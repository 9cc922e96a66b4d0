/*
 * Runs a reboot or factory reset as a state machine: a timer expiry runs one step, and the step
 * arms the timer for the next one until the reboot itself. step_ holds the position and startTime_
 * the moment the current wait is measured from. The factory reset takes over at kClean, goes
 * through its own sub-steps, wipes the storages and hands back to the base class. A missing
 * acknowledgement delays the sequence but does not stop it.
 */
#include "intercom/board/RebootSequence.h"

#include <sys/reboot.h>
#include <unistd.h>

#include <cstdlib>

#include "common/payloads/ClearAreas.h"
#include "common/payloads/RebootSources.h"
#include "common/runtime/MqttConnection.h"
#include "common/runtime/OneShotTimer.h"
#include "common/system/SystemHelper.h"
#include "common/text/DateTimeHelper.h"
#include "common/text/TopicCatalogue.h"
#include "intercom/board/PeriphBoardManagementService.h"
#include "log/Log.h"
#include "platform/os/CommandRunner.h"
#include "platform/ostrel/FileStorageRecords.h"

namespace {

constexpr uint32_t kKeypadDevice = PeriphBoardManagementService::kKeypadDeviceClass;
constexpr uint32_t kBoardDevice = PeriphBoardManagementService::kBoardDeviceClass;

int Now() {
    return static_cast<int>(DateTimeHelper::GetMiliseconds());
}

}  // namespace

bool IsSandboxed() {
    return getenv("PANEL_ROOT") != nullptr || getenv("PANEL_COMMANDS") != nullptr;
}

void RebootOperatingSystem(bool sandboxed) {
    // The argument tells how things stood when the sequence was created. If a test has since
    // cleared its variables, the calls below could reach the real machine.
    if (sandboxed && !IsSandboxed()) {
        return;
    }
    switch (HostChangeMode()) {
        case HostChange::kCommand:
            RunCommand({"sync"});
            RunCommand({"reboot"});
            return;
        case HostChange::kNone:
            // A scratch root is a test or the local run: never the machine itself.
            return;
        case HostChange::kDirect:
            break;
    }
    // reboot() does not flush file data itself, so without this call recent writes could be lost.
    sync();
    reboot(RB_AUTOBOOT);
}

// The timer receives this before the object is complete, which works because it stays stopped
// until Start.
RebootSequence::RebootSequence(MqttConnection& connection, unsigned source,
                               PeriphBoardManagementService* board, bool factoryReset,
                               const RebootTimings& timings)
    : connection_(connection),
      timings_(timings),
      timer_(std::make_unique<OneShotTimer>(timings.stepMs, &RebootSequence::OnTimer, this)),
      startTime_(DateTimeHelper::GetMiliseconds()),
      source_(source),
      factoryReset_(factoryReset),
      board_(board),
      sandboxed_(IsSandboxed()) {}

RebootSequence::~RebootSequence() {
    // Members are destroyed in reverse order, so stepMutex_ and halted_ would go before timer_.
    // Freeing the timer here keeps them alive for as long as it exists.
    timer_.reset();
}

void RebootSequence::Start() {
    timer_->Start();
}

void RebootSequence::OnTimer(void* argument) {
    auto* sequence = static_cast<RebootSequence*>(argument);
    std::lock_guard<std::mutex> guard(sequence->stepMutex_);
    // Tested under the lock: an expiry that waited while Halt ran finds the flag set and does
    // nothing.
    if (!sequence->halted_.load()) {
        sequence->RunStep();
    }
}

void RebootSequence::Halt() {
    // The flag goes up before the lock is taken, so no new step starts while a running one
    // finishes. Stopping under the lock also cancels the re-arm made by that last step. A step
    // must not call this: it already holds the non-recursive mutex.
    halted_.store(true);
    std::lock_guard<std::mutex> guard(stepMutex_);
    timer_->Stop();
}

bool RebootSequence::Elapsed(uint32_t ms) const {
    // Strictly greater: with a limit of 600, exactly 600 ms still counts as waiting.
    return DateTimeHelper::GetMiliseconds() - startTime_ > ms;
}

void RebootSequence::Rearm() {
    timer_->Start();
}

// The order does not follow the numbers: 0, 1, 2, 3, then 8 and 9 for a downgrade, then 4, 5, 10,
// 6, 11, 7. Waits poll once per expiry instead of blocking.
void RebootSequence::RunStep() {
    switch (step_) {
        case kStopServices:
            connection_.Publish(Topic(TOPIC_CONTROLS_SYSTEM_RESTART), "0", 0);
            startTime_ = DateTimeHelper::GetMiliseconds();
            Log("[C] %s. Stop services (%d)", Name(), Now());
            step_ = kWaitServices;
            break;
        case kWaitServices:
            if (Elapsed(timings_.stopServicesMs)) {
                Log("[I] %s. Sync. (%d)", Name(), Now());
                step_ = kCloseNetworks;
            }
            break;
        case kCloseNetworks:
            connection_.Publish(Topic(TOPIC_CONTROLS_SYSTEM_RESTART), "1", 0);
            startTime_ = DateTimeHelper::GetMiliseconds();
            Log("[C] %s. Close networks (%d)", Name(), Now());
            step_ = kWaitNetworks;
            break;
        case kWaitNetworks:
            if (Elapsed(timings_.closeNetworksMs)) {
                Log("[I] %s. Sync 1. (%d)", Name(), Now());
                step_ = source_ == REBOOT_SOURCE_DOWNGRADE ? kDowngrade : kClean;
            }
            break;
        // startTime_ is left alone here. With the default timings the next wait's 6000 ms include
        // the 3000 ms already spent on the networks, so the downgrade gets roughly 3 seconds.
        case kDowngrade:
            connection_.Publish(Topic(TOPIC_MIGRATION_DOWNGRADE_START), "start migration", 0);
            Log("[I] %s. Downgrade. (%d)", Name(), Now());
            step_ = kWaitDowngrade;
            break;
        case kWaitDowngrade:
            // Measured from the networks' closing, as step 2 set it.
            if (Elapsed(timings_.stopServicesMs)) {
                Log("[I] %s. Sync 2. (%d)", Name(), Now());
                step_ = kClean;
            }
            break;
        case kClean:
            step_ = kResetKeypad;
            break;
        case kResetKeypad:
            // Without a board the wait that follows still runs its full hardResetAckMs and logs an
            // error.
            if (board_ != nullptr) {
                board_->SendDeviceHardReset(kKeypadDevice);
            }
            startTime_ = DateTimeHelper::GetMiliseconds();
            Log("[C] %s. Reset keypad (%d)", Name(), Now());
            step_ = kWaitKeypadAck;
            break;
        case kWaitKeypadAck:
        case kWaitBoardAck: {
            const bool keypad = step_ == kWaitKeypadAck;
            // Confirmation and timeout lead to the same next step, so a silent device cannot block
            // the reboot.
            if (board_ != nullptr && board_->IsHardResetConfirmed()) {
                step_ = keypad ? kResetBoard : kReboot;
            } else if (Elapsed(timings_.hardResetAckMs)) {
                if (keypad) {
                    Log("[E] %s. Reset keypad error (%d)", Name(), Now());
                } else {
                    Log("[E] %s. Reset periphboard error (%d)", Name(), Now());
                }
                step_ = keypad ? kResetBoard : kReboot;
            }
            break;
        }
        case kResetBoard:
            if (board_ != nullptr) {
                board_->SendDeviceHardReset(kBoardDevice);
            }
            startTime_ = DateTimeHelper::GetMiliseconds();
            Log("[C] %s. Reset periphboard (%d)", Name(), Now());
            step_ = kWaitBoardAck;
            break;
        case kReboot:
            Log("[C] %s. Reboot (%d)", Name(), Now());
            RebootOperatingSystem(sandboxed_);
            // The reboot call came back: the sequence ends here.
            finished_ = true;
            return;
        default:
            return;
    }
    // The timer fires once per start, so leaving without this call ends the sequence. Arming after
    // the work keeps steps from overlapping.
    Rearm();
}

FactoryResetSequence::FactoryResetSequence(MqttConnection& connection, uint32_t ignoredMembers,
                                           PeriphBoardManagementService* board, unsigned source,
                                           const RebootTimings& timings)
    : RebootSequence(connection, source, board, true, timings), ignoredMembers_(ignoredMembers) {}

void FactoryResetSequence::RunStep() {
    if (step_ != kClean) {
        RebootSequence::RunStep();
        return;
    }
    // cleanStep_ runs from 0 to 4: 0 and 2 send a clear command, 1 and 3 wait for its confirmation
    // or for clearAckMs, and 4 wipes the storages.
    switch (cleanStep_) {
        case 0:
        case 2: {
            const bool nfc = cleanStep_ == 0;
            if (board_ != nullptr) {
                board_->SendClearDevice(nfc ? CLEAR_AREA_NFC_SECURE : CLEAR_AREA_BOARD_SETTINGS);
            }
            startTime_ = DateTimeHelper::GetMiliseconds();
            if (nfc) {
                Log("[C] FactoryReset. NFC settings (%d)", Now());
            } else {
                Log("[C] FactoryReset. Periphboard settings (%d)", Now());
            }
            ++cleanStep_;
            break;
        }
        case 1:
        case 3: {
            const bool nfc = cleanStep_ == 1;
            if (board_ != nullptr && board_->IsClearConfirmed()) {
                ++cleanStep_;
            } else if (Elapsed(timings_.clearAckMs)) {
                if (nfc) {
                    Log("[E] FactoryReset. clear NFC settings error");
                } else {
                    Log("[E] FactoryReset. clear Periphboard settings error (%d)", Now());
                }
                ++cleanStep_;
            }
            break;
        }
        default:
            Log("[C] FactoryReset. Clean storages (%d)", Now());
            CleanStorages();
            // step_ is still kClean, so the base class moves on to kResetKeypad and re-arms the
            // timer itself; hence the return without a second Rearm.
            RebootSequence::RunStep();
            return;
    }
    Rearm();
}

// Deletes and checks in a loop that blocks the timer callback. With the defaults it makes about
// six passes, 500 ms apart, then returns even if files remain. Halt waits for all of it, because
// the step holds stepMutex_.
void FactoryResetSequence::CleanStorages() {
    if (sandboxed_ && !IsSandboxed()) {
        return;
    }
    // No store after this one may bring a record back before the reboot.
    FreezeFileStorage();
    const uint32_t start = DateTimeHelper::GetMiliseconds();
    const bool keepNetwork = (ignoredMembers_ & kKeepNetwork) != 0;
    // "log" has to stay first: the full reset passes a count of 1, which takes in just that name.
    static const char* const kKeep0[] = {"log", "NetworkSettings.cfg", "RouteStorage.dat",
                                         "VLanStorage.dat"};
    static const char* const kKeep1[] = {"NetworkSettings.cfg", "RouteStorage.dat",
                                         "VLanStorage.dat"};
    for (;;) {
        if (keepNetwork) {
            SystemHelper::RemoveDirectoryContents("/storage0", 4, kKeep0);
            SystemHelper::RemoveDirectoryContents("/storage1", 3, kKeep1);
        } else {
            SystemHelper::RemoveDirectoryContents("/storage0", 1, kKeep0);
            SystemHelper::RemoveDirectoryContents("/storage1", 0, nullptr);
        }
        auto gone = [](const char* path) { return SystemHelper::FileExists(path) ? 0 : 1; };
        const int main0 = gone("/storage0/ZorIntercomeV1.cfg");
        const int main1 = gone("/storage1/ZorIntercomeV1.cfg");
        // A file kept on purpose counts as gone; otherwise the loop would run to its time limit.
        const int net0 = keepNetwork ? 1 : gone("/storage0/NetworkSettings.cfg");
        const int net1 = keepNetwork ? 1 : gone("/storage1/NetworkSettings.cfg");
        const int alias0 = gone("/storage0/CallersAliasesV1.dat");
        const int alias1 = gone("/storage1/CallersAliasesV1.dat");
        const int set0 = gone("/storage0/CallersAliasesSettingsV1.dat");
        const int set1 = gone("/storage1/CallersAliasesSettingsV1.dat");
        if (main0 && main1 && net0 && net1 && alias0 && alias1 && set0 && set1) {
            return;
        }
        Log("[E] FactoryReset. CleanCameraStorage error, %d, %d, %d, %d, %d, %d, %d, %d", main0,
            main1, net0, net1, alias0, alias1, set0, set1);
        usleep(timings_.cleanRetryMs * 1000);
        if (DateTimeHelper::GetMiliseconds() - start > timings_.cleanLimitMs) {
            return;
        }
    }
}
