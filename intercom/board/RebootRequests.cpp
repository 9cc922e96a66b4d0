/*
 * Starts the reboot and the factory reset, each at most once in the life of the process. A request
 * claims its flag, creates a sequence with a copy of the current timings, stores it in its slot,
 * logs who asked and starts it. Reboot and factory reset have separate flags and slots, so one
 * does not block the other. Timings must be set before the request, since a sequence already
 * created keeps its copy.
 */
#include "intercom/board/RebootRequests.h"

#include <atomic>
#include <mutex>

#include "log/Log.h"

namespace {

// Never emptied: one sequence of each kind per process life.
std::atomic<RebootSequence*> rebootSlot{nullptr};
std::atomic<RebootSequence*> factoryResetSlot{nullptr};
// Claimed before the sequence exists, so two requests at once create one.
std::atomic<bool> rebootClaimed{false};
std::atomic<bool> factoryResetClaimed{false};

// Guards the timings, which are copied as a whole struct and could otherwise be read half changed.
std::mutex timingsMutex;
RebootTimings timings;

RebootTimings CurrentTimings() {
    std::lock_guard<std::mutex> lock(timingsMutex);
    return timings;
}

// Turns a null user into an empty string, since printing null with %s is undefined.
const char* Name(const char* user) {
    return user != nullptr ? user : "";
}

}  // namespace

// The first switch picks the sentence, the second adds the reason. An unlisted source is logged by
// number and returns early, so the second switch sees only known ones.
void LogRebootRequest(unsigned source, const char* user) {
    user = Name(user);
    const char* text = nullptr;
    switch (source) {
        case REBOOT_SOURCE_WEB:
            text = "Device was rebooted by web app";
            break;
        case REBOOT_SOURCE_API:
            text = "Device was rebooted by API";
            break;
        case REBOOT_SOURCE_ONVIF:
            text = "Device was rebooted by onvif";
            break;
        case REBOOT_SOURCE_FACTORY_ID:
        case REBOOT_SOURCE_DOWNGRADE:
        case REBOOT_SOURCE_RESTORE:
        case REBOOT_SOURCE_API_BACKUP:
        case REBOOT_SOURCE_WEB_BACKUP:
        case REBOOT_SOURCE_NO_BOARD:
        case REBOOT_SOURCE_BOARD_UPDATE:
            text = "Device was rebooted by system";
            break;
        default:
            Log("[C] Reboot system from sourse:%u, username:%s", source, user);
            return;
    }
    // The zero is padded to three digits, so the line starts with EVENT:000.
    Log("[H] EVENT:%03d:%s", 0, text);
    switch (source) {
        case REBOOT_SOURCE_WEB:
        case REBOOT_SOURCE_API:
        case REBOOT_SOURCE_ONVIF:
            Log("[C] %s, username:%s", text, user);
            break;
        case REBOOT_SOURCE_FACTORY_ID:
            Log("[C] %s", text);
            break;
        case REBOOT_SOURCE_DOWNGRADE:
            Log("[C] %s%s", text, ", reason 'downgrade'");
            break;
        case REBOOT_SOURCE_NO_BOARD:
            Log("[C] %s%s", text, ", reason 'no peripheral board'");
            break;
        case REBOOT_SOURCE_BOARD_UPDATE:
            Log("[C] %s%s", text, ", reason 'update peripheral board'");
            break;
        // Reached by the restore and the two backup sources, told apart by the number at the end.
        // A source added only to the first switch would also be logged as a backup.
        default:
            Log("[C] %s%s:%d", text, ", reason 'backup'", static_cast<int>(source));
            break;
    }
}

void LogFactoryResetRequest(unsigned source, const char* user) {
    user = Name(user);
    switch (source) {
        case REBOOT_SOURCE_API:
            Log("[C] Factory reset started from 'API', username:%s", user);
            break;
        case REBOOT_SOURCE_BOARD:
            Log("[C] Factory reset started from 'periph board', username:%s", user);
            break;
        case REBOOT_SOURCE_WEB:
            Log("[C] Factory reset started from 'web app', username:%s", user);
            break;
        // An unlisted source is still logged, by its number.
        default:
            Log("[C] Factory reset started from sourse:%u, username:%s", source, user);
            break;
    }
}

void RequestReboot(MqttConnection& connection, int source, PeriphBoardManagementService* board,
                   const char* user) {
    // exchange returns the old value and sets the flag in one step, so only the first caller sees
    // false. Later requests leave before the log, and their source and user are not recorded.
    if (rebootClaimed.exchange(true)) {
        return;
    }
    const unsigned number = static_cast<unsigned>(source);
    auto* sequence = new RebootSequence(connection, number, board, false, CurrentTimings());
    // Stored before Start, so that HaltRebootSequences can find the sequence by the time it runs.
    rebootSlot.store(sequence);
    LogRebootRequest(number, Name(user));
    sequence->Start();
}

void RequestFactoryReset(MqttConnection& connection, uint32_t ignoredMembers,
                         PeriphBoardManagementService* board, int source, const char* user) {
    // A flag of its own: a factory reset is accepted even after a reboot was requested, and the
    // other way round.
    if (factoryResetClaimed.exchange(true)) {
        return;
    }
    const unsigned number = static_cast<unsigned>(source);
    auto* sequence =
        new FactoryResetSequence(connection, ignoredMembers, board, number, CurrentTimings());
    factoryResetSlot.store(sequence);
    LogFactoryResetRequest(number, Name(user));
    sequence->Start();
}

void SetRebootTimings(const RebootTimings& value) {
    std::lock_guard<std::mutex> lock(timingsMutex);
    timings = value;
}

// Halts whichever sequences exist and skips empty slots. The claims stay set, so a halted reboot
// or reset cannot be requested again in this process.
void HaltRebootSequences() {
    for (RebootSequence* sequence : {rebootSlot.load(), factoryResetSlot.load()}) {
        if (sequence != nullptr) {
            sequence->Halt();
        }
    }
}

// Null until a reboot was requested. The slot keeps the pointer, so the caller must not delete it.
RebootSequence* GetRebootSequence() {
    return rebootSlot.load();
}

RebootSequence* GetFactoryResetSequence() {
    return factoryResetSlot.load();
}
